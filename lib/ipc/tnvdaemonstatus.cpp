// SPDX-License-Identifier: MIT
#include "TNVDaemonStatus.h"

#include "ipc/statusmembers_p.h"

#include <QVariant>

// A default status reads as success with custom code 0; customStatusString keeps its default,
// empty value.
TNVDaemonStatus::TNVDaemonStatus()
    : statusCode(tnv::STATUS_OK)
    , customStatusCode(0)
{
}

YJSONElement TNVDaemonStatus::toJSON(const QString &name) const
{
    YJSONElement object = YJSONElement::createObject(name);
    // The standalone JSON names the text member customErrorString, while pipe replies use
    // statusReplyTextMember(), so a reader of one form finds no text in the other.
    TNVPrivate::appendStatusMembers(object, *this, QStringLiteral("customErrorString"));
    return object;
}

void TNVPrivate::appendStatusMembers(YJSONElement &object, const TNVDaemonStatus &status, const QString &textMember)
{
    // The enum goes through qint32 so that the QVariant holds a plain integer rather than an enum
    // type.
    object.append(YJSONElement(QStringLiteral("statusCode"), QVariant(qint32(status.statusCode)),
                               YJSONElement::TYPE_INTEGER));
    object.append(YJSONElement(QStringLiteral("customStatusCode"), QVariant(status.customStatusCode),
                               YJSONElement::TYPE_INTEGER));
    object.append(YJSONElement(textMember, QVariant(status.customStatusString), YJSONElement::TYPE_STRING));
}

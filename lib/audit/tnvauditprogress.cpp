// SPDX-License-Identifier: MIT
#include "TNVAuditProgress.h"

#include <QHostInfo>

struct TNVAuditProgress::Private
{
    int auditId = 0;
    QString username;
    QString origin;
    // A default-built report has progress -1, while the other constructor takes its value from the
    // caller.
    int progress = -1;
    QString baseUrl;
    QString extraData;
};

TNVAuditProgress::TNVAuditProgress()
    : d(std::make_unique<Private>())
{
}

// The second int is ignored. The username is fixed to "admin", the origin is the local host name,
// and the extra data starts empty. The order of the aggregate must follow the field order of
// Private.
TNVAuditProgress::TNVAuditProgress(int auditId, int, const QString &baseUrl, PROGRESS progress)
    : d(std::make_unique<Private>(
          Private{auditId, QStringLiteral("admin"), QHostInfo::localHostName(), progress, baseUrl, QString()}))
{
}

TNVAuditProgress::TNVAuditProgress(const TNVAuditProgress &other)
    : d(std::make_unique<Private>(*other.d))
{
}

TNVAuditProgress &TNVAuditProgress::operator=(const TNVAuditProgress &other)
{
    *d = *other.d;
    return *this;
}

TNVAuditProgress::~TNVAuditProgress() = default;

int TNVAuditProgress::getAuditId() const { return d->auditId; }
// Writes the same field that getAuditId() returns.
void TNVAuditProgress::setAuditGroupId(int value) { d->auditId = value; }
QString TNVAuditProgress::getUsername() const { return d->username; }
void TNVAuditProgress::setUsername(const QString &value) { d->username = value; }
QString TNVAuditProgress::getOrigin() const { return d->origin; }
void TNVAuditProgress::setOrigin(const QString &value) { d->origin = value; }
int TNVAuditProgress::getProgress() const { return d->progress; }
void TNVAuditProgress::setProgress(int value) { d->progress = value; }
QString TNVAuditProgress::getBaseUrl() const { return d->baseUrl; }
void TNVAuditProgress::setBaseUrl(const QString &value) { d->baseUrl = value; }
QString TNVAuditProgress::getExtraData() const { return d->extraData; }
// Taken by value and moved, so a caller that passes a temporary causes no extra copy.
void TNVAuditProgress::setExtraData(QString value) { d->extraData = std::move(value); }

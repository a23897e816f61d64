// SPDX-License-Identifier: MIT
#include "replyshape.h"

#include "rawframes.h"

#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "tnv.h"

#include <algorithm>

namespace {

// The member names that statusFinding requires and that looksLike uses to recognise a status
// reply.
const QString StatusCode = QStringLiteral("statusCode");
const QString CustomCode = QStringLiteral("customStatusCode");
const QString CustomString = QStringLiteral("customStatusString");

bool isObject(const YJSONRoot &root)
{
    return root.isOk() && root.toElement().getType() == YJSONElement::TYPE_OBJECT;
}

Finding statusFinding(const QByteArray &body, bool checkTypes)
{
    // All three members are checked before returning, so the report lists every problem at once;
    // with checkTypes false, only their presence is checked (the StatusMembers case).
    const YJSONRoot root(body);
    const YJSONElement reply = root.toElement();
    QStringList wrong;
    const std::pair<const QString &, int> members[] = {
        {StatusCode, YJSONElement::TYPE_INTEGER},
        {CustomCode, YJSONElement::TYPE_INTEGER},
        {CustomString, YJSONElement::TYPE_STRING}};
    for (const auto &[name, type] : members) {
        if (!reply.hasObject(name))
            wrong << QStringLiteral("no %1").arg(name);
        else if (checkTypes && reply.namedObject(name).getType() != type)
            wrong << QStringLiteral("%1 is not %2").arg(name, type == YJSONElement::TYPE_STRING ? QStringLiteral("a string")
                                                                                               : QStringLiteral("an integer"));
    }
    // For example, a reply missing customStatusCode whose statusCode is a string fails with "(no
    // customStatusCode, statusCode is not an integer)" after the shown body.
    if (!wrong.isEmpty())
        return {Verdict::Fail, QStringLiteral("%1 (%2)").arg(shown(body), wrong.join(QStringLiteral(", ")))};
    const qint64 code = reply.namedObject(StatusCode).toInt64();
    // A code outside STATUS_OK..STATUS_DISABLED is only a warning, and only in the typed check;
    // StatusMembers never looks at the value.
    if (checkTypes && (code < tnv::STATUS_OK || code > tnv::STATUS_DISABLED))
        return {Verdict::Warn, QStringLiteral("%1 (status code %2 is STATUS_UNKNOWN)").arg(shown(body)).arg(code)};
    return {Verdict::Pass, shown(body)};
}

/** Compares by UTF-16 code units, as the protocol orders directive names, whatever QString's own order is. */
bool utf16Less(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

Finding directivesFinding(const QByteArray &body, const QStringList &requested)
{
    const YJSONRoot root(body);
    const YJSONElement reply = root.toElement();
    if (!root.isOk() || reply.getType() != YJSONElement::TYPE_ARRAY)
        return {Verdict::Fail, QStringLiteral("%1 (not a JSON array)").arg(shown(body))};
    QStringList names;
    for (int i = 0; i < reply.arraySize(); ++i) {
        const YJSONElement item = reply.arrayItem(i);
        // An item passes only as an object that arraySize counts as having exactly two entries,
        // "name" and "value", both strings, so any extra member fails the reply.
        const bool pair = item.getType() == YJSONElement::TYPE_OBJECT && item.arraySize() == 2
            && item.namedObject(QStringLiteral("name")).getType() == YJSONElement::TYPE_STRING
            && item.namedObject(QStringLiteral("value")).getType() == YJSONElement::TYPE_STRING;
        if (!pair)
            return {Verdict::Fail, QStringLiteral("%1 (item %2 is not {\"name\": string, \"value\": string})")
                                       .arg(shown(body)).arg(i)};
        names << item.namedObject(QStringLiteral("name")).toString();
    }
    // Adjacent names must be strictly ascending: ["b","a"] reports "\"b\" before \"a\"", and
    // ["a","a"] reports "\"a\" twice, before \"a\"".
    for (int i = 1; i < names.size(); ++i) {
        if (!utf16Less(names[i - 1], names[i]))
            return {Verdict::Fail, QStringLiteral("%1 (\"%2\" %3 \"%4\")")
                                       .arg(shown(body), names[i - 1],
                                            names[i - 1] == names[i] ? QStringLiteral("twice, before") : QStringLiteral("before"),
                                            names[i])};
    }
    // This runs only after the shape and order checks pass, so names that were not asked for give
    // a Warn only when nothing worse was found.
    QStringList unasked;
    for (const QString &name : names) {
        if (!requested.contains(name))
            unasked << QLatin1Char('"') + name + QLatin1Char('"');
    }
    if (!unasked.isEmpty())
        return {Verdict::Warn, QStringLiteral("%1 (not asked for: %2)").arg(shown(body), unasked.join(QStringLiteral(", ")))};
    // With no name or one name, order cannot be observed; one name gives "1 name(s), order not
    // seen".
    const QString order = names.size() < 2 ? QStringLiteral("%1 name(s), order not seen").arg(names.size())
                                           : QStringLiteral("%1 names in ascending order").arg(names.size());
    return {Verdict::Pass, QStringLiteral("%1 (%2)").arg(shown(body), order)};
}

} // namespace

std::optional<ReplyShape> replyShapeNamed(const QString &name)
{
    if (name == QLatin1String("status"))
        return ReplyShape::Status;
    if (name == QLatin1String("status-members"))
        return ReplyShape::StatusMembers;
    if (name == QLatin1String("directives"))
        return ReplyShape::Directives;
    if (name == QLatin1String("any"))
        return ReplyShape::Any;
    // Any other word gives nothing, which the vectors loader treats as a broken vectors file.
    return std::nullopt;
}

bool looksLike(ReplyShape shape, const QByteArray &body)
{
    // This is a coarse test for assign: both status shapes use the same test (an object with
    // statusCode), and Any matches every body, including one that is not JSON.
    switch (shape) {
    case ReplyShape::Status:
    case ReplyShape::StatusMembers: {
        const YJSONRoot root(body);
        return isObject(root) && root.toElement().hasObject(StatusCode);
    }
    case ReplyShape::Directives: {
        const YJSONRoot root(body);
        return root.isOk() && root.toElement().getType() == YJSONElement::TYPE_ARRAY;
    }
    case ReplyShape::Any:
        break;
    }
    return true;
}

Finding judgeReply(ReplyShape shape, const QByteArray &body, const QStringList &requested)
{
    // Any always passes and shows the body; the other shapes are judged in full.
    switch (shape) {
    case ReplyShape::Status:
        return statusFinding(body, true);
    case ReplyShape::StatusMembers:
        return statusFinding(body, false);
    case ReplyShape::Directives:
        return directivesFinding(body, requested);
    case ReplyShape::Any:
        break;
    }
    return {Verdict::Pass, shown(body)};
}

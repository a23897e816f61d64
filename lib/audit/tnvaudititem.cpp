// SPDX-License-Identifier: MIT
#include "TNVAuditItem.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QDateTime>
#include <QSqlRecord>

namespace {
// Passed as the second argument of every exec() here, for both the REPLACE and the count.
const int SafeQueryRetries = 3;
}

struct TNVAuditItem::Private
{
    // Stays -1 until save() succeeds and stores the id that the database assigned to the new row.
    int auditId = -1;
    QString username;
    int requestInterface = 0;
    QString remoteAddress;
    int auditType = -1;
    QString baseURL;
    // Taken when the item is built, in whole seconds since the epoch and narrowed to int; exists()
    // matches on it together with the key, so a copy keeps the same value.
    int creationTime = static_cast<int>(QDateTime::currentSecsSinceEpoch());
    QString extraData;
    // Kept and copied, but not written by save().
    int actionTime = 0;
    QString key;
    YDebug::StreamId streamId;
};

TNVAuditItem::TNVAuditItem(YDebug::StreamId streamId)
    : d(std::make_unique<Private>())
{
    d->streamId = streamId;
}

// Copies the whole Private, stream id included, so the copy and the original change independently.
TNVAuditItem::TNVAuditItem(const TNVAuditItem &other)
    : d(std::make_unique<Private>(*other.d))
{
}

TNVAuditItem &TNVAuditItem::operator=(const TNVAuditItem &other)
{
    *d = *other.d;
    return *this;
}

TNVAuditItem::~TNVAuditItem() = default;

int TNVAuditItem::getAuditId() const { return d->auditId; }
void TNVAuditItem::setAuditId(int value) { d->auditId = value; }
const QString &TNVAuditItem::getUsername() const { return d->username; }
void TNVAuditItem::setUsername(const QString &value) { d->username = value; }
int TNVAuditItem::getRequestInterface() const { return d->requestInterface; }
void TNVAuditItem::setRequestInterface(int value) { d->requestInterface = value; }
const QString &TNVAuditItem::getRemoteAddress() const { return d->remoteAddress; }
void TNVAuditItem::setRemoteAddress(const QString &value) { d->remoteAddress = value; }
int TNVAuditItem::getAuditType() const { return d->auditType; }
void TNVAuditItem::setAuditType(int value) { d->auditType = value; }
const QString &TNVAuditItem::getBaseURL() const { return d->baseURL; }
void TNVAuditItem::setBaseURL(const QString &value) { d->baseURL = value; }
int TNVAuditItem::getCreationTime() const { return d->creationTime; }
void TNVAuditItem::setCreationTime(int value) { d->creationTime = value; }
const QString &TNVAuditItem::getExtraData() const { return d->extraData; }
void TNVAuditItem::setExtraData(const QString &value) { d->extraData = value; }
int TNVAuditItem::getActionTime() const { return d->actionTime; }
void TNVAuditItem::setActionTime(int value) { d->actionTime = value; }
const QString &TNVAuditItem::getKey() const { return d->key; }
void TNVAuditItem::setKey(const QString &value) { d->key = value; }

void TNVAuditItem::save(YDbConnectionPtr connection)
{
    QSafeSqlQuery query(connection->getDatabase());
    // AUDIT_ID is given as NULL so the database assigns the id; neither auditId nor actionTime is
    // bound.
    query.prepare(QStringLiteral(
        "REPLACE INTO TNV_AUDIT (AUDIT_ID, USERNAME, REQUEST_INTERFACE, REMOTE_ADDR, AUDIT_TYPE, BASE_URL, "
        "CREATION_TIME, EXTRA_DATA, AUDIT_KEY) VALUES (NULL, :USERNAME, :REQUEST_INTERFACE, :REMOTE_ADDR, "
        ":AUDIT_TYPE, :BASE_URL, :CREATION_TIME, :EXTRA_DATA, :AUDIT_KEY)"));
    query.bindValue(QStringLiteral(":USERNAME"), d->username);
    query.bindValue(QStringLiteral(":REQUEST_INTERFACE"), d->requestInterface);
    query.bindValue(QStringLiteral(":REMOTE_ADDR"), d->remoteAddress);
    query.bindValue(QStringLiteral(":AUDIT_TYPE"), d->auditType);
    query.bindValue(QStringLiteral(":BASE_URL"), d->baseURL);
    query.bindValue(QStringLiteral(":CREATION_TIME"), d->creationTime);
    query.bindValue(QStringLiteral(":EXTRA_DATA"), d->extraData);
    query.bindValue(QStringLiteral(":AUDIT_KEY"), d->key);
    // A failure has two cases: a plain failure is rethrown as it came, while one whose outcome is
    // unknown is turned into a message that carries the key, so the caller can look the row up.
    try {
        query.exec(d->streamId, SafeQueryRetries);
    } catch (const YException &e) {
        if (!query.outcomeUnknown())
            throw;
        throw YException(QStringLiteral("TNVAuditItem::save: the audit entry with key \"%1\" may or may not have "
                                        "been applied, and its id is unknown; it is not saved again: look for it in "
                                        "TNV_AUDIT before saving it once more. %2")
                             .arg(d->key, e.message()));
    }
    // Reached only after exec() returned, so auditId changes only when the row is known to be
    // written.
    d->auditId = query.lastInsertId().toInt();
}

bool TNVAuditItem::exists(YDbConnectionPtr connection)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY=:AUDIT_KEY AND CREATION_TIME=:CREATION_TIME"));
    // A count only reads, so running it again does no harm and it is marked repeatable; save()
    // does not mark its REPLACE this way.
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":AUDIT_KEY"), d->key);
    query.bindValue(QStringLiteral(":CREATION_TIME"), d->creationTime);
    query.exec(d->streamId, SafeQueryRetries);
    // No result row is treated as no match.
    if (!query.next())
        return false;
    // For example, two stored entries with the same key and creation time give a count of 2, and
    // so true.
    return query.record().value(0).toInt() > 0;
}

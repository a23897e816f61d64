#include "TNVAuditItem.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QDateTime>
#include <QSqlRecord>

namespace {
const int SafeQueryRetries = 3;
}

TNVAuditItem::TNVAuditItem(YDebug::StreamId streamId)
    : auditId(-1)
    , requestInterface(0)
    , auditType(-1)
    , creationTime(static_cast<int>(QDateTime::currentSecsSinceEpoch()))
    , actionTime(0)
    , streamId(streamId)
{
}

TNVAuditItem::TNVAuditItem(const TNVAuditItem &other) = default;
TNVAuditItem &TNVAuditItem::operator=(const TNVAuditItem &other) = default;
TNVAuditItem::~TNVAuditItem() = default;

int TNVAuditItem::getAuditId() const { return auditId; }
void TNVAuditItem::setAuditId(int value) { auditId = value; }
const QString &TNVAuditItem::getUsername() const { return username; }
void TNVAuditItem::setUsername(const QString &value) { username = value; }
int TNVAuditItem::getRequestInterface() const { return requestInterface; }
void TNVAuditItem::setRequestInterface(int value) { requestInterface = value; }
const QString &TNVAuditItem::getRemoteAddress() const { return remoteAddress; }
void TNVAuditItem::setRemoteAddress(const QString &value) { remoteAddress = value; }
int TNVAuditItem::getAuditType() const { return auditType; }
void TNVAuditItem::setAuditType(int value) { auditType = value; }
const QString &TNVAuditItem::getBaseURL() const { return baseURL; }
void TNVAuditItem::setBaseURL(const QString &value) { baseURL = value; }
int TNVAuditItem::getCreationTime() const { return creationTime; }
void TNVAuditItem::setCreationTime(int value) { creationTime = value; }
const QString &TNVAuditItem::getExtraData() const { return extraData; }
void TNVAuditItem::setExtraData(const QString &value) { extraData = value; }
int TNVAuditItem::getActionTime() const { return actionTime; }
void TNVAuditItem::setActionTime(int value) { actionTime = value; }
const QString &TNVAuditItem::getKey() const { return key; }
void TNVAuditItem::setKey(const QString &value) { key = value; }

void TNVAuditItem::save(YDbConnectionPtr connection)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "REPLACE INTO TNV_AUDIT (AUDIT_ID, USERNAME, REQUEST_INTERFACE, REMOTE_ADDR, AUDIT_TYPE, BASE_URL, "
        "CREATION_TIME, EXTRA_DATA, AUDIT_KEY) VALUES (NULL, :USERNAME, :REQUEST_INTERFACE, :REMOTE_ADDR, "
        ":AUDIT_TYPE, :BASE_URL, :CREATION_TIME, :EXTRA_DATA, :AUDIT_KEY)"));
    query.bindValue(QStringLiteral(":USERNAME"), username);
    query.bindValue(QStringLiteral(":REQUEST_INTERFACE"), requestInterface);
    query.bindValue(QStringLiteral(":REMOTE_ADDR"), remoteAddress);
    query.bindValue(QStringLiteral(":AUDIT_TYPE"), auditType);
    query.bindValue(QStringLiteral(":BASE_URL"), baseURL);
    query.bindValue(QStringLiteral(":CREATION_TIME"), creationTime);
    query.bindValue(QStringLiteral(":EXTRA_DATA"), extraData);
    query.bindValue(QStringLiteral(":AUDIT_KEY"), key);
    try {
        query.exec(streamId, SafeQueryRetries);
    } catch (const YException &e) {
        if (!query.outcomeUnknown())
            throw;
        throw YException(QStringLiteral("TNVAuditItem::save: the audit entry with key \"%1\" may or may not have "
                                        "been applied, and its id is unknown; it is not saved again: look for it in "
                                        "TNV_AUDIT before saving it once more. %2")
                             .arg(key, e.message()));
    }
    auditId = query.lastInsertId().toInt();
}

bool TNVAuditItem::exists(YDbConnectionPtr connection)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY=:AUDIT_KEY AND CREATION_TIME=:CREATION_TIME"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":AUDIT_KEY"), key);
    query.bindValue(QStringLiteral(":CREATION_TIME"), creationTime);
    query.exec(streamId, SafeQueryRetries);
    if (!query.next())
        return false;
    return query.record().value(0).toInt() > 0;
}

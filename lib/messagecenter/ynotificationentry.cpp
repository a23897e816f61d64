#include "YNotificationEntry.h"

#include "QSafeSqlQuery.h"
#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YorvDbInitData.h"

#include <QDateTime>
#include <QSqlRecord>

namespace {
const int SafeQueryRetries = 3;

// Text up to the first zero byte: what a zero-terminated string of the bytes holds.
QString textUpToZeroByte(const QByteArray &bytes)
{
    const char *raw = bytes.constData();
    return QString::fromUtf8(raw, qsizetype(qstrlen(raw)));
}
} // namespace

YNotificationEntry::YNotificationEntry(int nodeId, YDebug::StreamId streamId)
    : msgId(-1)
    , type(-1)
    , severity(0)
    , creationTime(QDateTime::currentSecsSinceEpoch())
    , repeats(0)
    , showAt(creationTime)
    , notified(0)
    , streamId(streamId)
    , nodeId(nodeId)
{
}

YNotificationEntry::YNotificationEntry(const QSqlRecord &row)
    : msgId(row.value(0).toInt())
    , type(row.value(1).toInt())
    , severity(row.value(2).toInt())
    , creationTime(row.value(3).toLongLong())
    , repeats(row.value(4).toInt())
    , showAt(row.value(5).toLongLong())
    , notified(row.value(6).toInt())
    , extraData(row.value(7).toByteArray())
    , streamId(YDebug::DEFAULT)
    , nodeId(row.value(8).toInt())
{
}

YNotificationEntry::YNotificationEntry(const YNotificationEntry &other) = default;
YNotificationEntry &YNotificationEntry::operator=(const YNotificationEntry &other) = default;
YNotificationEntry::~YNotificationEntry() = default;

int YNotificationEntry::getMsgId() const { return msgId; }
void YNotificationEntry::setMsgId(int value) { msgId = value; }
int YNotificationEntry::getType() const { return type; }
void YNotificationEntry::setType(int value) { type = value; }
int YNotificationEntry::getSeverity() const { return severity; }
void YNotificationEntry::setSeverity(int value) { severity = value; }
qint64 YNotificationEntry::getCreationTime() const { return creationTime; }
void YNotificationEntry::setCreationTime(qint64 value) { creationTime = value; }
int YNotificationEntry::getRepeats() const { return repeats; }
void YNotificationEntry::setRepeats(int value) { repeats = value; }
const qint64 &YNotificationEntry::getShowAt() const { return showAt; }
void YNotificationEntry::setShowAt(const qint64 &value) { showAt = value; }
int YNotificationEntry::getNotified() const { return notified; }
void YNotificationEntry::setNotified(int value) { notified = value; }
QByteArray YNotificationEntry::ExtraData() const { return extraData; }
void YNotificationEntry::setExtraData(const QByteArray &value) { extraData = value; }
int YNotificationEntry::getNodeId() const { return nodeId; }
void YNotificationEntry::setNodeId(int value) { nodeId = value; }

bool YNotificationEntry::isOk() const
{
    return msgId != -1;
}

YNotificationEntry YNotificationEntry::loadByType(YDbConnectionPtr connection, int type)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("SELECT * FROM TNV_NOTIFICATIONS where TYPE=:TYPE"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":TYPE"), type);
    query.exec(YDebug::STDERR, SafeQueryRetries);
    if (query.next())
        return YNotificationEntry(query.record());
    return YNotificationEntry(-1, YDebug::STDERR);
}

YNotificationEntry::UPDATE_RC YNotificationEntry::update(YDbConnectionPtr connection) const
{
    const YNotificationEntry stored = loadByType(connection, type);
    if (stored.isOk()) {
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(QStringLiteral("UPDATE TNV_NOTIFICATIONS SET REPEATS=:REPEATS WHERE ID=:ID"));
        // The count read above, plus one: a second run writes the same number.
        query.setRepeatable(true);
        query.bindValue(QStringLiteral(":ID"), stored.msgId);
        query.bindValue(QStringLiteral(":REPEATS"), stored.repeats + 1);
        query.exec(streamId, SafeQueryRetries);
        return UPDATE_RC_NO_NEW_ENTRY;
    }
    // A server database is shared by every node: a notification there needs
    // the node it belongs to.
    if (nodeId <= 0 && !connection->isSQlite())
        return UPDATE_RC_NO_NEW_ENTRY;

    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "INSERT INTO TNV_NOTIFICATIONS (ID, TYPE, SEVERITY, CREATION_TIME, REPEATS, SHOW_AT, NOTIFIED, EXTRA_DATA, "
        "NODE_ID) VALUES (NULL, :TYPE, :SEVERITY, :CREATION_TIME, :REPEATS, :SHOW_AT, :NOTIFIED, :EXTRA_DATA, "
        ":NODE_ID)"));
    query.bindValue(QStringLiteral(":TYPE"), type);
    query.bindValue(QStringLiteral(":SEVERITY"), severity);
    query.bindValue(QStringLiteral(":CREATION_TIME"), creationTime);
    query.bindValue(QStringLiteral(":REPEATS"), repeats);
    query.bindValue(QStringLiteral(":SHOW_AT"), showAt);
    query.bindValue(QStringLiteral(":NOTIFIED"), notified);
    query.bindValue(QStringLiteral(":EXTRA_DATA"), textUpToZeroByte(extraData));
    query.bindValue(QStringLiteral(":NODE_ID"), nodeId);
    query.exec(streamId, SafeQueryRetries);
    YDEBUG(streamId, 3) << "Inserted new message center entry MSG_ID=" << msgId << yflush;
    return UPDATE_RC_NEW_ENTRY;
}

YNotificationEntry::UPDATE_RC YNotificationEntry::update(const QString &baseDir, const QString &dataDir) const
{
    TNVDatabaseConfig config(streamId, baseDir, dataDir);
    config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&config);
    YDb db(&params);
    return update(db.getConnection());
}

void YNotificationEntry::deleteByType(YDbConnectionPtr connection, int type, int nodeId)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "DELETE FROM TNV_NOTIFICATIONS where TYPE=:TYPE AND (NODE_ID=:NODE_ID OR NODE_ID=-1)"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":TYPE"), type);
    query.bindValue(QStringLiteral(":NODE_ID"), nodeId);
    query.exec(streamId, SafeQueryRetries);
}

void YNotificationEntry::deleteAllByNodeId(YDbConnectionPtr connection, int nodeId, YDebug::StreamId streamId)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("DELETE FROM TNV_NOTIFICATIONS where NODE_ID=:NODE_ID"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":NODE_ID"), nodeId);
    query.exec(streamId, SafeQueryRetries);
}

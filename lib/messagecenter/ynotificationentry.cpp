// SPDX-License-Identifier: MIT
#include "YNotificationEntry.h"

#include "QSafeSqlQuery.h"
#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YorvDbInitData.h"

#include <QDateTime>
#include <QSqlRecord>

namespace {
// Every query in this file passes this count to exec() as its number of tries.
const int SafeQueryRetries = 3;

// Text up to the first zero byte: what a zero-terminated string of the bytes holds.
QString textUpToZeroByte(const QByteArray &bytes)
{
    // qstrlen stops at the first zero byte, so "ab\0cd" gives "ab". With no zero byte inside, it
    // stops at the terminator that constData() keeps after the data, and the whole array is read.
    const char *raw = bytes.constData();
    return QString::fromUtf8(raw, qsizetype(qstrlen(raw)));
}
} // namespace

// loadByType fills these fields by brace order from the row's columns 0 to 8, with streamId set
// apart. Adding or reordering a field therefore shifts which column lands where.
struct YNotificationEntry::Private
{
    // -1 marks an entry that was not read from a row, and isOk() tests for it.
    int msgId;
    int type;
    int severity;
    qint64 creationTime;
    int repeats;
    qint64 showAt;
    int notified;
    QByteArray extraData;
    YDebug::StreamId streamId;
    int nodeId;
};

YNotificationEntry::YNotificationEntry(int nodeId, YDebug::StreamId streamId)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A new entry has msgId and type -1, and its creation time and show time both equal the
    // current second.
    d = std::make_unique<Private>(Private{-1, -1, 0, now, 0, now, 0, QByteArray(), streamId, nodeId});
}

YNotificationEntry::YNotificationEntry(const YNotificationEntry &other)
    : d(std::make_unique<Private>(*other.d))
{
}

YNotificationEntry &YNotificationEntry::operator=(const YNotificationEntry &other)
{
    *d = *other.d;
    return *this;
}

YNotificationEntry::~YNotificationEntry() = default;

int YNotificationEntry::getMsgId() const { return d->msgId; }
void YNotificationEntry::setMsgId(int value) { d->msgId = value; }
int YNotificationEntry::getType() const { return d->type; }
void YNotificationEntry::setType(int value) { d->type = value; }
int YNotificationEntry::getSeverity() const { return d->severity; }
void YNotificationEntry::setSeverity(int value) { d->severity = value; }
qint64 YNotificationEntry::getCreationTime() const { return d->creationTime; }
void YNotificationEntry::setCreationTime(qint64 value) { d->creationTime = value; }
int YNotificationEntry::getRepeats() const { return d->repeats; }
void YNotificationEntry::setRepeats(int value) { d->repeats = value; }
// The reference points into this entry's own data, so it is only valid while the entry exists.
const qint64 &YNotificationEntry::getShowAt() const { return d->showAt; }
void YNotificationEntry::setShowAt(const qint64 &value) { d->showAt = value; }
int YNotificationEntry::getNotified() const { return d->notified; }
void YNotificationEntry::setNotified(int value) { d->notified = value; }
QByteArray YNotificationEntry::ExtraData() const { return d->extraData; }
void YNotificationEntry::setExtraData(const QByteArray &value) { d->extraData = value; }
int YNotificationEntry::getNodeId() const { return d->nodeId; }
void YNotificationEntry::setNodeId(int value) { d->nodeId = value; }

bool YNotificationEntry::isOk() const
{
    return d->msgId != -1;
}

// The selection matches TYPE alone, whatever NODE_ID a row holds, and only the first row returned
// is read.
YNotificationEntry YNotificationEntry::loadByType(YDbConnectionPtr connection, int type)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("SELECT * FROM TNV_NOTIFICATIONS where TYPE=:TYPE"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":TYPE"), type);
    query.exec(YDebug::STDERR, SafeQueryRetries);
    // When no row matches, the entry keeps msgId -1, so isOk() on the result is false.
    if (!query.next())
        return YNotificationEntry(-1, YDebug::STDERR);
    const QSqlRecord row = query.record();
    // Column 8 goes to nodeId. The stream is set to DEFAULT, because the row carries none.
    YNotificationEntry entry(-1, YDebug::DEFAULT);
    *entry.d = Private{row.value(0).toInt(),      row.value(1).toInt(), row.value(2).toInt(),
                       row.value(3).toLongLong(), row.value(4).toInt(), row.value(5).toLongLong(),
                       row.value(6).toInt(),      row.value(7).toByteArray(), YDebug::DEFAULT,
                       row.value(8).toInt()};
    return entry;
}

// If a row of this entry's type exists, only its REPEATS rises by one and none of this entry's
// other values are written. For example, a stored 4 becomes 5. Otherwise a new row is inserted
// from this entry.
YNotificationEntry::UPDATE_RC YNotificationEntry::update(YDbConnectionPtr connection) const
{
    // The lookup ignores node, so a same-type row of another node counts as the stored one and
    // blocks a new insert.
    const YNotificationEntry stored = loadByType(connection, d->type);
    if (stored.isOk()) {
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(QStringLiteral("UPDATE TNV_NOTIFICATIONS SET REPEATS=:REPEATS WHERE ID=:ID"));
        // The count read above, plus one: a second run writes the same number.
        query.setRepeatable(true);
        query.bindValue(QStringLiteral(":ID"), stored.d->msgId);
        query.bindValue(QStringLiteral(":REPEATS"), stored.d->repeats + 1);
        query.exec(d->streamId, SafeQueryRetries);
        return UPDATE_RC_NO_NEW_ENTRY;
    }
    // A server database is shared by every node: a notification there needs
    // the node it belongs to.
    if (d->nodeId <= 0 && !connection->isSQlite())
        return UPDATE_RC_NO_NEW_ENTRY;

    QSafeSqlQuery query(connection->getDatabase());
    // ID is given as NULL, so the database chooses it, and this entry's own msgId is left
    // unchanged.
    query.prepare(QStringLiteral(
        "INSERT INTO TNV_NOTIFICATIONS (ID, TYPE, SEVERITY, CREATION_TIME, REPEATS, SHOW_AT, NOTIFIED, EXTRA_DATA, "
        "NODE_ID) VALUES (NULL, :TYPE, :SEVERITY, :CREATION_TIME, :REPEATS, :SHOW_AT, :NOTIFIED, :EXTRA_DATA, "
        ":NODE_ID)"));
    query.bindValue(QStringLiteral(":TYPE"), d->type);
    query.bindValue(QStringLiteral(":SEVERITY"), d->severity);
    query.bindValue(QStringLiteral(":CREATION_TIME"), d->creationTime);
    query.bindValue(QStringLiteral(":REPEATS"), d->repeats);
    query.bindValue(QStringLiteral(":SHOW_AT"), d->showAt);
    query.bindValue(QStringLiteral(":NOTIFIED"), d->notified);
    // Only the text before the first zero byte of the extra data is stored. Anything after it is
    // dropped.
    query.bindValue(QStringLiteral(":EXTRA_DATA"), textUpToZeroByte(d->extraData));
    query.bindValue(QStringLiteral(":NODE_ID"), d->nodeId);
    query.exec(d->streamId, SafeQueryRetries);
    YDEBUG(d->streamId, 3) << "Inserted new message center entry MSG_ID=" << d->msgId << yflush;
    return UPDATE_RC_NEW_ENTRY;
}

YNotificationEntry::UPDATE_RC YNotificationEntry::update(const QString &baseDir, const QString &dataDir) const
{
    // A local SQLite database is opened for this call alone and released when the call returns.
    TNVDatabaseConfig config(d->streamId, baseDir, dataDir);
    config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&config);
    YDb db(&params);
    return update(db.getConnection());
}

// Removes this type's rows for the given node, and also the rows whose NODE_ID is -1, which the
// statement counts as belonging to every node.
void YNotificationEntry::deleteByType(YDbConnectionPtr connection, int type, int nodeId)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral(
        "DELETE FROM TNV_NOTIFICATIONS where TYPE=:TYPE AND (NODE_ID=:NODE_ID OR NODE_ID=-1)"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":TYPE"), type);
    query.bindValue(QStringLiteral(":NODE_ID"), nodeId);
    query.exec(d->streamId, SafeQueryRetries);
}

// Removes every notification of the node whatever its type. Failures are logged to the stream
// passed in, not to an entry's stream.
void YNotificationEntry::deleteAllByNodeId(YDbConnectionPtr connection, int nodeId, YDebug::StreamId streamId)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("DELETE FROM TNV_NOTIFICATIONS where NODE_ID=:NODE_ID"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":NODE_ID"), nodeId);
    query.exec(streamId, SafeQueryRetries);
}

// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YNOTIFICATIONENTRY_H
#define TNVLIB_YNOTIFICATIONENTRY_H

#include "YDbConnectionPtr.h"
#include "YDebug.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QSqlRecord;

/**
 * One message-center notification, a row of TNV_NOTIFICATIONS. There is one
 * row per notification type: update() inserts the entry when its type is not
 * stored yet and otherwise only raises the stored row's repeat count, whichever
 * node stored it.
 *
 * An entry made here is not ok (msgId -1) until loaded back with loadByType.
 * Node id -1 means a notification bound to no single node. On a database
 * server (not the local SQLite file) an entry without a node (id <= 0) is never
 * inserted.
 *
 * Every statement repeats up to 3 times while the database is locked; other
 * failures throw YException.
 */
class TNVLIB_EXPORT YNotificationEntry
{
public:
    enum UPDATE_RC {
        UPDATE_RC_NEW_ENTRY = 0,   // a new row was inserted
        UPDATE_RC_NO_NEW_ENTRY = 1 // the stored row's repeat count went up, or nothing was written
    };

    /** msgId and type -1, severity, repeats and notified 0, creation and show time now. */
    YNotificationEntry(int nodeId, YDebug::StreamId streamId);
    YNotificationEntry(const YNotificationEntry &other);
    YNotificationEntry &operator=(const YNotificationEntry &other);
    virtual ~YNotificationEntry();

    int getMsgId() const;
    void setMsgId(int msgId);
    int getType() const;
    void setType(int type);
    int getSeverity() const;
    void setSeverity(int severity);
    /** Seconds since the epoch. */
    qint64 getCreationTime() const;
    void setCreationTime(qint64 creationTime);
    int getRepeats() const;
    void setRepeats(int repeats);
    /** Seconds since the epoch. */
    const qint64 &getShowAt() const;
    void setShowAt(const qint64 &showAt);
    int getNotified() const;
    void setNotified(int notified);
    QByteArray ExtraData() const;
    /** Stored as text up to the first zero byte. */
    void setExtraData(const QByteArray &extraData);
    int getNodeId() const;
    void setNodeId(int nodeId);
    /** True for an entry read from a stored row. */
    bool isOk() const;

    UPDATE_RC update(YDbConnectionPtr connection) const;
    /** The same on the local SQLite database <dataDir>/db/tnv.db, whatever the ini file below baseDir names. */
    UPDATE_RC update(const QString &baseDir, const QString &dataDir) const;

    /** The first stored entry of that type, or a not-ok entry with node id -1. */
    static YNotificationEntry loadByType(YDbConnectionPtr connection, int type);
    /** Deletes the type's rows of that node and those bound to no node (-1). */
    void deleteByType(YDbConnectionPtr connection, int type, int nodeId);
    /** Deletes every row of that node; rows bound to no node (-1) stay. */
    static void deleteAllByNodeId(YDbConnectionPtr connection, int nodeId, YDebug::StreamId streamId);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YMESSAGECENTERWRITER_H
#define TNVLIB_YMESSAGECENTERWRITER_H

#include "TNVDatabaseConfig.h"
#include "YDbConnectionPtr.h"
#include "YDebug.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

class YDb;
class YNotificationEntry;

/**
 * Posts message-center notifications into the daemon's local SQLite database,
 * <dataDir>/db/tnv.db, whatever database the ini file names. The connection is
 * opened once, at construction; when that fails, the failure is logged at
 * level 0 and every update(entry) throws YException.
 *
 * Copies share the connection and the database object behind it, which is
 * released with the last copy. Like every Qt connection, it belongs to the
 * thread that constructed the writer.
 */
class TNVLIB_EXPORT YMessageCenterWriter
{
public:
    YMessageCenterWriter(YDebug::StreamId streamId, const QString &baseDir, const QString &dataDir);
    YMessageCenterWriter(const YMessageCenterWriter &other);
    YMessageCenterWriter &operator=(const YMessageCenterWriter &other);
    virtual ~YMessageCenterWriter();

    /** Posts through the writer's own connection; throws YException when it has none. */
    void update(const YNotificationEntry &entry);
    /** Posts through the given connection. */
    void update(const YNotificationEntry &entry, YDbConnectionPtr connection);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

// SPDX-License-Identifier: MIT
#include "YMessageCenterWriter.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YException.h"
#include "YNotificationEntry.h"
#include "YorvDbInitData.h"

struct YMessageCenterWriter::Private
{
    TNVDatabaseConfig config;
    YDbConnectionPtr connection;
    std::shared_ptr<YDb> database;
};

YMessageCenterWriter::YMessageCenterWriter(YDebug::StreamId streamId, const QString &baseDir,
                                           const QString &dataDir)
    : d(std::make_unique<Private>(Private{TNVDatabaseConfig(streamId, baseDir, dataDir), YDbConnectionPtr(), nullptr}))
{
    // The message center lives in the node's own database file, even where the
    // ini file names a shared server.
    d->config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&d->config);
    d->database = std::make_shared<YDb>(&params);
    try {
        d->connection = d->database->getConnection();
    } catch (const YException &e) {
        YDEBUG(streamId, 0) << "Unable to initialize connection to local notifications database." << e.what()
                            << yflush;
        d->connection = YDbConnectionPtr();
    }
}

YMessageCenterWriter::YMessageCenterWriter(const YMessageCenterWriter &other)
    : d(std::make_unique<Private>(*other.d))
{
}

// Member order assigns the connection before the database it came from, so the
// old connection is let go before its database object may be.
YMessageCenterWriter &YMessageCenterWriter::operator=(const YMessageCenterWriter &other)
{
    *d = *other.d;
    return *this;
}

YMessageCenterWriter::~YMessageCenterWriter()
{
    // Let the connection go before the database object it was taken from.
    d->connection = YDbConnectionPtr();
}

void YMessageCenterWriter::update(const YNotificationEntry &entry)
{
    if (!d->connection)
        throw YException(QStringLiteral("YMessageCenterWriter::update(): NULL database connection"));
    entry.update(d->connection);
}

void YMessageCenterWriter::update(const YNotificationEntry &entry, YDbConnectionPtr connection)
{
    entry.update(connection);
}

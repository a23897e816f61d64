#include "YMessageCenterWriter.h"

#include "YDb.h"
#include "YException.h"
#include "YNotificationEntry.h"
#include "YorvDbInitData.h"

YMessageCenterWriter::YMessageCenterWriter(YDebug::StreamId streamId, const QString &baseDir,
                                           const QString &dataDir)
    : config(streamId, baseDir, dataDir)
{
    // The message center lives in the node's own database file, even where the
    // ini file names a shared server.
    config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&config);
    database = std::make_shared<YDb>(&params);
    try {
        connection = database->getConnection();
    } catch (const YException &e) {
        YDEBUG(streamId, 0) << "Unable to initialize connection to local notifications database." << e.what()
                            << yflush;
        connection = YDbConnectionPtr();
    }
}

YMessageCenterWriter::YMessageCenterWriter(const YMessageCenterWriter &other) = default;
// Member order assigns the connection before the database it came from, so the
// old connection is let go before its database object may be.
YMessageCenterWriter &YMessageCenterWriter::operator=(const YMessageCenterWriter &other) = default;

YMessageCenterWriter::~YMessageCenterWriter()
{
    // Let the connection go before the database object it was taken from.
    connection = YDbConnectionPtr();
}

void YMessageCenterWriter::update(const YNotificationEntry &entry)
{
    if (!connection)
        throw YException(QStringLiteral("YMessageCenterWriter::update(): NULL database connection"));
    entry.update(connection);
}

void YMessageCenterWriter::update(const YNotificationEntry &entry, YDbConnectionPtr connection)
{
    entry.update(connection);
}

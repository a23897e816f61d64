// SPDX-License-Identifier: MIT
#include "TNVAuditWriter.h"

#include "QSafeSqlQuery.h"
#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YorvDbInitData.h"
#include "db/onecommit_p.h"

#include <QDateTime>

namespace {
// Passed to every insert of a call as the second argument of exec().
const int SafeQueryRetries = 3;
}

struct TNVAuditWriter::Private
{
    YDbConnectionPtr obtainConnection() const;
    void doWriteItem(QSafeSqlQuery &insert, const TNVAuditProgress &item);

    YDebug::StreamId streamId;
    TNVAuditWriterIniData iniData;
    // Null for the one-argument constructor: such a writer can write only after setDbConnection().
    // Because the pointer is to const, copies share one configuration.
    std::shared_ptr<const TNVDatabaseConfig> config;
    // When set, this connection takes precedence over opening one from the configuration.
    YDbConnectionPtr dbConnection;
};

TNVAuditWriter::TNVAuditWriter(YDebug::StreamId streamId)
    : d(std::make_unique<Private>(Private{streamId, TNVAuditWriterIniData(), nullptr, YDbConnectionPtr()}))
{
}

TNVAuditWriter::TNVAuditWriter(YDebug::StreamId streamId, const TNVAuditWriterIniData &iniData)
    : d(std::make_unique<Private>(
          Private{streamId, iniData,
                  std::make_shared<const TNVDatabaseConfig>(streamId, iniData.baseDir, iniData.dataDir),
                  YDbConnectionPtr()}))
{
}

// The copy shares the configuration and the connection handle with the original.
TNVAuditWriter::TNVAuditWriter(const TNVAuditWriter &other)
    : d(std::make_unique<Private>(*other.d))
{
}

TNVAuditWriter &TNVAuditWriter::operator=(const TNVAuditWriter &other)
{
    *d = *other.d;
    return *this;
}

TNVAuditWriter::~TNVAuditWriter() = default;

void TNVAuditWriter::setDbConnection(YDbConnectionPtr connection)
{
    d->dbConnection = std::move(connection);
}

void TNVAuditWriter::write(const TNVAuditProgress &item)
{
    // A single report goes through the same prepare-and-insert path as a list of one.
    write(QList<TNVAuditProgress>{item});
}

void TNVAuditWriter::write(const QList<TNVAuditProgress> &items)
{
    // Read once, so every row of one call gets the same CREATION_TIME.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        const YDbConnectionPtr connection = d->obtainConnection();
        // One statement, prepared once, serves every report of the call: a
        // prepare per row would cost about as much as the insert itself.
        QSafeSqlQuery insert(connection->getDatabase());
        insert.prepare(QStringLiteral(
            "insert into TNV_AUDIT_PROGRESS (AUDIT_PROGRESS_ID, AUDIT_ID, NODE_ID, NODE_IP, NODE_NAME, CREATION_TIME, "
            "PROGRESS, EXTRA_DATA) VALUES (NULL, :AUDIT_ID, :NODE_ID1, :NODE_IP, (SELECT NODE_NAME FROM TNV_NODES "
            "WHERE NODE_ID = :NODE_ID2 LIMIT 1), :CREATION_TIME, :PROGRESS, :EXTRA_DATA)"));
        // What every report of the call shares is bound once.
        insert.bindValue(QStringLiteral(":NODE_ID1"), d->iniData.nodeId);
        // The node id appears under two placeholder names, one for the column and one for the
        // subquery, so it is bound twice.
        insert.bindValue(QStringLiteral(":NODE_ID2"), d->iniData.nodeId);
        insert.bindValue(QStringLiteral(":NODE_IP"), d->iniData.nodeIp);
        insert.bindValue(QStringLiteral(":CREATION_TIME"), static_cast<qint64>(now.toSecsSinceEpoch()));
        // The rows are inserted inside TNVPrivate::inOneCommit, on the database that the statement
        // was prepared on.
        TNVPrivate::inOneCommit(connection->getDatabase(), [&] {
            for (const TNVAuditProgress &item : items)
                d->doWriteItem(insert, item);
        });
    } catch (const YException &e) {
        // Any YException from connecting, preparing or inserting is logged and goes no further, so
        // write() does not pass a failure to its caller.
        YDEBUG(d->streamId, 0) << "TNVAuditWriter::write:" << e.what() << yflush;
    }
}

YDbConnectionPtr TNVAuditWriter::Private::obtainConnection() const
{
    // A connection set by the caller is used as it is.
    if (dbConnection)
        return dbConnection;
    if (!config)
        throw YException(QStringLiteral("no database connection set and no database configuration to open one"));
    // Without a set connection, each call opens a new connection. It closes when its last handle,
    // the local one in write(), goes out of scope.
    const YorvDbInitData params(config.get());
    YDb db(&params);
    return db.getTemporaryConnection();
}

void TNVAuditWriter::Private::doWriteItem(QSafeSqlQuery &insert, const TNVAuditProgress &item)
{
    // Only the per-report values are bound again; the node and time bindings from write() stay in
    // place.
    insert.bindValue(QStringLiteral(":AUDIT_ID"), item.getAuditId());
    insert.bindValue(QStringLiteral(":PROGRESS"), item.getProgress());
    insert.bindValue(QStringLiteral(":EXTRA_DATA"), item.getExtraData());
    insert.exec(streamId, SafeQueryRetries);
}

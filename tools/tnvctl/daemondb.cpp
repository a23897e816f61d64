// SPDX-License-Identifier: MIT
#include "daemondb.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YorvDbInitData.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

// Locates and opens the daemon database for the tool's commands. The settings file sits at a fixed
// path below the base directory, and requireDatabaseIni stops with a message saying how to create
// it. openDaemonDatabase builds the connection parameters from TNVDatabaseConfig, optionally
// forcing SQLite, names the database for messages and then opens a temporary connection.
QString databaseIniPath(const GlobalOptions &globals)
{
    return globals.baseDir + QStringLiteral("/etc/yorv_database.ini");
}

void requireDatabaseIni(const GlobalOptions &globals)
{
    const QString path = databaseIniPath(globals);
    if (!QFileInfo::exists(path))
        throw YException(QStringLiteral("no database settings: %1 does not exist; 'tnvctl --base-dir %2 db init' "
                                        "writes one naming the embedded SQLite default")
                             .arg(path, globals.baseDir));
}

QString databaseLabel(const YDbInitData &params)
{
    // A SQLite database is named by its file alone; any other type adds host and port, as in "tnv
    // on db1:3306".
    if (params.getDbType() == QLatin1String("QSQLITE"))
        return params.getDbName();
    return QStringLiteral("%1 on %2:%3").arg(params.getDbName(), params.getHostName(), QString::number(params.getPort()));
}

YDbConnectionPtr openDaemonDatabase(const CommandContext &ctx, DaemonDatabase which, QString *label)
{
    if (which == DaemonDatabase::Configured)
        requireDatabaseIni(ctx.globals);
    TNVDatabaseConfig config(YDebug::STDERR, ctx.globals.baseDir, ctx.globals.dataDir);
    // The type is set before YorvDbInitData reads the config, so LocalFile's parameters take
    // SQLite whatever the settings file names.
    if (which == DaemonDatabase::LocalFile)
        config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&config);
    if (label)
        *label = databaseLabel(params);
    YDb db(&params);
    return db.getTemporaryConnection();
}

qint64 countRows(const YDbConnectionPtr &connection, const QString &table)
{
    QSqlQuery query(connection->getDatabase());
    // Both a failed exec and a result without a row throw, carrying the driver's error text and
    // the table name.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next())
        throw YException(QStringLiteral("Cannot count the rows of %1: %2").arg(table, query.lastError().text()));
    return query.value(0).toLongLong();
}

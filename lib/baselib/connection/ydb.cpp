// SPDX-License-Identifier: MIT
#include "YDb.h"

#include "YDbConnection.h"
#include "YDbInitData.h"
#include "YDebug.h"
#include "YException.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

struct YDb::Private
{
    QString driver;
    QString dbName;
    QString hostName;
    unsigned int port = 0;
    QString userName;
    QString password;
    QString connectOptions;
    YDbConnectionPtr connection;

    YDbConnectionPtr open() const;
    QString failureText(const QString &driverText) const;
};

namespace {

// Qt connection names are process-wide; each connection gets one of its own.
QString newConnectionName()
{
    static std::atomic<unsigned long long> counter{0};
    return QStringLiteral("YDb-%1").arg(++counter);
}

QString optionName(const QString &part)
{
    return part.section(QLatin1Char('='), 0, 0).trimmed();
}

// Without the time-outs a server that accepts the connection and never
// answers, or goes silent in the middle of a statement, holds the caller's
// thread for ever. A caller's own value of a time-out wins.
QString serverOptions(const QString &options)
{
    static const std::pair<const char *, int> defaults[] = {
        {"MYSQL_OPT_CONNECT_TIMEOUT", YDb::DefaultConnectTimeoutSeconds},
        {"MYSQL_OPT_READ_TIMEOUT", YDb::DefaultReadWriteTimeoutSeconds},
        {"MYSQL_OPT_WRITE_TIMEOUT", YDb::DefaultReadWriteTimeoutSeconds}};
    QStringList parts = options.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The client library's own reconnect would run a statement again behind
    // QSafeSqlQuery's back, on a connection without the transaction it
    // belonged to: what may run again is decided in one place.
    if (parts.removeIf([](const QString &part) { return optionName(part) == QLatin1String("MYSQL_OPT_RECONNECT"); })) {
        YDEBUG(YDebug::STDERR, 0) << "YDb: the connect option MYSQL_OPT_RECONNECT is left out: a reconnect by the "
                                     "client library would run statements again behind the library's back"
                                  << yflush;
    }
    for (const auto &[name, seconds] : defaults) {
        const bool given = std::any_of(parts.begin(), parts.end(),
                                       [name = name](const QString &part) { return optionName(part) == QLatin1String(name); });
        if (!given)
            parts.append(QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(seconds));
    }
    return parts.join(QLatin1Char(';'));
}

} // namespace

YDbConnectionPtr YDb::Private::open() const
{
    // SQLite creates a missing file, and an empty database in the wrong place
    // looks like a working one until the first statement fails on a missing table.
    if (driver == QLatin1String("QSQLITE") && !QFileInfo(dbName).isFile())
        throw YException(failureText(QStringLiteral("the file does not exist; `tnvctl db init` creates the "
                                                    "daemon's and the console's databases")));
    const QString name = newConnectionName();
    bool opened = false;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(dbName);
        db.setHostName(hostName);
        // 0 means "not configured"; values beyond int are the same for Qt.
        if (port != 0 && port <= unsigned(INT_MAX))
            db.setPort(int(port));
        db.setUserName(userName);
        db.setPassword(password);
        db.setConnectOptions(driver == QLatin1String("QMYSQL") ? serverOptions(connectOptions) : connectOptions);
        opened = db.open();
        if (!opened)
            error = db.lastError().text();
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(name);
        throw YException(failureText(error));
    }
    return YDbConnectionPtr(std::make_shared<YDbConnection>(name));
}

// Built from the parameters other than the password and from the driver's
// text, which does not hold it either: nothing to search and mask afterwards.
QString YDb::Private::failureText(const QString &driverText) const
{
    return QStringLiteral("Failed to open database %1 (driver %2, host %3, port %4, user %5): %6")
        .arg(dbName, driver, hostName, QString::number(port), userName, driverText);
}

YDb::YDb(const YDbInitData *initData)
    : d(std::make_unique<Private>())
{
    if (!initData)
        throw YException("YDb: no connection parameters");
    d->driver = qtDriverName(initData->getDbType());
    d->dbName = initData->getDbName();
    d->hostName = initData->getHostName();
    d->port = initData->getPort();
    d->userName = initData->getUserName();
    d->password = initData->getPassword();
    d->connectOptions = initData->getConnectOptions();
}

YDb::~YDb() = default;

YDbConnectionPtr YDb::getConnection()
{
    if (!d->connection)
        d->connection = d->open();
    return d->connection;
}

YDbConnectionPtr YDb::getTemporaryConnection()
{
    return d->open();
}

QString YDb::qtDriverName(const QString &dbType)
{
    if (dbType == QLatin1String("DRIZZLE"))
        return QStringLiteral("QMYSQL");
    return dbType;
}

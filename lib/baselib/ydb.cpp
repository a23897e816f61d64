/*
 * Opens Qt SQL connections from stored parameters and wraps each one in a shared YDbConnection.
 * The constructor copies the parameters out of the init data. getConnection opens one connection
 * on its first call and returns that same one afterwards, while getTemporaryConnection opens a new
 * one on every call. Each connection is registered under a name of its own, and a failed open
 * unregisters that name before throwing.
 */
#include "YDb.h"

#include "YDbConnection.h"
#include "YDbInitData.h"
#include "YException.h"

#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>
#include <climits>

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
    // The counter is atomic, so concurrent callers get distinct numbers, giving names such as
    // YDb-1 and YDb-2.
    static std::atomic<unsigned long long> counter{0};
    return QStringLiteral("YDb-%1").arg(++counter);
}

} // namespace

YDbConnectionPtr YDb::Private::open() const
{
    const QString name = newConnectionName();
    bool opened = false;
    QString error;
    {
        // The QSqlDatabase handle lives only inside this block, so it is released before
        // removeDatabase runs below.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(dbName);
        db.setHostName(hostName);
        // 0 means "not configured"; values beyond int are the same for Qt.
        if (port != 0 && port <= unsigned(INT_MAX))
            db.setPort(int(port));
        db.setUserName(userName);
        db.setPassword(password);
        db.setConnectOptions(connectOptions);
        opened = db.open();
        if (!opened)
            error = db.lastError().text();
    }
    if (!opened) {
        // A failed open removes its name again, so the next attempt starts from a new
        // registration.
        QSqlDatabase::removeDatabase(name);
        throw YException(failureText(error));
    }
    // From here on the YDbConnection holds the name, and its destructor closes and removes it.
    return YDbConnectionPtr(std::make_shared<YDbConnection>(name));
}

QString YDb::Private::failureText(const QString &driverText) const
{
    // The port is shown as stored, so 0 appears when none was configured.
    QString text = QStringLiteral("Failed to open database %1 (driver %2, host %3, port %4, user %5): %6")
                       .arg(dbName, driver, hostName, QString::number(port), userName, driverText);
    // Drivers are not known to echo the password, but nothing guarantees it.
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("***"));
    return text;
}

YDb::YDb(const YDbInitData *initData)
    : d(std::make_unique<Private>())
{
    if (!initData)
        throw YException("YDb: no connection parameters");
    // Whatever the init data gives as a type is used as a Qt driver name, with DRIZZLE first
    // mapped onto Qt's MySQL driver.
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
    // The lazily opened connection is cached in d, so every later call shares the same name and
    // handle.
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

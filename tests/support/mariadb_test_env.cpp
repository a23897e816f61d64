// SPDX-License-Identifier: MIT
#include "mariadb_test_env.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <atomic>

namespace {

QString envFile()
{
    return QStringLiteral(TNV_MARIADB_ENV_FILE);
}

// Runs one statement on a temporary connection that lasts only for this call.
void runOn(const TestDbInitData &initData, const QString &sql)
{
    YDb db(&initData);
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(sql);
    query.exec();
}

} // namespace

// key=value lines; the value is the rest of the line, taken as it is.
QHash<QString, QString> readEnvFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    // Lines split on newline only, so a carriage return stays in the value; a line starting with #
    // or lacking = is skipped, a repeated key keeps its last value, and only the first = splits,
    // so "password=a=b" gives the value a=b.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const int equals = line.indexOf(QLatin1Char('='));
        if (!line.startsWith(QLatin1Char('#')) && equals >= 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

bool readMariaDbServerEnv(const QString &path, MariaDbServerInfo &info)
{
    // Each text field is bound to its key through a member pointer, so one loop fills them all; a
    // missing key leaves its field empty.
    static const struct
    {
        const char *key;
        QString MariaDbServerInfo::*field;
    } texts[] = {{"host", &MariaDbServerInfo::host},
                 {"socket", &MariaDbServerInfo::socket},
                 {"user", &MariaDbServerInfo::user},
                 {"password", &MariaDbServerInfo::password},
                 {"database", &MariaDbServerInfo::database},
                 {"admin_user", &MariaDbServerInfo::adminUser},
                 {"admin_password", &MariaDbServerInfo::adminPassword}};
    const QHash<QString, QString> values = readEnvFile(path);
    // A missing or non-numeric port reads as 0, which makes the call return false even though the
    // text fields are still filled.
    info.port = values.value(QStringLiteral("port")).toInt();
    for (const auto &text : texts)
        info.*text.field = values.value(QLatin1String(text.key));
    return info.port > 0;
}

TestDbInitData mariaDbInitData(const MariaDbServerInfo &server, const QString &database)
{
    TestDbInitData data;
    data.dbType = QStringLiteral("DRIZZLE");
    data.hostName = server.host;
    data.port = unsigned(server.port);
    data.userName = server.user;
    data.password = server.password;
    // An empty database falls back to the one the env file names.
    data.dbName = database.isEmpty() ? server.database : database;
    return data;
}

bool MariaDbTestServer::available()
{
    MariaDbServerInfo info;
    return readMariaDbServerEnv(envFile(), info);
}

MariaDbServerInfo MariaDbTestServer::info()
{
    MariaDbServerInfo info;
    if (!readMariaDbServerEnv(envFile(), info))
        throw YException(QStringLiteral("no MariaDB test server (%1 missing)").arg(envFile()));
    return info;
}

TestDbInitData MariaDbTestServer::initData(const QString &database)
{
    return mariaDbInitData(info(), database);
}

TestDbInitData MariaDbTestServer::adminInitData()
{
    const MariaDbServerInfo server = info();
    TestDbInitData data;
    data.dbType = QStringLiteral("DRIZZLE");
    // The file's TCP port is not used; the administrator connects through the socket in
    // connectOptions, with no database chosen.
    data.hostName = QStringLiteral("localhost");
    data.connectOptions = QStringLiteral("UNIX_SOCKET=") + server.socket;
    data.userName = server.adminUser;
    data.password = server.adminPassword;
    return data;
}

ScratchMariaDb::ScratchMariaDb()
{
    // The process id and a per-process counter keep names apart across parallel test processes and
    // within one: the second scratch database of process 4242 is tnv_test_4242_2.
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("tnv_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    // Created through the test user on the server's own database, since the new one does not exist
    // yet.
    runOn(MariaDbTestServer::initData(), QStringLiteral("CREATE DATABASE `%1`").arg(m_name));
}

ScratchMariaDb::~ScratchMariaDb()
{
    try {
        // IF EXISTS keeps a database that a test has already dropped from turning into an error.
        runOn(MariaDbTestServer::initData(), QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
    } catch (const YException &) {
        // The server is private and fresh on every run; a leftover database harms no one.
    }
}

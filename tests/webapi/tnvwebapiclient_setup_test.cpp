// SPDX-License-Identifier: MIT
#include "QSafeSqlQuery.h"
#include "YException.h"
#include "webapi/consoledbsettings_p.h"

#include "clientfixture.h"
#include "qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Holds the settings one ini case must produce. name is a QString because the SQLite case expects
// a path built at run time.
struct Expected
{
    const char *type;
    QString name; // getDbName
    const char *host;
    const char *user;
    const char *password;
    // The port is unsigned, matching getPort.
    unsigned int port;
};

} // namespace

// Each case writes one ini file, reads it back and compares every getter. The cases cover SQLite
// against a server, group choice, quoting, a bad port and a missing file.
TEST(ConsoleDbSettingsTest, IniFileGivesTheConsoleDatabaseParameters)
{
    QTemporaryDir dir;
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    // For SQLite, the database name is always dataDir/db/gui.db; the name in the file is ignored.
    const QString guiDb = QDir(dataDir + QStringLiteral("/db")).filePath(QStringLiteral("gui.db"));
    const struct
    {
        const char *what;
        QByteArray ini; // empty: no file at all
        Expected expected;
    } cases[] = {
        {"SQLITE selects gui.db below the data directory, whatever the name says",
         "[db]\nyorv.database.type=SQLITE\nyorv.database.name=other\nyorv.database.host_name=h\n"
         "yorv.database.user=u\nyorv.database.password=p\nyorv.database.port=3306\n",
         {"QSQLITE", guiDb, "h", "u", "p", 3306}},
        {"the same word in lower case selects a server",
         "[db]\nyorv.database.type=sqlite\nyorv.database.name=console\n", {"DRIZZLE", "console", "", "", "", 0}},
        {"no type selects a server", "[db]\nyorv.database.name=console\nyorv.database.port=3307\n",
         {"DRIZZLE", "console", "", "", "", 3307}},
        {"only the first group that QSettings lists (sorted) is read",
         "[zeta]\nyorv.database.type=SQLITE\nyorv.database.user=zeta\n"
         "[alpha]\nyorv.database.type=MYSQL\nyorv.database.user=alpha\nyorv.database.name=a\n",
         {"DRIZZLE", "a", "", "alpha", "", 0}},
        {"a file without sections is read at its top level",
         "yorv.database.type=SQLITE\nyorv.database.user=top\n", {"QSQLITE", guiDb, "", "top", "", 0}},
        {"an unquoted comma keeps the whole password",
         "[db]\nyorv.database.password=pa,ss\nyorv.database.user=\"a,b\"\n", {"DRIZZLE", "", "", "a,b", "pa,ss", 0}},
        {"a port that is not a number reads as 0", "[db]\nyorv.database.port=33x\n", {"DRIZZLE", "", "", "", "", 0}},
        {"no file at all", QByteArray(), {"DRIZZLE", "", "", "", "", 0}},
    };
    for (const auto &c : cases) {
        // Each case gets its own config directory, named by the first 20 characters of its
        // description. These prefixes all differ, so no case reads another's file.
        const QString configDir = dir.filePath(QString::fromLatin1(c.what).left(20));
        QDir().mkpath(configDir);
        // An empty ini writes no file at all; the defaults are then DRIZZLE, empty strings and
        // port 0.
        if (!c.ini.isEmpty()) {
            QFile file(configDir + QStringLiteral("/yorv_database.ini"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.ini);
        }
        const GuiDbInitData data = TNVPrivate::readConsoleDbSettings(configDir, dataDir);
        EXPECT_EQ(data.getDbType(), QLatin1String(c.expected.type)) << c.what;
        EXPECT_EQ(data.getDbName(), c.expected.name) << c.what;
        EXPECT_EQ(data.getHostName(), QLatin1String(c.expected.host)) << c.what;
        EXPECT_EQ(data.getUserName(), QLatin1String(c.expected.user)) << c.what;
        EXPECT_EQ(data.getPassword(), QLatin1String(c.expected.password)) << c.what;
        EXPECT_EQ(data.getPort(), c.expected.port) << c.what;
        // None of the cases fills in the connect options or the queries XML.
        EXPECT_EQ(data.getConnectOptions(), QString()) << c.what;
        EXPECT_EQ(data.getQueriesXml(), nullptr) << c.what;
    }
}

namespace {

// Inherits the constructors and makes the protected doGetWebAPIAdderss public, so the address can
// be checked without making a request.
class AddressProbe : public TNVWebApiClient
{
public:
    using TNVWebApiClient::TNVWebApiClient;
    using TNVWebApiClient::doGetWebAPIAdderss;
};

} // namespace

TEST_F(ConsoleClientTest, KeyFromTheConsoleDatabaseSignsEveryRequest)
{
    const auto client = makeClient();
    // The password read from the console database settings matches the fixture's, which shows the
    // settings were read before the key lookup.
    EXPECT_EQ(client->getGuiDbInitData().getPassword(), DbPassword);
    EXPECT_EQ(client->applicationSynchronize(1, 2), 200);
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureOk);
    EXPECT_EQ(received[0].header(QStringLiteral("X-TNV-Key-Name")), KeyName);
    // Nothing at level 1 means the key lookup found its row.
    EXPECT_TRUE(log.at(1).isEmpty());
}

TEST_F(ConsoleClientTest, MissingKeyIsLoggedOncePerLookupAndRequestsAreStillMade)
{
    // The constructor looks the key up once and logs the failure. An explicit loadWebApiKey fails
    // again and adds a second identical line.
    const auto client = makeClient(peer.url(), QStringLiteral("absent"));
    EXPECT_EQ(log.at(1), QStringList{QStringLiteral("Failed to find hash key for absent")});
    EXPECT_FALSE(client->loadWebApiKey());
    EXPECT_EQ(log.at(1).size(), 2);

    // Unsigned with a hash the console knows, the request still goes out.
    EXPECT_EQ(client->applicationSynchronize(1, 2), 401);
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 1);
    // The console answers 401, and the peer confirms the request carried no valid signature.
    EXPECT_FALSE(received[0].signatureOk);
}

TEST_F(ConsoleClientTest, FailingKeyQueryLeavesTheConstructor)
{
    // A console database without the key table.
    ASSERT_TRUE(QFile::remove(dataDir() + QStringLiteral("/db/gui.db")));
    // An empty file in place of gui.db opens as a database without the key table. The failing
    // query's YException escapes the constructor.
    writeFile(QStringLiteral("var/db/gui.db"), QByteArray());
    EXPECT_THROW(makeClient(), YException);
}

TEST_F(ConsoleClientTest, EmptyAddressMeansTheConsoleOnTheLoopbackAddress)
{
    EXPECT_EQ(AddressProbe(stream, QString(), KeyName, configDir(), dataDir()).doGetWebAPIAdderss(),
              QStringLiteral("http://127.0.0.1:10081"));
    EXPECT_EQ(AddressProbe(stream, peer.url(), KeyName, configDir(), dataDir()).doGetWebAPIAdderss(), peer.url());
}

// The copy is made while the key table is empty. Reloading the key in the copy makes its requests
// succeed (200), while the original keeps the key it had (401), so the key state belongs to each
// object.
TEST_F(ConsoleClientTest, CopiesAreIndependent)
{
    const QString guiDb = dataDir() + QStringLiteral("/db/gui.db");
    ASSERT_TRUE(QFile::remove(guiDb));
    writeGuiDb(guiDb, {});
    const auto original = makeClient();
    TNVWebApiClient copy(*original);
    writeGuiDb(guiDb, {{KeyName, KeyHash}});
    ASSERT_TRUE(copy.loadWebApiKey());
    EXPECT_EQ(copy.applicationSynchronize(1, 2), 200);
    EXPECT_EQ(original->applicationSynchronize(1, 2), 401);
}

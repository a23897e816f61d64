// SPDX-License-Identifier: MIT
// The console database on a server: the key comes from GUI_WEBAPI_KEYS on the
// tests' private MariaDB server, reached with the ini file's settings.

#include "YDb.h"
#include "YDbConnection.h"

#include "clientfixture.h"
#include "mariadb_test_env.h"
#include "qtprinters.h"


TEST_F(ConsoleClientTest, KeyComesFromAConsoleDatabaseOnAServer)
{
    TNV_SKIP_WITHOUT_MARIADB();
    const MariaDbServerInfo server = MariaDbTestServer::info();
    log.addSecret(server.password);
    ScratchMariaDb scratch;
    {
        const TestDbInitData init = scratch.initData();
        YDb db(&init);
        const YDbConnectionPtr connection = db.getConnection();
        applySchema(connection->getDatabase(), QStringLiteral("gui"));
        insertWebApiKeys(connection->getDatabase(), {{KeyName, KeyHash}});
    }
    // Any type but "SQLITE" means a server; the password holds ';' and ',', so it is quoted.
    writeFile(QStringLiteral("etc/yorv_database.ini"),
              QStringLiteral("[database]\nyorv.database.type=MYSQL\nyorv.database.host_name=%1\n"
                             "yorv.database.port=%2\nyorv.database.user=%3\nyorv.database.password=\"%4\"\n"
                             "yorv.database.name=%5\n")
                  .arg(server.host, QString::number(server.port), server.user, server.password, scratch.name())
                  .toUtf8());

    const auto client = makeClient();
    EXPECT_EQ(client->getGuiDbInitData().getDbType(), QStringLiteral("DRIZZLE"));
    EXPECT_EQ(client->getGuiDbInitData().getDbName(), scratch.name());
    EXPECT_EQ(client->applicationSynchronize(1, 2), 200);
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureOk);
    EXPECT_TRUE(log.at(1).isEmpty());
}

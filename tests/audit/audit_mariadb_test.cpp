#include "log_capture.h"
#include "server_daemon_tables.h"
#include "test_db.h"

#include "TNVAuditItem.h"
#include "TNVAuditWriter.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

class AuditOnServerTest : public ServerDaemonTablesTest
{
protected:
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("audit-server-test"), 5);
};

TEST_F(AuditOnServerTest, SavedItemLearnsItsIdAndIsFoundByKeyAndTime)
{
    TNVAuditItem first(stream);
    first.setKey(QStringLiteral("k"));
    first.save(connection);
    TNVAuditItem second(stream);
    second.setKey(QStringLiteral("k"));
    second.setCreationTime(first.getCreationTime() + 10);
    second.save(connection);

    EXPECT_GT(first.getAuditId(), 0);
    EXPECT_GT(second.getAuditId(), first.getAuditId());
    EXPECT_TRUE(first.exists(connection));
    TNVAuditItem other(stream);
    other.setKey(QStringLiteral("k"));
    other.setCreationTime(first.getCreationTime() + 5);
    EXPECT_FALSE(other.exists(connection));
}

// Once over a connection the host set, once over a temporary one opened from
// an ini file that names the server.
TEST_F(AuditOnServerTest, ProgressRowsCarryTheNodeNameLookedUpOnTheServer)
{
    QSqlQuery(connection->getDatabase())
        .exec(QStringLiteral("INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'gamma')"));
    const MariaDbServerInfo server = MariaDbTestServer::info();
    QTemporaryDir product;
    ASSERT_TRUE(QDir(product.path()).mkpath(QStringLiteral("etc")));
    QFile ini(product.filePath(QStringLiteral("etc/yorv_database.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("yorv.database.type=MARIADB\nyorv.database.host_name=%1\nyorv.database.port=%2\n"
                             "yorv.database.user=%3\nyorv.database.password=\"%4\"\nyorv.database.name=%5\n")
                  .arg(server.host, QString::number(server.port), server.user, server.password, scratch->name())
                  .toUtf8());
    ini.close();

    TNVAuditWriterIniData node;
    node.baseDir = product.path();
    node.dataDir = product.path();
    node.nodeId = 3;
    node.nodeIp = QStringLiteral("10.0.0.3");
    LogCapture log;
    TNVAuditWriter overIni(stream, node);
    overIni.write(TNVAuditProgress(9, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(1)));
    TNVAuditWriter overConnection(stream, node);
    overConnection.setDbConnection(connection);
    overConnection.write(TNVAuditProgress(9, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(2)));
    EXPECT_TRUE(log.lines(stream, 0).isEmpty()) << log.lines(stream, 0).join(QLatin1Char('\n')).toStdString();

    QSqlQuery rows(connection->getDatabase());
    ASSERT_TRUE(rows.exec(QStringLiteral("SELECT AUDIT_ID, NODE_ID, NODE_IP, NODE_NAME, PROGRESS "
                                         "FROM TNV_AUDIT_PROGRESS ORDER BY PROGRESS")));
    for (int progress : {1, 2}) {
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toInt(), 9);
        EXPECT_EQ(rows.value(1).toInt(), 3);
        EXPECT_EQ(rows.value(2).toString(), QStringLiteral("10.0.0.3"));
        EXPECT_EQ(rows.value(3).toString(), QStringLiteral("gamma"));
        EXPECT_EQ(rows.value(4).toInt(), progress);
    }
    EXPECT_FALSE(rows.next());
}

} // namespace

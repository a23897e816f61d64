// SPDX-License-Identifier: MIT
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

// connection and scratch come from ServerDaemonTablesTest, which sets up the server tables this
// test works on.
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
    // Two rows share key "k" ten seconds apart, so a match on the key alone would find more than
    // one.
    second.setCreationTime(first.getCreationTime() + 10);
    second.save(connection);

    EXPECT_GT(first.getAuditId(), 0);
    EXPECT_GT(second.getAuditId(), first.getAuditId());
    EXPECT_TRUE(first.exists(connection));
    TNVAuditItem other(stream);
    other.setKey(QStringLiteral("k"));
    // +5 lies between the two stored times. Matching on time is exact, so a time inside that range
    // still gives false.
    other.setCreationTime(first.getCreationTime() + 5);
    EXPECT_FALSE(other.exists(connection));
}

// Once over a connection the host set, once over a temporary one opened from
// an ini file that names the server.
TEST_F(AuditOnServerTest, ProgressRowsCarryTheNodeNameLookedUpOnTheServer)
{
    // Node 3 is named gamma, and both writers must find that name on the server.
    QSqlQuery(connection->getDatabase())
        .exec(QStringLiteral("INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'gamma')"));
    const MariaDbServerInfo server = MariaDbTestServer::info();
    QTemporaryDir product;
    ASSERT_TRUE(QDir(product.path()).mkpath(QStringLiteral("etc")));
    // The ini goes under etc/ of the directory that node.baseDir points to below.
    QFile ini(product.filePath(QStringLiteral("etc/yorv_database.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Every value comes from the test server and the scratch database's name, so the ini writer
    // reaches the same database as the fixture. The password is written in double quotes.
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
    // overIni has no connection set, so it has to open one from the ini. overConnection writes
    // over the fixture's connection.
    TNVAuditWriter overIni(stream, node);
    overIni.write(TNVAuditProgress(9, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(1)));
    TNVAuditWriter overConnection(stream, node);
    overConnection.setDbConnection(connection);
    overConnection.write(TNVAuditProgress(9, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(2)));
    // No level-0 line means neither write failed. Any captured lines are printed if one did.
    EXPECT_TRUE(log.lines(stream, 0).isEmpty()) << log.lines(stream, 0).join(QLatin1Char('\n')).toStdString();

    QSqlQuery rows(connection->getDatabase());
    // Ordering by PROGRESS puts the ini writer's row (1) first and the connection writer's row (2)
    // second. The loop then expects identical node data in both.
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

// One transaction per list on the server too: a list of three is one COMMIT
// of the session, as a list of one is (each row used to commit on its own,
// with no COMMIT statement), and the rows before a refused report are
// committed, the rest skipped.
TEST_F(AuditOnServerTest, ListIsOneCommitThatKeepsTheRowsBeforeAFailure)
{
    const QSqlDatabase db = connection->getDatabase();
    const auto report = [](int progress) {
        return TNVAuditProgress(5, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(progress));
    };
    LogCapture log;
    TNVAuditWriter writer(stream);
    writer.setDbConnection(connection);
    // Reads the session's Com_commit counter before and after one write and returns the
    // difference. The counter is per session, so it counts only commits on this connection.
    const auto commitsOf = [&](const QList<TNVAuditProgress> &reports) {
        const auto commits = [&db] {
            QSqlQuery status(db);
            EXPECT_TRUE(status.exec(QStringLiteral("SHOW SESSION STATUS LIKE 'Com_commit'")));
            EXPECT_TRUE(status.next());
            return status.value(1).toInt();
        };
        const int before = commits();
        writer.write(reports);
        return commits() - before;
    };
    // Three reports and one report must each cost exactly one commit.
    EXPECT_EQ(commitsOf({report(1), report(1), report(1)}), 1);
    EXPECT_EQ(commitsOf({report(1)}), 1);
    ASSERT_TRUE(log.lines(stream, 0).isEmpty());

    // Emptied so that the SELECT below sees only the rows of the failing list.
    QSqlQuery(db).exec(QStringLiteral("DELETE FROM TNV_AUDIT_PROGRESS"));
    // The trigger raises SQLSTATE 45000 for any row with PROGRESS 2, carrying the text the log is
    // later checked for.
    QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER REFUSE_SECOND BEFORE INSERT ON TNV_AUDIT_PROGRESS FOR EACH ROW "
                                      "BEGIN IF NEW.PROGRESS = 2 THEN SIGNAL SQLSTATE '45000' "
                                      "SET MESSAGE_TEXT = 'second report refused'; END IF; END"));
    // Report 1 is stored, report 2 is refused, and report 3 is never tried. That leaves one row
    // and one error line.
    writer.write({report(1), report(2), report(3)});
    QSqlQuery rows(db);
    ASSERT_TRUE(rows.exec(QStringLiteral("SELECT PROGRESS FROM TNV_AUDIT_PROGRESS")));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toInt(), 1);
    EXPECT_FALSE(rows.next());
    const QStringList errors = log.lines(stream, 0);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("second report refused"))) << errors[0].toStdString();
}

} // namespace

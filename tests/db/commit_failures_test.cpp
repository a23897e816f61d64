// SPDX-License-Identifier: MIT
// A write of several rows in one commit whose transaction the database will
// not take: the COMMIT refused on a live connection (a certification conflict
// on a cluster, a reader's lock on an SQLite file past the busy time-out) or
// the BEGIN refused. Whatever happens, no row is stored twice or reported
// stored and missing, the connection takes the next write, and no transaction
// is left behind to hold other writers up.

#include "db_relay.h"
#include "log_capture.h"
#include "mariadb_test_env.h"
#include "other_connection.h"
#include "qtprinters.h"
#include "scratch_product.h"

#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

using namespace std::chrono_literals;

namespace {

const YDebug::StreamId stream = YDebug::create(QStringLiteral("commit-failures-test"), YDebug::MaxLevel);

QList<TNVAuditProgress> reports(const QString &tag, int count)
{
    QList<TNVAuditProgress> list;
    for (int i = 0; i < count; ++i) {
        TNVAuditProgress report(7, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(i));
        report.setExtraData(QStringLiteral("%1-%2").arg(tag).arg(i));
        list.append(report);
    }
    return list;
}

int rowsOf(const QSqlDatabase &db, const QString &tag)
{
    return queryValue(db, QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS WHERE EXTRA_DATA LIKE '%1-%'")
                              .arg(tag))
        .toInt();
}

} // namespace

// A reader holds its lock on the file (rollback journal) past the writer's
// busy time-out: the COMMIT cannot take the file. The call says the commit
// failed and nothing was stored, and nothing was; the writer's connection
// holds no transaction afterwards, so another connection that does not wait
// for locks writes at once, and the same writer's next call lands.
TEST(CommitFailuresTest, ACommitRefusedOnAnSqliteFileStoresNothingAndHoldsNoOneUp)
{
    ScratchProduct product;
    const YDbConnectionPtr connection = product.connect(300);
    TNVAuditWriter writer(stream);
    writer.setDbConnection(connection);
    OtherConnection reader(product.initData(),
                           {{0ms, QStringLiteral("BEGIN")},
                            {0ms, QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS")},
                            {1500ms, QStringLiteral("COMMIT")}});
    reader.waitForSteps(2);
    LogCapture log;
    writer.write(reports(QStringLiteral("refused"), 3));
    const QStringList failures = log.lines(stream, 0);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QLatin1String("the commit failed, nothing was stored"))) << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(QLatin1String("locked"))) << failures[0].toStdString();
    EXPECT_EQ(reader.finish(), QString());

    const YDbConnectionPtr other = product.connect(0);
    TNVTaskInserter task(stream);
    EXPECT_NO_THROW(task.insert(other, false, 0)) << "the refused write left its lock behind";
    writer.write(reports(QStringLiteral("next"), 2));
    EXPECT_TRUE(log.lines(stream, 0).size() == 1) << log.lines(stream, 0).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rowsOf(other->getDatabase(), QStringLiteral("refused")), 0);
    EXPECT_EQ(rowsOf(other->getDatabase(), QStringLiteral("next")), 2);
}

// On a server, through a relay that refuses one statement the way a server
// does: the COMMIT with a cluster's certification conflict (1213), or the
// BEGIN with a node that is not ready (1047). A refused COMMIT stores nothing
// and says so; a refused BEGIN leaves each row to commit on its own, every row
// once, which is the outcome the call promises either way. Neither leaves a
// transaction open that would hold another writer's lock wait up.
TEST(CommitFailuresTest, ACommitOrBeginRefusedByTheServerStoresEachRowAtMostOnceAndHoldsNoOneUp)
{
    TNV_SKIP_WITHOUT_MARIADB();
    struct Case
    {
        const char *what;
        const char *refusal;
        int rowsStored;
        const char *failure;
    };
    const Case cases[] = {
        {"COMMIT refused by a certification conflict",
         "refuse COMMIT 1213 40001 Deadlock found when trying to get lock; try restarting transaction", 0,
         "the commit failed, nothing was stored"},
        {"BEGIN refused by a node that is not ready",
         "refuse BEGIN 1047 08S01 WSREP has not yet prepared node for application use", 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchMariaDb scratch;
        const TestDbInitData direct = scratch.initData();
        YDb directDb(&direct);
        const YDbConnectionPtr check = directDb.getConnection();
        applySchema(check->getDatabase(), QStringLiteral("tnv"));
        DbRelay relay(MariaDbTestServer::info().port);
        ASSERT_EQ(relay.startError(), QString());
        const TestDbInitData viaRelay = relay.through(direct);
        YDb relayedDb(&viaRelay);
        const YDbConnectionPtr connection = relayedDb.getConnection();
        TNVAuditWriter writer(stream);
        writer.setDbConnection(connection);

        ASSERT_EQ(relay.command(QLatin1String(c.refusal)), QStringLiteral("ok"));
        LogCapture log;
        writer.write(reports(QStringLiteral("refused"), 3));
        EXPECT_EQ(relay.command(QStringLiteral("fired")), QStringLiteral("fired 1"));
        const QStringList failures = log.lines(stream, 0);
        if (c.failure) {
            ASSERT_EQ(failures.size(), 1);
            EXPECT_TRUE(failures[0].contains(QLatin1String(c.failure))) << failures[0].toStdString();
        } else {
            EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_EQ(queryValue(connection->getDatabase(), QStringLiteral("SELECT @@in_transaction")).toInt(), 0);

        // Rows a transaction left open would still hold their locks.
        QSqlQuery other(check->getDatabase());
        ASSERT_TRUE(other.exec(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 1")));
        EXPECT_TRUE(other.exec(QStringLiteral("UPDATE TNV_AUDIT_PROGRESS SET PROGRESS = PROGRESS")))
            << other.lastError().text().toStdString();
        writer.write(reports(QStringLiteral("next"), 2));
        EXPECT_EQ(log.lines(stream, 0).size(), failures.size());
        EXPECT_EQ(rowsOf(check->getDatabase(), QStringLiteral("refused")), c.rowsStored);
        EXPECT_EQ(rowsOf(check->getDatabase(), QStringLiteral("next")), 2);
    }
}

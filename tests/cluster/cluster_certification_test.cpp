// SPDX-License-Identifier: MIT
// Two nodes of the cluster write the same row at once: the library's
// statement on node 1, another party's on node 2. The cluster lets the first
// to commit win and aborts the other with a deadlock error (1213). When the
// library's statement is the one aborted, the caller must learn of it (or the
// library must have run it again): a call that returns has its write in the
// row, one that throws names the deadlock and has not.
//
// The race is made certain, not waited for: a trigger on node 1 holds the
// library's statement for a while after it took the row, and node 2 keeps
// writing the row until the library's call has returned.

#include "galera_cluster.h"
#include "qtprinters.h"
#include "test_db.h"

#include "AppRule.h"
#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YNotificationEntry.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

namespace {

const YDebug::StreamId stream = YDebug::create(QStringLiteral("certification-test"), 0);

struct ConflictCase
{
    const char *what;
    /** The trigger that holds the library's statement on node 1: table and event. */
    const char *table;
    const char *event;
    /** Run on node 2 again and again while the library's call runs: a write to the same row. */
    const char *conflict;
    std::function<void(const YDbConnectionPtr &connection)> call;
    /** 1 when the library's write is in the database, 0 when not. */
    const char *applied;
};

const ConflictCase cases[] = {
    {"a notification counted up", "TNV_NOTIFICATIONS", "UPDATE",
     "UPDATE TNV_NOTIFICATIONS SET NOTIFIED = NOTIFIED + 1 WHERE TYPE = 77",
     [](const YDbConnectionPtr &connection) {
         YNotificationEntry entry(1, stream);
         entry.setType(77);
         entry.update(connection);
     },
     "SELECT REPEATS = 6 FROM TNV_NOTIFICATIONS WHERE TYPE = 77"},
    {"a notification deleted by type", "TNV_NOTIFICATIONS", "DELETE",
     "UPDATE TNV_NOTIFICATIONS SET NOTIFIED = NOTIFIED + 1 WHERE TYPE = 78",
     [](const YDbConnectionPtr &connection) { YNotificationEntry(1, stream).deleteByType(connection, 78, 1); },
     "SELECT COUNT(*) = 0 FROM TNV_NOTIFICATIONS WHERE TYPE = 78"},
    {"an application's rules deleted", "TNV_MONITOR_RULE_CONDITIONS", "DELETE",
     "UPDATE TNV_MONITOR_RULE_CONDITIONS SET RULE_ID = IF(RULE_ID IS NULL, 0, NULL) WHERE TRIGGER_ID = 1",
     [](const YDbConnectionPtr &connection) { AppRule::deleteByAppId(1, connection); },
     "SELECT COUNT(*) = 0 FROM TNV_MONITOR_RULE_CONDITIONS WHERE TRIGGER_ID = 1"},
};

void run(const YDbConnectionPtr &connection, const QString &sql)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(sql);
    query.exec();
}

} // namespace

TEST(ClusterCertificationTest, TheLosingWriteOfTwoNodesIsRetriedOrReportedNeverDropped)
{
    TNV_SKIP_WITHOUT_CLUSTER();
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("whole")}), QString());
    const QString database = QStringLiteral("tnv_test_certification");
    for (const ConflictCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TestDbInitData node1 = GaleraTestCluster::nodeInitData(1, database);
        const TestDbInitData node2 = GaleraTestCluster::nodeInitData(2, database);
        {
            const TestDbInitData server = GaleraTestCluster::nodeInitData(1);
            const YDbConnectionPtr admin = YDb(&server).getTemporaryConnection();
            run(admin, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database));
            run(admin, QStringLiteral("CREATE DATABASE %1").arg(database));
        }
        const YDbConnectionPtr setup = YDb(&node1).getTemporaryConnection();
        applySchema(setup->getDatabase(), QStringLiteral("tnv"));
        for (const char *sql :
             {"INSERT INTO TNV_NOTIFICATIONS (TYPE, SEVERITY, CREATION_TIME, REPEATS, SHOW_AT, NOTIFIED, NODE_ID) "
              "VALUES (77, 1, 0, 5, 0, 0, 1), (78, 1, 0, 0, 0, 0, 1)",
              "INSERT INTO TNV_MONITOR_RULES (RULE_ID, APP_ID) VALUES (1, 1)",
              "INSERT INTO TNV_MONITOR_RULE_TRIGGERS (TRIGGER_ID, RULE_ID) VALUES (1, 1)",
              "INSERT INTO TNV_MONITOR_ACTIONS (ACTION_ID, TRIGGER_ID) VALUES (1, 1)",
              "INSERT INTO TNV_MONITOR_RULE_CONDITIONS (RULE_ID, TRIGGER_ID) VALUES (1, NULL), (NULL, 1)"})
            run(setup, QLatin1String(sql));
        // Fires only where the library writes: node 2 applies its own writes at
        // once. Made by the administrator: with binary logging on, a trigger
        // needs a privilege the test user lacks.
        const TestDbInitData admin = GaleraTestCluster::nodeAdminInitData(1, database);
        run(YDb(&admin).getTemporaryConnection(), QStringLiteral("CREATE TRIGGER hold_on_node1 BEFORE %1 ON %2 FOR EACH ROW "
                                  "SET @held = IF(@@wsrep_node_name = 'node1', SLEEP(3), 0)")
                       .arg(QLatin1String(c.event), QLatin1String(c.table)));

        std::atomic<bool> returned{false};
        QString thrown;
        std::thread library([&] {
            // A connection belongs to the thread that opened it.
            try {
                c.call(YDb(&node1).getTemporaryConnection());
            } catch (const YException &e) {
                thrown = e.message();
            }
            returned = true;
        });
        int conflicts = 0;
        QString otherFailed;
        try {
            const YDbConnectionPtr other = YDb(&node2).getTemporaryConnection();
            // Node 2 applies node 1's tables and rows a moment later: wait for them first.
            run(other, QStringLiteral("SET SESSION wsrep_sync_wait = 1"));
            run(other, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(c.table)));
            // Bounded: the trigger holds each run of the statement for 3 s.
            for (; !returned && conflicts < 300; ++conflicts) {
                run(other, QLatin1String(c.conflict));
                QThread::msleep(100);
            }
        } catch (const YException &e) {
            otherFailed = e.message();
        }
        library.join();
        ASSERT_EQ(otherFailed, QString());
        ASSERT_TRUE(returned);

        const int applied = queryValue(setup->getDatabase(), QLatin1String(c.applied)).toInt();
        std::cout << "cluster: " << c.what << " against " << conflicts << " writes of node 2: "
                  << (thrown.isEmpty() ? "returned" : "threw: " + thrown.toStdString()) << std::endl;
        if (thrown.isEmpty()) {
            EXPECT_EQ(applied, 1) << "the call returned, but its write is not there";
        } else {
            EXPECT_TRUE(thrown.contains(QLatin1String("Deadlock"))) << thrown.toStdString();
            EXPECT_EQ(applied, 0) << "the call threw, but its write is there";
        }
    }
}

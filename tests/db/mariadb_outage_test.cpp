// SPDX-License-Identifier: MIT
// The MariaDB server goes away under running components: it is stopped, writes
// are tried while it is down, and it is started again. Every writer of the
// library, each on a connection it has held since before the outage, either
// lands its row exactly once or says that it failed; nothing is lost in
// silence. The server is one of the test's own: the shared one must never go
// down under the tests that run beside this one.

#include "log_capture.h"
#include "qtprinters.h"
#include "private_mariadb.h"
#include "test_db.h"

#include "QSafeSqlQuery.h"
#include "TNVAuditItem.h"
#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YNotificationEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const YDebug::StreamId stream = YDebug::create(QStringLiteral("outage-test"), YDebug::MaxLevel);

/** One way of the library to write a row, marked so that it can be counted. */
struct Writer
{
    const char *what;
    /** Writes the row of round on connection; throws YException or logs at level 0 when it fails. */
    std::function<void(const YDbConnectionPtr &connection, int round)> write;
    /** SQL counting the rows of round. */
    std::function<QString(int round)> count;
};

QString marker(const char *what, int round)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(what)).arg(round);
}

std::vector<Writer> writers()
{
    const auto markedRows = [](const char *table, const char *column, const char *what) {
        return [=](int round) {
            return QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = '%3'")
                .arg(QLatin1String(table), QLatin1String(column), marker(what, round));
        };
    };
    return {
        {"a prepared statement with bound values",
         [](const YDbConnectionPtr &connection, int round) {
             QSafeSqlQuery query(connection->getDatabase());
             query.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES (:MARKER)"));
             query.bindValue(QStringLiteral(":MARKER"), marker("bound", round));
             query.exec();
         },
         markedRows("K", "MARKER", "bound")},
        {"a plain statement",
         [](const YDbConnectionPtr &connection, int round) {
             QSafeSqlQuery query(connection->getDatabase());
             query.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES ('%1')").arg(marker("plain", round)));
             query.exec(stream, 3);
         },
         markedRows("K", "MARKER", "plain")},
        {"a task",
         [](const YDbConnectionPtr &connection, int round) {
             TNVTaskInserter task(stream);
             task.setNodeId(1);
             task.setExtraData(marker("task", round).toUtf8());
             task.insert(connection, false, 0);
         },
         markedRows("TNV_TASKS", "EXTRA_DATA", "task")},
        {"an audit entry",
         [](const YDbConnectionPtr &connection, int round) {
             TNVAuditItem item(stream);
             item.setKey(marker("audit", round));
             item.save(connection);
         },
         markedRows("TNV_AUDIT", "AUDIT_KEY", "audit")},
        {"an audit progress row",
         [](const YDbConnectionPtr &connection, int round) {
             TNVAuditWriter writer(stream);
             writer.setDbConnection(connection);
             TNVAuditProgress progress;
             progress.setExtraData(marker("progress", round));
             writer.write(progress);
         },
         markedRows("TNV_AUDIT_PROGRESS", "EXTRA_DATA", "progress")},
        {"a notification",
         [](const YDbConnectionPtr &connection, int round) {
             YNotificationEntry entry(1, stream);
             entry.setType(1000 + round);
             entry.setExtraData(marker("notification", round).toUtf8());
             entry.update(connection);
         },
         markedRows("TNV_NOTIFICATIONS", "EXTRA_DATA", "notification")},
    };
}

/** The write's failure in words: its exception, or the level-0 lines it logged; empty when it did not fail. */
QString failureOf(const Writer &writer, const YDbConnectionPtr &connection, int round, const LogCapture &log)
{
    const int errorsBefore = log.lines(stream, 0).size();
    try {
        writer.write(connection, round);
    } catch (const YException &e) {
        return e.message();
    }
    return log.lines(stream, 0).mid(errorsBefore).join(QLatin1Char('\n'));
}

} // namespace

TEST(MariaDbOutageTest, WritesFailLoudlyWhileTheServerIsDownAndLandOnceWhenItIsBack)
{
    PrivateMariaDbServer server;
    ASSERT_TRUE(server.startError().isEmpty()) << server.startError().toStdString();
    const TestDbInitData init = server.initData();
    {
        YDb db(&init);
        const YDbConnectionPtr setup = db.getTemporaryConnection();
        applySchema(setup->getDatabase(), QStringLiteral("tnv"));
        queryValue(setup->getDatabase(),
                   QStringLiteral("CREATE TABLE K (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, MARKER VARCHAR(64))"));
    }
    LogCapture log;
    const std::vector<Writer> all = writers();
    // A connection of its own per writer: each must find out about the outage itself.
    std::vector<YDbConnectionPtr> connections;
    for (const Writer &writer : all) {
        connections.push_back(YDb(&init).getTemporaryConnection());
        EXPECT_EQ(failureOf(writer, connections.back(), 1, log), QString()) << writer.what;
    }

    QString error;
    ASSERT_TRUE(server.down(&error)) << error.toStdString();
    for (size_t i = 0; i < all.size(); ++i) {
        const QString failure = failureOf(all[i], connections[i], 2, log);
        EXPECT_FALSE(failure.isEmpty()) << all[i].what << ": a write to a stopped server did not fail";
        EXPECT_FALSE(failure.contains(init.password)) << all[i].what << ": " << failure.toStdString();
    }
    ASSERT_TRUE(server.up(&error)) << error.toStdString();
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(failureOf(all[i], connections[i], 3, log), QString()) << all[i].what << " after the restart";

    // Stopped and started again between two writes, without a write in between.
    ASSERT_TRUE(server.down(&error)) << error.toStdString();
    ASSERT_TRUE(server.up(&error)) << error.toStdString();
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(failureOf(all[i], connections[i], 4, log), QString()) << all[i].what << " after the second restart";

    YDb db(&init);
    const YDbConnectionPtr check = db.getTemporaryConnection();
    for (const Writer &writer : all) {
        for (const auto &[round, rows] : {std::pair{1, 1}, {2, 0}, {3, 1}, {4, 1}})
            EXPECT_EQ(queryValue(check->getDatabase(), writer.count(round)).toInt(), rows)
                << writer.what << ", round " << round;
    }
}

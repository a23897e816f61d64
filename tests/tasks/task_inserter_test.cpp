// SPDX-License-Identifier: MIT
#include "log_capture.h"
#include "other_connection.h"
#include "scratch_product.h"
#include "sqlitefile.h"
#include "test_db.h"
#include "watchdog.h"

#include "tasks/databasefilewatch_p.h"

#include "TNVTaskInserter.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YorvDbSQliteInfo.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <iostream>

using namespace std::chrono_literals;

namespace {

// Reaches the two steps of an insert, to lock the database between them.
class StepwiseInserter : public TNVTaskInserter
{
public:
    using TNVTaskInserter::doInsert;
    using TNVTaskInserter::doWaitForCompletion;
    using TNVTaskInserter::TNVTaskInserter;
};

class TaskInserterTest : public ::testing::Test
{
protected:
    int taskCount() const { return queryValue(db(), QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS")).toInt(); }
    QSqlDatabase db() const { return connection->getDatabase(); }
    // The daemon's side waits for a lock no longer than this. A count of the
    // wait may hold its read lock just when the daemon commits, so it waits out
    // such a moment (with no wait at all its delete failed then, and a wait
    // without limit waited for that delete for ever); a wait that held its
    // lock across its one-second pauses would still make it fail.
    static constexpr int DaemonBusyTimeoutMs = 500;
    // The daemon's side: removes every task after the delay.
    std::unique_ptr<OtherConnection> consumeTasksAfter(std::chrono::milliseconds delay) const
    {
        return std::make_unique<OtherConnection>(product.initData(DaemonBusyTimeoutMs),
                                                 std::vector<OtherConnection::Step>{
                                                     {delay, QStringLiteral("DELETE FROM TNV_TASKS")}});
    }

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("task-inserter-test"), 5);
    ScratchProduct product;
    YDbConnectionPtr connection = product.connect(5000);
};

TEST_F(TaskInserterTest, InsertWithoutWaitWritesOneRowOfTheFieldsSet)
{
    struct Case
    {
        const char *what;
        bool set;
        int node;
        int task;
        QByteArray data;
    };
    const Case cases[] = {
        {"fields never set", false, -1, 0, QByteArray()},
        {"fields set, data with a zero byte", true, 4, 17, QByteArray("a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QSqlQuery(db()).exec(QStringLiteral("DELETE FROM TNV_TASKS"));
        TNVTaskInserter inserter(stream);
        if (c.set) {
            inserter.setNodeId(c.node);
            inserter.setTaskType(static_cast<tnv::TaskType>(c.task));
            inserter.setExtraData(c.data);
        }
        inserter.insert(connection, false, 5);

        QSqlQuery row(db());
        ASSERT_TRUE(row.exec(QStringLiteral("SELECT NODE_ID, TASK_ID, EXTRA_DATA, TNV_TASKS_SEQUENCE FROM TNV_TASKS")));
        ASSERT_TRUE(row.next());
        EXPECT_EQ(row.value(0).toInt(), c.node);
        EXPECT_EQ(row.value(1).toInt(), c.task);
        EXPECT_EQ(row.value(2).toByteArray(), c.data);
        EXPECT_GT(row.value(3).toInt(), 0);
        EXPECT_FALSE(row.next());
        EXPECT_FALSE(inserter.isTimedOut());
    }
}

TEST_F(TaskInserterTest, EveryInsertWritesANewRowWithTheSameFields)
{
    TNVTaskInserter inserter(stream);
    inserter.setNodeId(2);
    inserter.insert(connection, false, 0);
    TNVTaskInserter copy = inserter;
    copy.insert(connection, false, 0);
    inserter.insert(connection, false, 0);
    EXPECT_EQ(queryValue(db(), QStringLiteral("SELECT COUNT(DISTINCT TNV_TASKS_SEQUENCE) FROM TNV_TASKS "
                                              "WHERE NODE_ID = 2"))
                  .toInt(),
              3);
}

// Copies and assignments take the fields and the last key as they are, and
// from then on each object writes and remembers its own.
TEST_F(TaskInserterTest, ACopyOrAssignedInserterKeepsItsOwnFieldsAndKey)
{
    TNVTaskInserter inserter(stream);
    inserter.setNodeId(2);
    inserter.setExtraData("source");
    inserter.insert(connection, false, 0);
    const int sourceKey = inserter.getSequenceKey();

    TNVTaskInserter copy = inserter;
    TNVTaskInserter assigned(stream);
    assigned = inserter;
    for (TNVTaskInserter *other : {&copy, &assigned}) {
        EXPECT_EQ(other->getNodeId(), 2);
        EXPECT_EQ(other->getExtraData(), QByteArray("source"));
        EXPECT_EQ(other->getSequenceKey(), sourceKey);
        other->setNodeId(3);
        other->setExtraData("other");
        other->insert(connection, false, 0);
        EXPECT_NE(other->getSequenceKey(), sourceKey);
    }
    EXPECT_EQ(inserter.getNodeId(), 2);
    EXPECT_EQ(inserter.getExtraData(), QByteArray("source"));
    EXPECT_EQ(inserter.getSequenceKey(), sourceKey);
    EXPECT_EQ(queryValue(db(), QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS WHERE NODE_ID = 3")).toInt(), 2);
}

TEST_F(TaskInserterTest, TheSequenceKeyNamesTheRowOfTheLastInsert)
{
    const auto newestKey = [this] {
        return queryValue(db(), QStringLiteral("SELECT MAX(TNV_TASKS_SEQUENCE) FROM TNV_TASKS")).toInt();
    };
    TNVTaskInserter inserter(stream);
    EXPECT_EQ(inserter.getSequenceKey(), 0);
    inserter.insert(connection, false, 0);
    const int first = inserter.getSequenceKey();
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, newestKey());

    // Set before the wait: a task that was not consumed in time is still named.
    inserter.insert(connection, true, 1);
    ASSERT_TRUE(inserter.isTimedOut());
    EXPECT_GT(inserter.getSequenceKey(), first);
    EXPECT_EQ(inserter.getSequenceKey(), newestKey());
    EXPECT_EQ(TNVTaskInserter(inserter).getSequenceKey(), inserter.getSequenceKey());

    // An insert that wrote nothing names no row, not the previous one.
    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("DROP TABLE TNV_TASKS")));
    EXPECT_THROW(inserter.insert(product.connect(0), false, 0), YException);
    EXPECT_EQ(inserter.getSequenceKey(), 0);
}

// Time-out N allows N polls with N - 1 one-second pauses between them; a task
// that stays queued is then timed out and stays in the table.
TEST_F(TaskInserterTest, AWaitThatRunsOutPausesOneSecondLessThanItsTimeout)
{
    struct Case
    {
        int timeout;
        qint64 minMs;
        qint64 maxMs;
    };
    const Case cases[] = {{0, 0, 900}, {1, 0, 900}, {2, 1000, 1900}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        TNVTaskInserter inserter(stream);
        QElapsedTimer timer;
        timer.start();
        inserter.insert(connection, true, c.timeout);
        const qint64 elapsed = timer.elapsed();
        EXPECT_TRUE(inserter.isTimedOut());
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LT(elapsed, c.maxMs);
    }
    EXPECT_EQ(taskCount(), 3);
}

// The wait looks again when the database's files change, not only at its
// polls: whoever commits the change, a connection of this process or the
// daemon's process. A change that leaves the task queued (another task
// inserted) does not end the wait.
TEST_F(TaskInserterTest, ChangesToTheDatabaseEndTheWaitOnlyWhenTheTaskIsGone)
{
    struct Case
    {
        const char *what;
        QString sql;
        bool otherProcess;
        bool consumed;
    };
    const QString consume = QStringLiteral("DELETE FROM TNV_TASKS");
    const Case cases[] = {
        {"task deleted by another connection", consume, false, true},
        {"task deleted by another process", consume, true, true},
        {"another task inserted", QStringLiteral("INSERT INTO TNV_TASKS (NODE_ID, TASK_ID) VALUES (9, 9)"), false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QSqlQuery(db()).exec(QStringLiteral("DELETE FROM TNV_TASKS"));
        TNVTaskInserter inserter(stream);
        std::unique_ptr<OtherConnection> daemon;
        QProcess daemonProcess;
        if (c.otherProcess)
            daemonProcess.start(QStringLiteral("sh"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("sleep 0.3 && exec sqlite3 -cmd '.timeout 5000' \"$0\" \"$1\""),
                                 product.dbPath(), c.sql});
        else
            daemon = std::make_unique<OtherConnection>(product.initData(DaemonBusyTimeoutMs),
                                                       std::vector<OtherConnection::Step>{{300ms, c.sql}});
        inserter.insert(connection, true, 3);
        if (c.otherProcess) {
            ASSERT_TRUE(daemonProcess.waitForFinished());
            EXPECT_EQ(daemonProcess.exitCode(), 0) << daemonProcess.readAllStandardError().toStdString();
        } else {
            EXPECT_EQ(daemon->finish(), QString());
        }
        EXPECT_EQ(inserter.isTimedOut(), !c.consumed);
        EXPECT_EQ(queryValue(db(), QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS WHERE NODE_ID = -1")).toInt(),
                  c.consumed ? 0 : 1);
    }
}

// A wait reads the task table at its polls and when the database's own files
// change, at most once per 5 ms: what changes beside the database (the
// console's file, a log) never makes it read.
TEST_F(TaskInserterTest, AWaitReadsTheTableOnlyForChangesOfTheDatabaseItself)
{
    constexpr int Timeout = 3;   // three polls, two seconds
    const QString dbDir = product.dataDir() + QStringLiteral("/db/");
    SqliteFile console(QFile::encodeName(dbDir + QStringLiteral("gui.db")), "DELETE");
    ASSERT_TRUE(console.exec("CREATE TABLE G (X INTEGER)"));
    QFile log(dbDir + QStringLiteral("tnv.db.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    SqliteFile progress(QFile::encodeName(product.dbPath()), "DELETE");
    struct Case
    {
        const char *what;
        std::function<void()> step;
        bool ownFile;
    };
    const Case cases[] = {
        {"the console's database written without pause", [&] { console.exec("INSERT INTO G VALUES (1)"); }, false},
        {"a log beside it written without pause", [&] { log.write("a line of the log\n"); }, false},
        {"the database itself written without pause",
         [&] { progress.exec("INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (NULL, 'n')"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TNVTaskInserter inserter(stream);
        const StatementCounter reads(db(), "select count(*) from TNV_TASKS");
        QElapsedTimer waited;
        {
            const BusyNeighbour neighbour(c.step);
            waited.start();
            inserter.insert(connection, true, Timeout);
            EXPECT_GT(neighbour.steps(), 0);
        }
        EXPECT_TRUE(inserter.isTimedOut());
        if (c.ownFile)
            EXPECT_LE(reads.count(), waited.elapsed() / 5 + Timeout);
        else
            EXPECT_EQ(reads.count(), Timeout);
    }
}

TEST_F(TaskInserterTest, NegativeTimeoutWaitsUntilTheTaskIsConsumed)
{
    TNVTaskInserter inserter(stream);
    const auto daemon = consumeTasksAfter(1500ms);
    QElapsedTimer timer;
    timer.start();
    {
        const Watchdog watchdog(60s, "a task wait without limit, the task consumed after 1.5 s,");
        inserter.insert(connection, true, -1);
    }
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_EQ(daemon->finish(), QString());
    EXPECT_FALSE(inserter.isTimedOut());
    EXPECT_EQ(taskCount(), 0);
}

// The watch of the database's files is a way to look sooner, never the only
// way to look: when inotify refuses an instance or a watch (the user's limits
// reached), or the watch sees nothing of the commit (a file system that
// reports no changes, here a watch on another directory), the wait polls once
// a second, with a limit and without one, and ends when the task is gone.
TEST_F(TaskInserterTest, AWaitWithoutAWatchThatSeesTheCommitPollsOnceASecondAndEnds)
{
    struct Case
    {
        const char *what;
        int (*init)(int);
        int (*addWatch)(int, const char *, uint32_t);
        int timeout;
    };
    static QTemporaryDir elsewhere;
    const auto refusedInstance = [](int) {
        errno = EMFILE;
        return -1;
    };
    const auto refusedWatch = [](int, const char *, uint32_t) {
        errno = ENOSPC;
        return -1;
    };
    const auto blindWatch = [](int fd, const char *, uint32_t mask) {
        return inotify_add_watch(fd, QFile::encodeName(elsewhere.path()).constData(), mask);
    };
    const Case cases[] = {
        {"no inotify instance left, no limit", refusedInstance, inotify_add_watch, -1},
        {"no inotify instance left, time-out 5", refusedInstance, inotify_add_watch, 5},
        {"no inotify watch left, no limit", inotify_init1, refusedWatch, -1},
        {"a watch that sees nothing, no limit", inotify_init1, blindWatch, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TNVPrivate::inotifyCalls.init = c.init;
        TNVPrivate::inotifyCalls.addWatch = c.addWatch;
        TNVTaskInserter inserter(stream);
        const StatementCounter reads(db(), "select count(*) from TNV_TASKS");
        const auto daemon = consumeTasksAfter(1200ms);
        QElapsedTimer waited;
        waited.start();
        {
            const Watchdog watchdog(60s, c.what);
            inserter.insert(connection, true, c.timeout);
        }
        TNVPrivate::inotifyCalls.init = inotify_init1;
        TNVPrivate::inotifyCalls.addWatch = inotify_add_watch;
        EXPECT_EQ(daemon->finish(), QString());
        EXPECT_FALSE(inserter.isTimedOut());
        EXPECT_EQ(taskCount(), 0);
        // Counts at 0, 1 and 2 s; one more when the machine is slow.
        EXPECT_GE(reads.count(), 2);
        EXPECT_LE(reads.count(), 4);
        EXPECT_GE(waited.elapsed(), 1000);
    }
}

TEST_F(TaskInserterTest, TimedOutStaysSetThroughLaterCompletedWaits)
{
    TNVTaskInserter inserter(stream);
    inserter.insert(connection, true, 1);
    ASSERT_TRUE(inserter.isTimedOut());
    const auto daemon = consumeTasksAfter(500ms);
    inserter.insert(connection, true, 5);
    EXPECT_EQ(daemon->finish(), QString());
    EXPECT_TRUE(inserter.isTimedOut());
    EXPECT_TRUE(TNVTaskInserter(inserter).isTimedOut());
}

// A daemon table behind a view: the insert goes through, but SQLite has no
// row id of this statement to report.
TEST_F(TaskInserterTest, WaitingForATaskWhoseKeyTheDriverDoesNotReportThrowsAndKeepsTheRow)
{
    for (const char *sql : {"ALTER TABLE TNV_TASKS RENAME TO TASK_STORE",
                            "CREATE VIEW TNV_TASKS AS SELECT * FROM TASK_STORE",
                            "CREATE TRIGGER TNV_TASKS_INSERT INSTEAD OF INSERT ON TNV_TASKS BEGIN "
                            "INSERT INTO TASK_STORE (NODE_ID, TASK_ID, EXTRA_DATA) "
                            "VALUES (NEW.NODE_ID, NEW.TASK_ID, NEW.EXTRA_DATA); END"})
        ASSERT_TRUE(QSqlQuery(db()).exec(QLatin1String(sql))) << sql;
    const YDbConnectionPtr fresh = product.connect(5000);

    TNVTaskInserter inserter(stream);
    try {
        inserter.insert(fresh, true, 5);
        FAIL() << "no exception";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("no key"))) << e.what();
    }
    EXPECT_FALSE(inserter.isTimedOut());
    EXPECT_EQ(inserter.getSequenceKey(), 0);
    EXPECT_NO_THROW(inserter.insert(fresh, false, 5));
    EXPECT_EQ(queryValue(db(), QStringLiteral("SELECT COUNT(*) FROM TASK_STORE")).toInt(), 2);
}

TEST_F(TaskInserterTest, LockedDatabaseFailsTheInsertAtOnceAndWritesNothing)
{
    LogCapture log;
    OtherConnection locker(product.initData(),
                           {{0ms, QStringLiteral("BEGIN IMMEDIATE")}, {300ms, QStringLiteral("ROLLBACK")}});
    locker.waitForSteps(1);
    TNVTaskInserter inserter(stream);
    try {
        inserter.insert(product.connect(0), false, 0);
        FAIL() << "no exception";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("locked"))) << e.what();
    }
    EXPECT_TRUE(log.lines(stream, 5).isEmpty()) << "the insert was repeated";
    EXPECT_EQ(locker.finish(), QString());
    EXPECT_EQ(taskCount(), 0);
}

// A count that meets another connection's lock waits no longer than the wait
// has left (the connection's own busy time-out, 15 s as on the daemon's
// connections, is cut to it, and comes back afterwards) and is made again
// while time is left. A lock that outlasts the wait ends it as a time-out,
// with a line that names the locked file, not with an exception.
TEST_F(TaskInserterTest, ALockedDatabaseHoldsAWaitNoLongerThanItsTimeout)
{
    struct Case
    {
        const char *what;
        std::chrono::milliseconds held;
        int timeout;
        bool consumed;
    };
    const Case cases[] = {
        {"a lock released within the wait, the task consumed after it", 600ms, 4, true},
        {"a lock that outlasts the wait", 2500ms, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const YDbConnectionPtr patient = product.connect(15000);
        StepwiseInserter inserter(stream);
        const int sequence = inserter.doInsert(patient->getDatabase());
        LogCapture log;
        std::vector<OtherConnection::Step> steps{{0ms, QStringLiteral("BEGIN EXCLUSIVE")},
                                                 {c.held, QStringLiteral("COMMIT")}};
        if (c.consumed)
            steps.push_back({500ms, QStringLiteral("DELETE FROM TNV_TASKS")});
        OtherConnection locker(product.initData(), steps);
        locker.waitForSteps(1);
        QElapsedTimer clock;
        clock.start();
        EXPECT_NO_THROW(inserter.doWaitForCompletion(patient->getDatabase(), c.timeout, sequence));
        // The figure for docs/RELIABILITY.md; the bound itself is the ctest time-out.
        std::cout << "[  waited  ] " << c.what << ": " << clock.elapsed() << " ms, --wait " << c.timeout << "\n";
        EXPECT_EQ(inserter.isTimedOut(), !c.consumed);
        const QStringList lockLines = log.lines(stream, 1);
        if (c.consumed) {
            EXPECT_TRUE(lockLines.isEmpty()) << lockLines.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(lockLines.size(), 1);
            EXPECT_TRUE(lockLines[0].contains(patient->getDatabase().databaseName())) << lockLines[0].toStdString();
            EXPECT_TRUE(lockLines[0].contains(QLatin1String("was locked"))) << lockLines[0].toStdString();
        }
        EXPECT_EQ(queryValue(patient->getDatabase(), QStringLiteral("PRAGMA busy_timeout")).toInt(), 15000);
        EXPECT_EQ(locker.finish(), QString());
    }
}

// Without a deadline nothing is cut: a locked count is made once more 500 ms
// later, and a lock that outlasts that ends the wait with the error.
TEST_F(TaskInserterTest, AWaitWithoutLimitRetriesALockedCountOnceAndThenFails)
{
    const YDbConnectionPtr quick = product.connect(0);
    StepwiseInserter inserter(stream);
    const int sequence = inserter.doInsert(quick->getDatabase());
    LogCapture log;
    OtherConnection locker(product.initData(),
                           {{0ms, QStringLiteral("BEGIN EXCLUSIVE")}, {2000ms, QStringLiteral("COMMIT")}});
    locker.waitForSteps(1);
    try {
        const Watchdog watchdog(60s, "a task wait without limit on a locked database");
        inserter.doWaitForCompletion(quick->getDatabase(), -1, sequence);
        ADD_FAILURE() << "no exception";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("locked"))) << e.what();
    }
    EXPECT_FALSE(inserter.isTimedOut());
    const QStringList retries = log.lines(stream, 5);
    ASSERT_EQ(retries.size(), 1);
    EXPECT_TRUE(retries[0].endsWith(QLatin1String("DB is locked. Performing retry number: 1"))) << retries[0].toStdString();
    EXPECT_EQ(locker.finish(), QString());
    EXPECT_EQ(taskCount(), 1) << "a failed wait leaves the task queued";
}

TEST_F(TaskInserterTest, WithoutAConnectionTheTaskGoesToTheLocalDaemonDatabase)
{
    const QString previous = YorvDbSQliteInfo::defaultDataDir();
    YorvDbSQliteInfo::setDefaultDataDir(product.dataDir());
    TNVTaskInserter inserter(stream);
    inserter.setNodeId(9);
    const auto daemon = consumeTasksAfter(500ms);
    EXPECT_NO_THROW(inserter.insert(true, 5));
    YorvDbSQliteInfo::setDefaultDataDir(previous);
    EXPECT_EQ(daemon->finish(), QString());
    EXPECT_FALSE(inserter.isTimedOut());
}

} // namespace

// SPDX-License-Identifier: MIT
#include "other_connection.h"
#include "server_daemon_tables.h"
#include "test_db.h"

#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

using namespace std::chrono_literals;

namespace {

class TaskInserterOnServerTest : public ServerDaemonTablesTest
{
protected:
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("task-inserter-test"), 5);
};

TEST_F(TaskInserterOnServerTest, InsertWritesTheDefaultsAndTheWaitFindsTheReportedKey)
{
    // No setter is called, so the row gets the inserter's defaults checked below.
    TNVTaskInserter inserter(stream);
    // The wait can only time out (rather than throw for a missing key) when the
    // server reported the key of the row.
    inserter.insert(connection, true, 1);
    // Nothing deletes the row, so the one-poll wait ends as timed out and leaves the row for the
    // query below.
    EXPECT_TRUE(inserter.isTimedOut());

    QSqlQuery row(connection->getDatabase());
    ASSERT_TRUE(row.exec(QStringLiteral("SELECT NODE_ID, TASK_ID, TNV_TASKS_SEQUENCE FROM TNV_TASKS")));
    ASSERT_TRUE(row.next());
    // Node -1 and task 0 are what an inserter writes when its fields were never set.
    EXPECT_EQ(row.value(0).toInt(), -1);
    EXPECT_EQ(row.value(1).toInt(), 0);
    EXPECT_GT(row.value(2).toInt(), 0);
}

TEST_F(TaskInserterOnServerTest, WaitEndsWhenTheDaemonDeletesTheTask)
{
    TNVTaskInserter inserter(stream);
    // Task type 5 matches TASK_ID = 5 in the other connection's DELETE, so exactly this task is
    // removed.
    inserter.setTaskType(static_cast<tnv::TaskType>(5));
    inserter.setExtraData("payload");
    // The delete comes 1.5 s after the other connection starts, well within the five-poll wait
    // begun next.
    OtherConnection daemon(scratch->initData(), {{1500ms, QStringLiteral("DELETE FROM TNV_TASKS WHERE TASK_ID = 5")}});
    inserter.insert(connection, true, 5);
    EXPECT_EQ(daemon.finish(), QString());
    // The row vanished before the wait ran out, so the wait did not time out.
    EXPECT_FALSE(inserter.isTimedOut());
}

} // namespace

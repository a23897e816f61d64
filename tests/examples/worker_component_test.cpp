// SPDX-License-Identifier: MIT
// examples/worker-component as the daemon meets it: a process of its own on a
// real pipe, over a real SQLite file that the test locks.

#include "ipc_test_support.h"
#include "scratch_product.h"

#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace {

class WorkerComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_process.start(QStringLiteral(WORKER_COMPONENT_PATH), {product.dataDir(), pipePath()});
        ASSERT_TRUE(m_process.waitForStarted(5000));
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        ASSERT_TRUE(m_process.readLine().startsWith("serving ")) << m_process.readAllStandardError().toStdString();
        ASSERT_TRUE(daemon.connect(5)) << daemon.getLastErrorString().toStdString();
    }
    void TearDown() override
    {
        daemon.disconnect();
        ::kill(pid_t(m_process.processId()), SIGTERM);
        EXPECT_TRUE(m_process.waitForFinished(30000));
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_process.exitCode(), 0) << m_process.readAllStandardError().toStdString();
    }

    QString pipePath() const { return m_dir.filePath(QStringLiteral("worker.sock")); }

    /** One heartbeat; throws YException when no reply comes within the client's 3 seconds. */
    TNVDaemonStatus heartbeat()
    {
        protocol.sendCommand(&daemon, tnv::COMMAND_STATUS);
        return protocol.readResponse(&daemon);
    }

    /** Asks for the status until it satisfies done, at most about ten seconds; the last status. */
    TNVDaemonStatus heartbeatUntil(const std::function<bool(const TNVDaemonStatus &)> &done)
    {
        TNVDaemonStatus status = heartbeat();
        for (int i = 0; i < 200 && !done(status); ++i) {
            QThread::msleep(50);
            status = heartbeat();
        }
        return status;
    }

    QTemporaryDir m_dir;
    ScratchProduct product;
    QProcess m_process;
    YNamedPipeClient daemon{pipePath().toLocal8Bit()};
    TNVIpcProtocol protocol{testStream()};
};

TEST_F(WorkerComponentTest, HeartbeatIsAnsweredWhileTheWorkWaitsOnALockedDatabase)
{
    // Waits for locks, as the daemon does: the worker writes while this connection looks.
    const YDbConnectionPtr test = product.connect(5000);
    QSqlQuery lock(test->getDatabase());
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

    ASSERT_TRUE(writeRaw(daemon, frame("{\"type\":100,\"task\":7,\"data\":\"rebuild\"}")));
    const TNVDaemonStatus queued = protocol.readResponse(&daemon);
    EXPECT_EQ(queued.customStatusCode, 1);
    EXPECT_EQ(queued.customStatusString, QStringLiteral("queued"));

    // The worker has taken the job and waits on the lock; a handler doing the
    // job itself would keep every status read below failing after 3 s.
    const TNVDaemonStatus working = heartbeatUntil(
        [](const TNVDaemonStatus &s) { return s.customStatusString == QLatin1String("working on task 7"); });
    ASSERT_EQ(working.customStatusString, QStringLiteral("working on task 7"));
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer answered;
        answered.start();
        const TNVDaemonStatus status = heartbeat();
        EXPECT_LT(answered.elapsed(), 1000);
        EXPECT_EQ(status.statusCode, tnv::STATUS_OK);
        EXPECT_EQ(status.customStatusCode, 1);
        EXPECT_EQ(status.customStatusString, QStringLiteral("working on task 7"));
    }
    EXPECT_EQ(queryValue(test->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS")).toInt(), 0);
    ASSERT_TRUE(lock.exec(QStringLiteral("COMMIT")));

    // The daemon's side: consume the task once it is queued.
    int key = 0;
    for (int i = 0; i < 200 && key == 0; ++i) {
        QThread::msleep(50);
        key = queryValue(test->getDatabase(),
                         QStringLiteral("SELECT COALESCE(MAX(TNV_TASKS_SEQUENCE), 0) FROM TNV_TASKS WHERE TASK_ID = 7 "
                                        "AND CAST(EXTRA_DATA AS TEXT) = 'rebuild'"))
                  .toInt();
    }
    ASSERT_GT(key, 0);
    ASSERT_TRUE(QSqlQuery(test->getDatabase()).exec(QStringLiteral("DELETE FROM TNV_TASKS")));

    const TNVDaemonStatus done = heartbeatUntil([](const TNVDaemonStatus &s) { return s.customStatusCode == 0; });
    EXPECT_EQ(done.customStatusString, QStringLiteral("task 7 (key %1) done").arg(key));
    EXPECT_EQ(queryValue(test->getDatabase(),
                         QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'task-7' AND "
                                        "USERNAME = 'example-worker' AND EXTRA_DATA = 'rebuild'"))
                  .toInt(),
              1);
}

} // namespace

// SPDX-License-Identifier: MIT
#include "YException.h"
#include "YThread.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

// run records the thread's name as the kernel sees it, then sleeps in 1 ms steps until release is
// set, so the test decides when run ends; the destructor joins, so a failed assertion never leaves
// the thread running past the object.
class RecordingThread : public YThread
{
public:
    explicit RecordingThread(const QString &name, bool throwInRun = false)
        : YThread(name)
        , m_throw(throwInRun)
    {
    }
    ~RecordingThread() override { join(); }

    // ran and release are atomic because run and the test thread both touch them; systemName is
    // read only after join.
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};
    QByteArray systemName;

protected:
    void run() override
    {
        // The comm file of the calling task, found through its kernel thread id, holds the name
        // the system gave the thread.
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(long(syscall(SYS_gettid))));
        if (comm.open(QIODevice::ReadOnly))
            systemName = comm.readAll().trimmed();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran = true;
        if (m_throw)
            throw YException("boom");
    }

private:
    bool m_throw;
};

} // namespace

TEST(YThreadTest, RunsUnderItsNameAndJoinWaitsForTheEnd)
{
    RecordingThread thread(QStringLiteral("tnv-ipc-server-thread"));
    EXPECT_FALSE(thread.isRunning());
    thread.start();
    EXPECT_TRUE(thread.isRunning());
    thread.release = true;
    thread.join();
    EXPECT_TRUE(thread.ran);
    EXPECT_FALSE(thread.isRunning());
    // The system keeps the first 15 bytes of the name.
    EXPECT_EQ(thread.systemName, QByteArray("tnv-ipc-server-"));
    EXPECT_EQ(thread.getName(), QStringLiteral("tnv-ipc-server-thread"));
}

TEST(YThreadTest, StartingTwiceThrowsAndJoinIsIdempotent)
{
    RecordingThread thread(QStringLiteral("twice"));
    thread.start();
    EXPECT_THROW(thread.start(), YException);
    thread.release = true;
    thread.join();
    thread.join();

    RecordingThread neverStarted(QStringLiteral("idle"));
    neverStarted.join();
}

TEST(YThreadTest, AnExceptionLeavingRunEndsOnlyThatThread)
{
    RecordingThread thread(QStringLiteral("thrower"), true);
    // release is set before start, so run reaches the throw at once.
    thread.release = true;
    thread.start();
    thread.join();
    EXPECT_TRUE(thread.ran);
    EXPECT_FALSE(thread.isRunning());
}

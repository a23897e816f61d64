// SPDX-License-Identifier: MIT
#include "YDebug.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace {
thread_local long t_allocations = 0;
}

// Counts the allocations of the calling thread, so that a test can tell that a
// builder made nothing on the heap.
void *operator new(std::size_t size)
{
    ++t_allocations;
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

struct CapturedLine
{
    YDebug::StreamId stream;
    int level;
    QString line;
};

class YDebugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YDebug::setSink([this](YDebug::StreamId stream, int level, const QString &line) {
            lines.push_back({stream, level, line});
        });
    }
    void TearDown() override { YDebug::setSink({}); }

    std::vector<CapturedLine> lines;
};

// Counts how often a piece of a message was actually formatted.
struct Expensive
{
    int *built;
};
YDebug &operator<<(YDebug &debug, const Expensive &e)
{
    ++*e.built;
    return debug << "expensive";
}

} // namespace

TEST_F(YDebugTest, MessageAboveTheStreamLevelIsNeverBuilt)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("guard-test"), 2);
    int built = 0;
    YDEBUG(stream, 3) << Expensive{&built} << yflush;
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(lines.empty());

    YDEBUG(stream, 2) << Expensive{&built} << yflush;
    EXPECT_EQ(built, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
}

// A host may make a builder without the macro, or keep one: for a level that
// its stream does not log, that must cost no allocation, whatever goes in.
TEST_F(YDebugTest, MessageAboveTheStreamLevelAllocatesNothingHoweverItIsMade)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("allocation-test"), 2);
    const QString peer = QStringLiteral("peer");
    const long before = t_allocations;
    {
        YDebug direct(stream, 3);
        direct << "read from" << peer << 42 << 1.5 << true;
        direct.appendf("%d", 7) << yflush;
        YDebug moved(std::move(direct));
        moved << "after the move" << yflush;
        YDebug::inactive() << "dropped" << yflush;
        YDEBUG(stream, 4) << "skipped" << yflush;
    }
    EXPECT_EQ(t_allocations, before);
    EXPECT_TRUE(lines.empty());

    // The count does see a message that is written.
    YDebug(stream, 2) << "written" << yflush;
    EXPECT_GT(t_allocations, before);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(YDebugTest, LineCarriesLevelStreamThreadAndPiecesSeparatedByBlanks)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("format-test"), 5);
    YDebug::setThreadName(QStringLiteral("worker-7"));
    YDEBUG(stream, 3) << "Lost connection to TNV." << QStringLiteral("peer gone") << 60 << yflush;
    ASSERT_EQ(lines.size(), 1u);
    const QString &line = lines[0].line;
    EXPECT_TRUE(line.contains(QStringLiteral(" L3 format-test [worker-7] Lost connection to TNV. peer gone 60")))
        << line.toStdString();
    // Starts with a timestamp: yyyy-MM-dd HH:mm:ss.zzz
    EXPECT_EQ(line.indexOf(QLatin1Char(' ')), 10);
}

TEST_F(YDebugTest, StreamsAreNamedOnceAndLevelsAreClamped)
{
    const YDebug::StreamId a = YDebug::create(QStringLiteral("same-name"), 1);
    const YDebug::StreamId b = YDebug::create(QStringLiteral("same-name"), 4);
    EXPECT_EQ(a, b);
    EXPECT_EQ(YDebug::streamName(a), QStringLiteral("same-name"));

    YDebug::setDebugLevel(a, 99);
    EXPECT_EQ(YDebug::getDebugLevel(a), YDebug::MaxLevel);
    YDebug::setDebugLevel(a, -7);
    EXPECT_EQ(YDebug::getDebugLevel(a), -1);

    EXPECT_EQ(YDebug::getDebugLevel(-1), -1);
    EXPECT_EQ(YDebug::getDebugLevel(YDebug::MaxStreams), -1);
    EXPECT_GE(YDebug::getDebugLevel(YDebug::STDERR), 0);
}

TEST_F(YDebugTest, InactiveDiscardsAndAppendfFormats)
{
    YDebug::inactive() << "dropped" << 1 << yflush;
    EXPECT_TRUE(lines.empty());

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("appendf-test"), 5);
    YDEBUG(stream, 5).appendf("retry %d of %s", 2, "3") << yflush;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.endsWith(QStringLiteral("retry 2 of 3")));
}

TEST_F(YDebugTest, UnflushedMessageIsWrittenWhenTheBuilderGoes)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("unflushed-test"), 5);
    {
        YDEBUG(stream, 1) << "forgot the manipulator";
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.endsWith(QStringLiteral("forgot the manipulator")));
}

TEST_F(YDebugTest, SetAllLevelsReachesStreamsCreatedLater)
{
    YDebug::setAllDebugLevels(4);
    const YDebug::StreamId later = YDebug::create(QStringLiteral("created-after-set-all"), 0);
    EXPECT_EQ(YDebug::getDebugLevel(later), 4);
    YDebug::setAllDebugLevels(0);
    EXPECT_EQ(YDebug::getDebugLevel(later), 0);
}

namespace {

const YDebug::StreamId SinkStream = YDebug::create(QStringLiteral("sink-contract-test"), 5);

/** Installs a sink for one test and restores standard error after it. */
class SinkContractTest : public ::testing::Test
{
protected:
    void SetUp() override { YDebug::setDebugLevel(SinkStream, 5); }
    void TearDown() override { YDebug::setSink({}); }

    void record(const QString &line)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        received << line;
    }

    std::mutex mutex;
    QStringList received;
};

} // namespace

// A sink that logs, or asks YDebug about the stream it was handed, runs on the
// logging thread: the IPC server thread included. It must never stop it.
TEST_F(SinkContractTest, SinkThatLogsFromInsideSendsThatLineToStandardError)
{
    YDebug::setSink([this](YDebug::StreamId stream, int, const QString &line) {
        record(YDebug::streamName(stream) + QStringLiteral(": ") + line);
        YDEBUG(stream, 0) << "said from inside the sink" << yflush;
    });
    ::testing::internal::CaptureStderr();
    YDEBUG(SinkStream, 1) << "outer line" << yflush;
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].startsWith(QStringLiteral("sink-contract-test: "))) << received[0].toStdString();
    EXPECT_TRUE(received[0].endsWith(QStringLiteral("outer line")));
    EXPECT_NE(err.find("sink-contract-test"), std::string::npos) << err;
    EXPECT_NE(err.find("said from inside the sink"), std::string::npos) << err;

    // Only that line fell back: the next one reaches the sink again.
    YDEBUG(SinkStream, 1) << "second line" << yflush;
    ASSERT_EQ(received.size(), 2);
}

// The sink runs outside every lock of YDebug: one that waits for another
// thread that logs (a host handing lines to a writer thread) goes on.
TEST_F(SinkContractTest, SinkThatWaitsForAnotherLoggingThreadGoesOn)
{
    YDebug::setSink([this](YDebug::StreamId, int, const QString &line) {
        record(line);
        if (line.endsWith(QStringLiteral("first")))
            std::thread([] { YDEBUG(SinkStream, 1) << "from another thread" << yflush; }).join();
    });
    YDEBUG(SinkStream, 1) << "first" << yflush;
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received[1].endsWith(QStringLiteral("from another thread")));
}

// A throwing sink loses its line; neither an explicit flush nor a message
// written when its builder goes (during unwinding, or not) ends the process.
TEST_F(SinkContractTest, SinkThatThrowsLosesTheLineNotTheProcess)
{
    int calls = 0;
    YDebug::setSink([&calls](YDebug::StreamId, int, const QString &line) {
        ++calls;
        if (line.contains(QStringLiteral("throw")))
            throw std::runtime_error("sink failed");
    });
    YDEBUG(SinkStream, 1) << "throw on flush" << yflush;
    {
        YDEBUG(SinkStream, 1) << "throw when the builder goes";
    }
    try {
        YDebug builder(SinkStream, 1);
        builder << "throw while unwinding";
        throw std::logic_error("the host's own error");
    } catch (const std::logic_error &) {
    }
    EXPECT_EQ(calls, 3);
    YDEBUG(SinkStream, 1) << "fine" << yflush;
    EXPECT_EQ(calls, 4);
}

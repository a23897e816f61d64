// SPDX-License-Identifier: MIT
// The silence rule takes a minute to show; this test is labelled slow.

#include "ipc_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <thread>

TEST(SilentDaemonTest, AnyFrameResetsTheCountAndTheSixtyFirstSilentSecondDropsTheDaemon)
{
    LogCapture log;
    ScratchPipe scratch;
    TestComponent component;
    component.startServer(scratch.path());
    YNamedPipeClient daemon(scratch.path());
    ASSERT_TRUE(daemon.connect(5));
    const auto quietFor = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };

    // 40 + 40 seconds: longer than the limit in all, shorter between frames,
    // and the frame in between is not even JSON.
    quietFor(40);
    ASSERT_TRUE(writeRaw(daemon, frame("not JSON")));
    quietFor(40);
    ASSERT_TRUE(writeRaw(daemon, frame("{\"type\":0}")));
    ASSERT_TRUE(readRawFrame(daemon));
    EXPECT_FALSE(log.hasLine(3, QStringLiteral("Closing connection to TNV")));

    QElapsedTimer silence;
    silence.start();
    EXPECT_TRUE(peerCloses(daemon, 90 * 1000));
    // 61 waits of one second: the 61st ends it.
    EXPECT_GE(silence.elapsed(), 60 * 1000);
    EXPECT_TRUE(log.hasLine(3, QStringLiteral("Did not receive heartbeat request from TNV in the last 60 seconds. "
                                              "Closing connection")));
    EXPECT_TRUE(log.hasLine(3, QStringLiteral("Closing connection to TNV")));

    YNamedPipeClient next(scratch.path());
    ASSERT_TRUE(next.connect(5));
    ASSERT_TRUE(writeRaw(next, frame("{\"type\":0}")));
    EXPECT_TRUE(readRawFrame(next));
}

// SPDX-License-Identifier: MIT
// Who may connect: a peer of another user is turned away even when the
// socket file's mode would let it in.

#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pipetest;

TEST(PipePeerTest, PeerOfAnotherUserIsClosedLoggedAndTheWaitGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";

    ScratchDirectory scratch;
    const QByteArray path = scratch.file("peer.sock");
    // Open the way to the socket on purpose: the peer check must hold on its own.
    ASSERT_EQ(::chmod(scratch.path().constData(), 0755), 0);
    LogCapture log;
    YNamedPipeConnectionsServer server(path);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);

    StrangerPeer stranger(path);
    // Once the stranger is queued, a peer of our own user queues behind it.
    const bool strangerQueued = stranger.waitUntilConnected();
    YNamedPipeClient friendly(path);
    EXPECT_TRUE(friendly.connect(5));

    // One wait turns the stranger away and hands out the friendly peer.
    std::unique_ptr<YNamedPipe> accepted = server.waitForNewConnection(10000);
    ASSERT_NE(accepted, nullptr);
    qint64 written = 0;
    ASSERT_TRUE(friendly.write("hi", written, 5000));
    QByteArray greeting;
    EXPECT_TRUE(accepted->readMsg(greeting, 2, 5000));
    EXPECT_EQ(greeting, QByteArray("hi"));

    EXPECT_EQ(stranger.outcome(), StrangerPeer::SawConnectionClosed);
    EXPECT_TRUE(strangerQueued);

    const std::vector<LogCapture::Line> lines = log.all();
    ASSERT_EQ(lines.size(), 1u) << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.front().level, 0);
    EXPECT_TRUE(lines.front().text.contains(QStringLiteral("Refused a connection on %1 from uid 65534")
                                                .arg(QString::fromLocal8Bit(path))))
        << lines.front().text.toStdString();
    EXPECT_TRUE(server.getLastErrorString().contains(QStringLiteral("uid 65534")));
}

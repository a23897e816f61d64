// SPDX-License-Identifier: MIT
// Reading, writing and connecting on a real Unix-domain socket.

#include "pipe_test_support.h"

#include "YException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>

using namespace pipetest;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed whole milliseconds on the monotonic clock, truncated toward zero; the connect tests use
// it as an upper bound and the server wait test as a lower bound.
qint64 millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Elapsed whole microseconds, truncated, so a wait of timeoutMs passes a lower-bound check only
// once timeoutMs * 1000 full microseconds have gone by.
qint64 microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Fills the array with bytes that vary with their position, so a misplaced or reordered chunk
// shows as a mismatch; the i / 251 term means two offsets 256 apart still differ, e.g. i = 0 gives
// 0 but i = 256 gives char(7937).
QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 31 + i / 251);
    return bytes;
}

// Success needs both a true result and a byte count equal to the whole size; written starts at -1,
// so a write that never sets it cannot match.
bool writeAll(YNamedPipe &pipe, const QByteArray &data)
{
    qint64 written = -1;
    return pipe.write(data, written, 5000) && written == data.size();
}

} // namespace

// Members are built in declaration order, and each needs the one before it: path names a file in
// scratch, and pipes connects on path. The client and accepted references point into pipes, so
// each test gets a fresh connected pair.
class PipeIoTest : public ::testing::Test
{
protected:
    // Stops the test before its body when the pair did not connect, and prints the client's last
    // error.
    void SetUp() override { ASSERT_TRUE(pipes.isReady()) << pipes.client->getLastErrorString().toStdString(); }

    // Puts the socket path, decoded with the local 8-bit encoding, in place of %1, so tests can
    // compare whole error strings.
    QString expectedError(const char *text) const
    {
        return QString::fromLatin1(text).arg(QString::fromLocal8Bit(path));
    }

    ScratchDirectory scratch;
    const QByteArray path = scratch.file("io.sock");
    ConnectedPipes pipes{path};
    YNamedPipeClient &client = *pipes.client;
    YNamedPipe &accepted = *pipes.accepted;
};

// A 1 MiB message is sent as ten chunks of 100000 bytes and one of 48576, so readMsg must gather
// several arrivals into one message.
TEST_F(PipeIoTest, ReadMsgGathersAMessageThatArrivesInPieces)
{
    EXPECT_EQ(accepted.getPipePath(), path);
    const QByteArray message = patterned(1 << 20);
    bool writerOk = true;
    // The writer runs on its own thread because a 1 MiB write can block until the reader drains
    // the socket; writeAll comes before && so every chunk is still sent after a failure.
    std::thread writer([&] {
        for (int offset = 0; offset < message.size(); offset += 100000)
            writerOk = writeAll(client, message.mid(offset, 100000)) && writerOk;
    });
    QByteArray buffer("kept");
    // readMsg appends to what buffer already holds; the expected result is "kept" followed by the
    // message.
    const bool ok = accepted.readMsg(buffer, message.size(), 10000);
    writer.join();

    EXPECT_TRUE(ok) << accepted.getLastErrorString().toStdString();
    EXPECT_TRUE(writerOk);
    EXPECT_EQ(buffer, "kept" + message);
    EXPECT_TRUE(accepted.getLastErrorString().isEmpty());
}

// A time-out is not a lost connection: the 3 bytes that did arrive stay in the buffer, and the
// pipe stays usable.
TEST_F(PipeIoTest, ReadMsgThatTimesOutKeepsThePartAndTheConnection)
{
    ASSERT_TRUE(writeAll(client, "abc"));
    QByteArray buffer;
    EXPECT_FALSE(accepted.readMsg(buffer, 8, 300));
    EXPECT_EQ(buffer, QByteArray("abc"));
    EXPECT_FALSE(accepted.isLostConnection());
    EXPECT_TRUE(accepted.isConnected());
    EXPECT_EQ(accepted.getLastErrorString(),
              expectedError("read from %1: timed out after 300 ms (3 of 8 bytes received)"));

    // The length counts only the bytes to add, not the buffer's total: 5 more on top of "abc"
    // gives 8 bytes.
    ASSERT_TRUE(writeAll(client, "defgh"));
    EXPECT_TRUE(accepted.readMsg(buffer, 5, 5000));
    EXPECT_EQ(buffer, QByteArray("abcdefgh"));
}

// When the peer leaves partway through a message, the read fails and the pipe is marked lost and
// no longer connected, with the partial bytes kept.
TEST_F(PipeIoTest, ReadMsgReportsAPeerThatLeavesMidMessageAsLost)
{
    ASSERT_TRUE(writeAll(client, "abc"));
    client.disconnect();
    QByteArray buffer;
    // The long time-out is never reached: the end of the stream ends the wait.
    EXPECT_FALSE(accepted.readMsg(buffer, 8, 30000));
    EXPECT_EQ(buffer, QByteArray("abc"));
    EXPECT_TRUE(accepted.isLostConnection());
    EXPECT_FALSE(accepted.isConnected());
    EXPECT_EQ(accepted.getLastErrorString(),
              expectedError("read from %1: connection closed by the peer (3 of 8 bytes received)"));
}

// Small reads take more than they ask for, so that a frame's body needs no
// system call of its own; what they took is handed out later, in order, also
// after the peer has gone.
TEST_F(PipeIoTest, BytesReadAheadComeOutInOrderWhateverTheReadSizes)
{
    // The sizes add up to exactly 20000 (4 + 1 + 60 + 4000 + 100 + 15835). The client leaves
    // before any read, so every read after the first is served from data already received.
    const QByteArray message = patterned(20000);
    ASSERT_TRUE(writeAll(client, message));
    client.disconnect();
    QByteArray received;
    for (const qint64 size : {4, 1, 60, 4000, 100, 15835}) {
        ASSERT_TRUE(accepted.readMsg(received, size, 5000)) << size;
        EXPECT_EQ(received, message.left(received.size())) << size;
    }
    EXPECT_EQ(received, message);
    char rest[8];
    // Once every byte has been handed out, the closed stream shows as -1.
    EXPECT_EQ(accepted.read(rest, sizeof rest, 5000), -1);
    EXPECT_TRUE(accepted.isLostConnection());
}

// Asks for 2^40 bytes while only 10 arrive; the capacity check shows that the buffer grows with
// the data that arrives and is not sized from the requested length.
TEST_F(PipeIoTest, HugeLengthWithFewBytesAllocatesOnlyWhatArrives)
{
    ASSERT_TRUE(writeAll(client, "0123456789"));
    QByteArray buffer;
    EXPECT_FALSE(accepted.readMsg(buffer, qint64(1) << 40, 200));
    EXPECT_EQ(buffer, QByteArray("0123456789"));
    EXPECT_LT(buffer.capacity(), 1 << 20);
    EXPECT_FALSE(accepted.isLostConnection());
}

// read returns as many bytes as are there (5 of the 100 asked), 0 when nothing comes before the
// time-out, and -1 only after the peer has closed.
TEST_F(PipeIoTest, ReadGivesWhatIsThereZeroOnTimeOutAndMinusOneAtTheEnd)
{
    char buffer[100];
    ASSERT_TRUE(writeAll(client, "hello"));
    EXPECT_EQ(accepted.read(buffer, sizeof buffer, 5000), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));
    EXPECT_EQ(accepted.read(buffer, sizeof buffer, 100), 0);
    EXPECT_FALSE(accepted.isLostConnection());
    client.disconnect();
    EXPECT_EQ(accepted.read(buffer, sizeof buffer, 5000), -1);
    EXPECT_TRUE(accepted.isLostConnection());
}

// The time left of a wait is rounded up: rounded down, a wait with less than
// a millisecond to go would poll without waiting and time out early.
TEST_F(PipeIoTest, WaitsThatTimeOutLastTheirWholeTimeOut)
{
    // Each time-out is checked on three waits: read, readMsg and the server's accept wait; e.g.
    // timeoutMs = 5 needs at least 5000 µs on each.
    char buffer[8];
    for (const int timeoutMs : {1, 2, 5, 20}) {
        SCOPED_TRACE(timeoutMs);
        const qint64 timeoutUs = timeoutMs * 1000;

        Clock::time_point start = Clock::now();
        EXPECT_EQ(accepted.read(buffer, sizeof buffer, timeoutMs), 0);
        EXPECT_GE(microsecondsSince(start), timeoutUs);

        QByteArray received;
        start = Clock::now();
        EXPECT_FALSE(accepted.readMsg(received, sizeof buffer, timeoutMs));
        EXPECT_GE(microsecondsSince(start), timeoutUs);

        start = Clock::now();
        EXPECT_EQ(pipes.server->waitForNewConnection(timeoutMs), nullptr);
        EXPECT_GE(microsecondsSince(start), timeoutUs);
    }
    // None of the timed-out waits may drop the connection.
    EXPECT_TRUE(accepted.isConnected());
}

TEST_F(PipeIoTest, WriteToAVanishedPeerFailsWithoutRaisingSigpipe)
{
    // With the default action a SIGPIPE would end this process.
    std::signal(SIGPIPE, SIG_DFL);
    // Destroying the accepted end closes the server side, so the client writes to a peer that is
    // gone.
    pipes.accepted.reset();
    const QByteArray data(1 << 20, 'x');
    // A second attempt checks that writing again after the loss fails the same way, and still
    // raises no signal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        qint64 written = -1;
        EXPECT_FALSE(client.write(data, written, 1000));
        EXPECT_LT(written, data.size());
        EXPECT_TRUE(client.isLostConnection());
        const QString error = client.getLastErrorString();
        EXPECT_TRUE(error.startsWith(expectedError("write to %1: "))) << error.toStdString();
        // The check accepts either error text, since the failing write may report a broken pipe or
        // a reset connection.
        EXPECT_TRUE(error.contains(QStringLiteral("Broken pipe")) || error.contains(QStringLiteral("reset")))
            << error.toStdString();
    }
}

TEST_F(PipeIoTest, WriteThatTimesOutReportsExactlyWhatWasWritten)
{
    // 64 MiB with nothing reading on the other end cannot all fit in the socket, so the write
    // stops at its 300 ms time-out after a partial write.
    const QByteArray data(64 << 20, 'y');
    qint64 written = -1;
    EXPECT_FALSE(client.write(data, written, 300));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, data.size());
    EXPECT_FALSE(client.isLostConnection());
    EXPECT_EQ(client.getLastErrorString(), expectedError("write to %1: timed out after 300 ms (%2 of %3 bytes written)")
                                               .arg(written)
                                               .arg(data.size()));

    QByteArray received;
    // The reader gets exactly the reported count, and the read of 1 more byte that then times out
    // shows nothing beyond that count was sent.
    EXPECT_TRUE(accepted.readMsg(received, written, 5000));
    EXPECT_EQ(received, data.left(written));
    char extra;
    EXPECT_EQ(accepted.read(&extra, 1, 100), 0);
}

TEST_F(PipeIoTest, EverythingFailsCleanlyAfterDisconnect)
{
    // Calling disconnect a second time must be harmless.
    client.disconnect();
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    char buffer[4];
    EXPECT_EQ(client.read(buffer, sizeof buffer, 100), -1);
    QByteArray message;
    EXPECT_FALSE(client.readMsg(message, 4, 100));
    qint64 written = -1;
    EXPECT_FALSE(client.write("data", written, 100));
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(client.isLostConnection());
    // The error text is the one left by the last failed call, here the write.
    EXPECT_EQ(client.getLastErrorString(), expectedError("write to %1: not connected"));
}

TEST_F(PipeIoTest, IdleWaitsSleepInsteadOfSpinning)
{
    // An idle wait should cost about one wake-up and next to no processor
    // time; a loop shows as hundreds of wake-ups or as the whole second.
    const std::function<void()> waits[] = {
        [&] {
            QByteArray buffer;
            EXPECT_FALSE(accepted.readMsg(buffer, 4, 1000));
        },
        [&] { EXPECT_EQ(pipes.server->waitForNewConnection(1000), nullptr); },
    };
    for (const auto &wait : waits) {
        // The switch count and the processor time are measured around each wait: at most 5
        // wake-ups and under 200 ms of CPU for a 1 s wait.
        const long switches = voluntaryContextSwitches();
        const qint64 cpu = threadCpuMilliseconds();
        wait();
        EXPECT_LE(voluntaryContextSwitches() - switches, 5);
        EXPECT_LT(threadCpuMilliseconds() - cpu, 200);
    }
}

// Unlike PipeIoTest, this fixture sets up no connection; each test builds its own server or
// clients on path.
class PipeConnectTest : public ::testing::Test
{
protected:
    ScratchDirectory scratch;
    const QByteArray path = scratch.file("connect.sock");
};

TEST_F(PipeConnectTest, ConnectingToNothingFailsAtOnce)
{
    const QByteArray stale = scratch.file("stale.sock");
    // The stale socket is a socket file with no listener behind it, so connecting is refused
    // instead of finding no file.
    ASSERT_TRUE(leaveStaleSocket(stale));
    const struct
    {
        QByteArray path;
        const char *reason;
    } cases[] = {
        {scratch.file("missing.sock"), "No such file or directory"},
        {stale, "Connection refused"},
    };
    for (const auto &c : cases) {
        YNamedPipeClient client(c.path);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(client.connect(5));
        // Not a speed check: only that it did not sit out its 5 seconds.
        EXPECT_LT(millisecondsSince(start), 4000);
        EXPECT_FALSE(client.isConnected());
        // The error has the form "connect to <path>: <system reason>".
        EXPECT_EQ(client.getLastErrorString(),
                  QStringLiteral("connect to %1: %2").arg(QString::fromLocal8Bit(c.path), QLatin1String(c.reason)));
    }
}

TEST_F(PipeConnectTest, ConnectWaitsWhileTheServerIsBusy)
{
    YNamedPipeConnectionsServer server(path);
    std::vector<std::unique_ptr<YNamedPipeClient>> queued;
    QString busy;
    // Connects without waiting until the server's queue is full and a connect fails; the loop
    // stops after 1000 clients so it cannot run forever, and the assertion below then fails.
    while (busy.isEmpty() && queued.size() < 1000) {
        auto client = std::make_unique<YNamedPipeClient>(path);
        if (client->connect(0))
            queued.push_back(std::move(client));
        else
            busy = client->getLastErrorString();
    }
    ASSERT_EQ(busy, QStringLiteral("connect to %1: Resource temporarily unavailable").arg(QString::fromLocal8Bit(path)));

    std::unique_ptr<YNamedPipe> taken;
    // The server accepts one queued client only after 300 ms, so a slot frees up while
    // late.connect is already waiting.
    std::thread server_thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taken = server.waitForNewConnection(5000);
    });
    YNamedPipeClient late(path);
    EXPECT_TRUE(late.connect(5)) << late.getLastErrorString().toStdString();
    server_thread.join();
    EXPECT_NE(taken, nullptr);
}

TEST_F(PipeConnectTest, WaitForNewConnectionReturnsNullAfterItsTimeOut)
{
    YNamedPipeConnectionsServer server(path);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(server.waitForNewConnection(300), nullptr);
    // A wait with no client returns null after its time-out and leaves no error, since a time-out
    // is not a failure.
    EXPECT_GE(millisecondsSince(start), 290);
    EXPECT_TRUE(server.getLastErrorString().isEmpty());
}

TEST_F(PipeConnectTest, EveryDescriptorIsCloseOnExec)
{
    // Descriptors that are new after the pair is set up belong to the pipes; FD_CLOEXEC on each
    // keeps them out of any program started with exec.
    const std::set<int> before = openDescriptors();
    ConnectedPipes pipes(path);
    ASSERT_TRUE(pipes.isReady());
    const std::set<int> after = openDescriptors();
    std::vector<int> added;
    for (int fd : after) {
        if (!before.count(fd))
            added.push_back(fd);
    }
    // The listener, the client's end and the server's end.
    EXPECT_GE(added.size(), 3u);
    for (int fd : added)
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

TEST_F(PipeConnectTest, DescriptorsComeBackAfterManyConnectionsAndFailures)
{
    // Each round opens and closes a working connection, a failed connect and a failed second
    // server; the count afterwards must match the starting one.
    const size_t before = openDescriptors().size();
    {
        YNamedPipeConnectionsServer server(path);
        for (int i = 0; i < 100; ++i) {
            YNamedPipeClient client(path);
            ASSERT_TRUE(client.connect(5));
            std::unique_ptr<YNamedPipe> accepted = server.waitForNewConnection(5000);
            ASSERT_NE(accepted, nullptr);
            ASSERT_TRUE(writeAll(client, "ping"));
            QByteArray request;
            ASSERT_TRUE(accepted->readMsg(request, 4, 5000));
            ASSERT_TRUE(writeAll(*accepted, "pong"));
            QByteArray reply;
            ASSERT_TRUE(client.readMsg(reply, 4, 5000));
            EXPECT_EQ(reply, QByteArray("pong"));
            accepted->disconnect();
            client.disconnect();

            YNamedPipeClient nowhere(scratch.file("missing.sock"));
            EXPECT_FALSE(nowhere.connect(0));
            // Creating a second server on a path already in use must throw.
            EXPECT_THROW(YNamedPipeConnectionsServer second(path), YException);
            // The second server's probe arrives as a connection; let it go.
            server.waitForNewConnection(0);
        }
    }
    EXPECT_EQ(openDescriptors().size(), before);
}

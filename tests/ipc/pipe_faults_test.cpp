// SPDX-License-Identifier: MIT
// The pipe when the system says no, as a component and a client meet it: the
// served component logs what failed and goes on serving, a client's call
// throws the documented text, and no descriptor is left behind.

#include "ipc_test_support.h"

#include "YException.h"
#include "peer_support.h"
#include "pipe_faults.h"
#include "qtprinters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>

using Call = PipeFault::Call;
using On = PipeFault::On;

namespace {

// The body of the daemon's status request, framed and sent raw with frame() and writeRaw.
const QByteArray StatusRequest = "{\"type\":0}";
// TestComponent's reply when its status was never set, as ServedComponent leaves it;
// readRawFrame's body is compared with it byte for byte.
const QByteArray DefaultStatusReply = "{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}";

QString logOf(const ServedComponent &served)
{
    // Every captured line, joined, so that a failed expectation prints the whole log.
    return served.log.texts().join(QLatin1Char('\n'));
}

/** pattern with the pipe's path for %1 and, where it names one, the frame's size for %2. */
QString filledIn(const QString &pattern, const QByteArray &path, qsizetype frameSize)
{
    const QString message = pattern.arg(QString::fromLocal8Bit(path));
    // The second arg() is applied only where %2 is left, so patterns without a size stay as they
    // are and callers may pass 0.
    return message.contains(QLatin1String("%2")) ? message.arg(frameSize) : message;
}

/** A new daemon connection gets its heartbeat answered. */
void expectServesANewDaemon(ServedComponent &served)
{
    const auto daemon = served.connectDaemon();
    // Sent and read raw, so both the framing and the exact reply text are checked.
    ASSERT_TRUE(writeRaw(*daemon, frame(StatusRequest)));
    EXPECT_EQ(readRawFrame(*daemon), DefaultStatusReply) << logOf(served).toStdString();
}

} // namespace

TEST(ServerFaultTest, ListeningSocketThatFailsIsLoggedAndTheWaitingDaemonIsServedAfter)
{
    const struct
    {
        const char *what;
        Call call;
        int error;
        int failures;
        bool daemonWaitsFirst;
        const char *message;
    } cases[] = {
        {"accept: no descriptor left", Call::Accept, EMFILE, 2, true, "accept on %1: Too many open files"},
        {"the wait for peers fails", Call::Poll, ENOMEM, 2, false, "wait for peers on %1: Cannot allocate memory"},
        {"the peer's identity cannot be read", Call::PeerCredentials, EINVAL, 1, true,
         "Refused a connection on %1 from a peer of unknown identity (Invalid argument)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the component exists, so anything its sockets, threads or the fault leave
        // open shows in the comparison once it is destroyed.
        const std::set<int> descriptorsBefore = openDescriptors();
        {
            ServedComponent served;
            const QString message = QString::fromLatin1(c.message).arg(QString::fromLocal8Bit(served.scratch.path()));
            std::unique_ptr<YNamedPipeClient> daemon;
            {
                // The fault hits any socket c.failures times, then lets calls through; it is
                // lifted when this scope ends.
                const PipeFault fault(c.call, c.error, On::AnySocket, PipeFault::Plan().times(c.failures));
                // For accept and peer credentials a peer must be queued before the listener
                // reaches the failing call; the poll case fails while nobody waits.
                if (c.daemonWaitsFirst)
                    daemon = served.connectDaemon();
                // Waiting inside the scope makes sure every planned failure happened before the
                // fault is lifted.
                ASSERT_TRUE(fault.waitForHits(c.failures)) << logOf(served).toStdString();
            }
            // One level-0 line per failure, so two failed accepts give two lines.
            EXPECT_EQ(served.log.lines(testStream(), 0).filter(message).size(), c.failures) << logOf(served).toStdString();
            // A refused peer is closed unanswered; one that waited in the queue is served.
            if (c.call == Call::PeerCredentials) {
                // Every peer-credentials case connects the daemon first, so daemon is set here.
                EXPECT_TRUE(peerCloses(*daemon));
            } else if (daemon) {
                ASSERT_TRUE(writeRaw(*daemon, frame(StatusRequest)));
                EXPECT_EQ(readRawFrame(*daemon), DefaultStatusReply);
            }
            // The first daemon is closed before a fresh one proves the listener still serves.
            daemon.reset();
            expectServesANewDaemon(served);
        }
        // Compared after the closing brace, once the component and its sockets are destroyed.
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}

TEST(ServerFaultTest, AConnectionThatFailsEndsWithItsLogLineAndTheNextIsServed)
{
    // The whole reply frame: four header bytes plus the body, the %2 of the send failures.
    const qsizetype replySize = frame(DefaultStatusReply).size();
    const struct
    {
        const char *what;
        Call call;
        int error;
        // Bytes the fault lets through before the call fails; with 6 the four header bytes pass
        // and the log says 6 of the whole frame.
        qint64 bytesFirst;
        // The level the failure is logged at: 3 for a lost read, 0 for a failed reply.
        int level;
        QString message;
    } cases[] = {
        {"the daemon resets the connection", Call::Recv, ECONNRESET, 0, 3,
         QStringLiteral("Lost connection to TNV. read from %1: Connection reset by peer (0 of 4 bytes received)")},
        {"a read fails otherwise", Call::Recv, EIO, 0, 3,
         QStringLiteral("Lost connection to TNV. read from %1: Input/output error (0 of 4 bytes received)")},
        {"the wait for data fails", Call::Poll, ENOMEM, 0, 3,
         QStringLiteral("Lost connection to TNV. read from %1: Cannot allocate memory (0 of 4 bytes received)")},
        {"the daemon left before the reply", Call::Send, EPIPE, 0, 0,
         QStringLiteral("JSON parse error: Failed to send reply header to TNV: write to %1: Broken pipe (0 of %2 "
                        "bytes written)")},
        {"the daemon left during the reply", Call::Send, EPIPE, 6, 0,
         QStringLiteral("JSON parse error: Failed to send reply to TNV: write to %1: Broken pipe (6 of %2 bytes "
                        "written)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<int> descriptorsBefore = openDescriptors();
        {
            ServedComponent served;
            const QString message = filledIn(c.message, served.scratch.path(), replySize);
            {
                // Only the component's accepted end fails, once, after bytesFirst bytes.
                const PipeFault fault(c.call, c.error, On::AcceptedConnection,
                                      PipeFault::Plan().times(1).afterBytes(c.bytesFirst));
                const auto daemon = served.connectDaemon();
                // A read fails before anything arrives, the reply once the request has;
                // the write of a request that finds the connection ended fails, unseen.
                if (c.call != Call::Send)
                    EXPECT_TRUE(fault.waitForHits(1));
                // The result is not checked: for read faults the connection may already be ended
                // when the request is written.
                writeRaw(*daemon, frame(StatusRequest));
                EXPECT_TRUE(served.log.waitForLine(c.level, message)) << logOf(served).toStdString();
                EXPECT_TRUE(served.log.waitForLine(3, QStringLiteral("Closing connection to TNV")));
                EXPECT_TRUE(peerCloses(*daemon));
            }
            // Exactly one line: the failure is not logged twice while the connection is closed.
            EXPECT_EQ(served.log.lines(testStream(), c.level).filter(message).size(), 1);
            expectServesANewDaemon(served);
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}

// A signal that lands in a system call is no failure: the call is made again
// and neither side notices.
TEST(ServerFaultTest, CallsInterruptedByASignalAreMadeAgainUnseen)
{
    const struct
    {
        const char *what;
        Call call;
        On on;
    } cases[] = {
        {"accept", Call::Accept, On::ListeningSocket},
        {"the wait for peers", Call::Poll, On::ListeningSocket},
        {"a read", Call::Recv, On::AcceptedConnection},
        {"a wait for data", Call::Poll, On::AcceptedConnection},
        {"the reply", Call::Send, On::AcceptedConnection},
        {"the request", Call::Send, On::ClientConnection},
        {"the client's read", Call::Recv, On::ClientConnection},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServedComponent served;
        // EINTR once on the chosen end; the round trip below must still succeed as if nothing
        // happened.
        const PipeFault fault(c.call, EINTR, c.on, PipeFault::Plan().times(1));
        // The wait for peers is interrupted only while nobody is waiting to be taken.
        if (c.call == Call::Poll && c.on == On::ListeningSocket)
            ASSERT_TRUE(fault.waitForHits(1));
        TNVIpcProtocol protocol(testStream());
        ASSERT_TRUE(protocol.connect(QString::fromLocal8Bit(served.scratch.path())));
        protocol.sendCommand(tnv::COMMAND_STATUS);
        EXPECT_EQ(protocol.readResponse().statusCode, tnv::STATUS_OK);
        // The server may wait for the next request only after this answer.
        EXPECT_TRUE(fault.waitForHits(1));
        // No level-0 line at all: the interrupted call left no error behind.
        EXPECT_TRUE(served.log.lines(testStream(), 0).isEmpty()) << logOf(served).toStdString();
        EXPECT_FALSE(served.log.hasLine(3, QStringLiteral("Lost connection"))) << logOf(served).toStdString();
    }
}

namespace {

/** A component whose status is asked for only once the test lets it go on. */
class HeldStatusComponent : public TestComponent
{
public:
    // Stops the server before this class's promises and once flag are destroyed, since a server
    // thread uses them in getDaemonStatus.
    ~HeldStatusComponent() override { stopServer(); }

    TNVDaemonStatus getDaemonStatus() override
    {
        // Only the first request is held.
        std::call_once(once, [this] {
            asked.set_value();
            answer.get_future().wait();
        });
        return TestComponent::getDaemonStatus();
    }

    std::once_flag once;
    std::promise<void> asked;
    std::promise<void> answer;
};

} // namespace

// No stand-in here: the daemon really is gone when the reply is written.
TEST(ServerFaultTest, DaemonThatHangsUpAfterAskingMakesTheReplyFailAndTheNextIsServed)
{
    // Built before the component so that nothing it logs is missed.
    LogCapture log;
    ScratchPipe scratch;
    HeldStatusComponent component;
    component.startServer(scratch.path());
    YNamedPipeClient daemon(scratch.path());
    ASSERT_TRUE(daemon.connect(5));
    ASSERT_TRUE(writeRaw(daemon, frame(StatusRequest)));
    // The server has read the request and is inside getDaemonStatus before the daemon goes.
    ASSERT_EQ(component.asked.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The daemon leaves while the reply is held, so the reply's first write meets a closed peer.
    daemon.disconnect();
    component.answer.set_value();

    const QString path = QString::fromLocal8Bit(scratch.path());
    EXPECT_TRUE(log.waitForLine(0, QStringLiteral("JSON parse error: Failed to send reply header to TNV: write to %1: "
                                                  "Broken pipe (0 of %2 bytes written)")
                                       .arg(path)
                                       .arg(frame(DefaultStatusReply).size())))
        << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.waitForLine(3, QStringLiteral("Closing connection to TNV")));

    // The same client object connects again after its disconnect.
    ASSERT_TRUE(daemon.connect(5));
    ASSERT_TRUE(writeRaw(daemon, frame(StatusRequest)));
    EXPECT_EQ(readRawFrame(daemon), DefaultStatusReply);
}

TEST(ProtocolFaultTest, ClientWriteAndReadFailuresReachTheCallerAsDocumented)
{
    // Four header bytes plus the ten of the request body: 14, the %2 of the send cases.
    const qsizetype requestSize = frame(StatusRequest).size();
    const struct
    {
        const char *what;
        Call call;
        int error;
        qint64 bytesFirst;
        QString message;
    } cases[] = {
        {"the component left before the request", Call::Send, EPIPE, 0,
         QStringLiteral("Failed to send message header to %1. write to %1: Broken pipe (0 of %2 bytes written)")},
        {"the component left during the request", Call::Send, EPIPE, 6,
         QStringLiteral("Failed to send message body to %1. write to %1: Broken pipe (6 of %2 bytes written)")},
        {"the component resets the connection", Call::Recv, ECONNRESET, 0,
         QStringLiteral("Failed to read message from %1. read from %1: Connection reset by peer (0 of 4 bytes "
                        "received)")},
        {"the wait for the reply fails", Call::Poll, ENOMEM, 0,
         QStringLiteral("Failed to read message from %1. read from %1: Cannot allocate memory (0 of 4 bytes "
                        "received)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<int> descriptorsBefore = openDescriptors();
        {
            ServedComponent served;
            const QString path = QString::fromLocal8Bit(served.scratch.path());
            TNVIpcProtocol protocol(testStream());
            YNamedPipeClient client(served.scratch.path());
            // A pipe of the test's own, so the fault can be set on the client end and the protocol
            // calls given that pipe.
            ASSERT_TRUE(client.connect(5));
            {
                const PipeFault fault(c.call, c.error, On::ClientConnection,
                                      PipeFault::Plan().times(1).afterBytes(c.bytesFirst));
                // Whichever call meets the fault must throw; reaching ADD_FAILURE means neither
                // did.
                try {
                    protocol.sendCommand(&client, tnv::COMMAND_STATUS);
                    protocol.readResponse(&client);
                    ADD_FAILURE() << "no failure";
                } catch (const YException &e) {
                    // With 0 bytes first the header write fails; with 6 the header's four pass and
                    // the body write fails at 6 of 14.
                    EXPECT_EQ(e.message(), filledIn(c.message, served.scratch.path(), requestSize));
                }
                EXPECT_EQ(fault.hits(), 1);
            }
            // The failed call leaves the client marked lost; only a new connection is served.
            EXPECT_TRUE(client.isLostConnection());
            // What a caller does with a connection that failed; its next one is answered.
            client.disconnect();
            ASSERT_TRUE(protocol.connect(path));
            protocol.sendCommand(tnv::COMMAND_STATUS);
            EXPECT_EQ(protocol.readResponse().statusCode, tnv::STATUS_OK);
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}

TEST(ProtocolFaultTest, ConnectWithoutADescriptorLeftFailsAndSaysWhy)
{
    ServedComponent served;
    TNVIpcProtocol protocol(testStream());
    // Taken once the component serves, so only what the client side opens is compared.
    const std::set<int> descriptorsBefore = openDescriptors();
    {
        // While the fault lasts, creating any socket fails with EMFILE.
        const PipeFault fault(Call::Socket, EMFILE);
        EXPECT_FALSE(protocol.connect(QString::fromLocal8Bit(served.scratch.path())));
        YNamedPipeClient client(served.scratch.path());
        // The same failure on a bare client, whose error text is checked below.
        EXPECT_FALSE(client.connect(0));
        EXPECT_EQ(client.getLastErrorString(),
                  filledIn(QStringLiteral("create a socket for %1: Too many open files"), served.scratch.path(), 0));
    }
    // A socket that could not be made leaves no descriptor open.
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    // With the fault lifted the same protocol object connects and is answered.
    ASSERT_TRUE(protocol.connect(QString::fromLocal8Bit(served.scratch.path())));
    protocol.sendCommand(tnv::COMMAND_STATUS);
    EXPECT_EQ(protocol.readResponse().statusCode, tnv::STATUS_OK);
}

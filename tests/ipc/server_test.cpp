// SPDX-License-Identifier: MIT
// TNVIpcServer and its thread, reached over a real pipe the way the daemon
// reaches a component.

#include "ipc_test_support.h"

#include "TNVIpcServerThread.h"
#include "YException.h"
#include "YJSONElement.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TNVDaemonStatus makeStatus(tnv::StatusCode code, qint32 customCode, const QString &text)
{
    TNVDaemonStatus status;
    status.statusCode = code;
    status.customStatusCode = customCode;
    status.customStatusString = text;
    return status;
}

/** A host's directives handler: every name asked for, with its upper case as the value. */
void answerInUpperCase(YNamedPipe *connection, const YJSONRoot &message)
{
    // A std::map collapses repeated names and sorts the reply; for example, a request for z, a, z
    // answers a→A, z→Z.
    std::map<QString, QString> values;
    for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message))
        values[name] = name.toUpper();
    TNVIpcProtocol(testStream()).sendDirectivesValue(connection, values);
}

/** Holds handlers until it is opened; opening it again does nothing. */
class Gate
{
public:
    void wait() const { m_opened.wait(); }
    void open()
    {
        // call_once makes a second open a no-op; calling set_value twice on the promise would
        // throw std::future_error.
        std::call_once(m_once, [this] { m_promise.set_value(); });
    }

private:
    std::promise<void> m_promise;
    // A shared_future lets wait() be const and be called from several threads. It is initialised
    // from m_promise, which works only because m_promise is declared first.
    std::shared_future<void> m_opened = m_promise.get_future().share();
    std::once_flag m_once;
};

/** The read gives up with the client's read failure, after its 3-second wait and not before. */
void expectReadFailure(const ScratchPipe &pipe, const std::function<void()> &read)
{
    QElapsedTimer timer;
    timer.start();
    try {
        read();
        // Reaching this line means read() returned normally, which is itself the failure.
        ADD_FAILURE() << "the read succeeded";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Failed to read message from %1. ")
                                               .arg(QString::fromLocal8Bit(pipe.path()))))
            << e.what();
    }
    // 2900 rather than 3000 leaves room for timer slack, while still rejecting a read that failed
    // early.
    EXPECT_GE(timer.elapsed(), 2900);
}

qint64 millisecondsTaken(const std::function<void()> &operation)
{
    QElapsedTimer timer;
    timer.start();
    operation();
    return timer.elapsed();
}

} // namespace

// Repeated beats on one connection must each get the same three-member reply. The test expects
// STATUS_STARTING_UP to appear as 8 on the wire, with non-ASCII text as raw UTF-8.
TEST(ServerTest, HeartbeatIsAnsweredWithTheThreeMembersInOrder)
{
    ServedComponent served;
    served.component.setStatus(makeStatus(tnv::STATUS_STARTING_UP, -7, QString::fromUtf8("läuft an")));
    const auto daemon = served.connectDaemon();
    for (int beat = 0; beat < 3; ++beat) {
        ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
        EXPECT_EQ(readRawFrame(*daemon),
                  QByteArray("{\"statusCode\":8,\"customStatusCode\":-7,\"customStatusString\":\"l\xc3\xa4uft an\"}"));
    }

    // The client side reads what the thread wrote.
    served.component.setStatus(makeStatus(tnv::DAEMON_OFFLINE, 12, QStringLiteral("gone")));
    TNVIpcProtocol protocol(testStream());
    // The raw connection is dropped first, since the server serves one connection at a time and
    // the protocol's connection would otherwise wait.
    daemon->disconnect();
    ASSERT_TRUE(protocol.connect(QString::fromLocal8Bit(served.scratch.path())));
    ASSERT_TRUE(protocol.sendCommand(tnv::COMMAND_STATUS));
    const TNVDaemonStatus status = protocol.readResponse();
    EXPECT_EQ(status.statusCode, tnv::DAEMON_OFFLINE);
    EXPECT_EQ(status.customStatusCode, 12);
    EXPECT_EQ(status.customStatusString, QStringLiteral("gone"));
    // Status requests are answered by the server itself and never reach the host's handler.
    EXPECT_TRUE(served.component.handledMessages().isEmpty());
}

TEST(ServerTest, TypeZeroIsAlwaysAStatusRequestAndEveryOtherTypeGoesToTheHost)
{
    ServedComponent served;
    const auto daemon = served.connectDaemon();
    // Extra members are ignored, and an object without "type" is treated as a status request.
    const QByteArray statusRequests[] = {
        "{\"type\":0,\"directives\":[\"a\"]}",
        "{\"extra\":true,\"type\":0}",
        "{}",   // a missing type reads as 0
    };
    for (const QByteArray &request : statusRequests) {
        SCOPED_TRACE(request.constData());
        ASSERT_TRUE(writeRaw(*daemon, frame(request)));
        EXPECT_EQ(readRawFrame(*daemon), QByteArray("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}"));
    }
    EXPECT_TRUE(served.component.handledMessages().isEmpty());

    // Two host frames arrive in one write and must be split and handed over in order. A negative
    // type also counts as "other".
    ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":9,\"what\":\"reload\"}") + frame("{\"type\":-1}")));
    ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
    // The status reply can only come after the host's two messages, because one thread reads and
    // handles each frame in turn.
    EXPECT_TRUE(readRawFrame(*daemon));   // answered in order, after the host's two
    EXPECT_EQ(served.component.handledMessages(),
              QStringList({QStringLiteral("{\"type\":9,\"what\":\"reload\"}"), QStringLiteral("{\"type\":-1}")}));
}

TEST(ServerTest, FrameThatIsNotJsonIsDroppedAndTheConnectionStays)
{
    ServedComponent served;
    const auto daemon = served.connectDaemon();
    // Two invalid frames and an empty one must each be dropped, with no reply and no closing of
    // the connection.
    ASSERT_TRUE(writeRaw(*daemon, frame("this is not JSON") + frame("{\"type\":") + frame("")));
    EXPECT_TRUE(staysQuiet(*daemon, 500));
    ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
    EXPECT_TRUE(readRawFrame(*daemon));
    EXPECT_TRUE(served.component.handledMessages().isEmpty());
    EXPECT_FALSE(served.log.hasLine(3, QStringLiteral("Closing connection to TNV")));
}

TEST(ServerTest, HeaderArrivingInPiecesIsStillOneFrame)
{
    ServedComponent served;
    const auto daemon = served.connectDaemon();
    const QByteArray request = frame("{\"type\":0}");
    ASSERT_TRUE(writeRaw(*daemon, request.left(2)));
    // Longer than one header wait, so the first two bytes wait across it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ASSERT_TRUE(writeRaw(*daemon, request.mid(2)));
    EXPECT_TRUE(readRawFrame(*daemon));
}

// The host's handler writes its reply on the connection it was handed, so this client gets
// upper-case values. An empty name list yields an empty map.
TEST(ServerTest, DirectivesAreAnsweredByTheHostOnTheConnectionItIsGiven)
{
    ServedComponent served(answerInUpperCase);
    YNamedPipeClient client(served.scratch.path());
    ASSERT_TRUE(client.connect(5));
    TNVIpcProtocol protocol(testStream());
    const std::map<QString, QString> expected{{QStringLiteral("a"), QStringLiteral("A")},
                                              {QStringLiteral("z"), QStringLiteral("Z")}};
    EXPECT_EQ(protocol.getDirectivesValue(&client, {QStringLiteral("z"), QStringLiteral("a")}), expected);
    EXPECT_TRUE(protocol.getDirectivesValue(&client, {}).empty());
    EXPECT_EQ(protocol.getDirectiveValue(&client, QStringLiteral("q")), QStringLiteral("Q"));
}

// The handler runs on the thread that reads the connection: while it runs, a
// status request waits unread and the client's read fails, although the
// component is alive. The handler's reply still comes once it returns: a
// client that kept the connection reads it as the answer to its next request;
// one that disconnected, as it should, makes the reply fail, which is logged
// as an error and ends that connection.
TEST(ServerTest, AHandlerThatBlocksHoldsUpTheHeartbeatAndItsReplyComesLate)
{
    // Both branches start the same way: a type-50 frame blocks the handler, and a status request
    // sits behind it unread.
    for (const bool keepsConnection : {true, false}) {
        SCOPED_TRACE(keepsConnection ? "the client keeps the connection" : "the client disconnects");
        Gate gate;
        ServedComponent served([&gate](YNamedPipe *connection, const YJSONRoot &) {
            gate.wait();
            TNVIpcProtocol(testStream()).sendResponse(connection, makeStatus(tnv::STATUS_OK, 50, QStringLiteral("late")));
        });
        // The guard opens the gate on every exit, including an ASSERT failure, so the blocked
        // handler never holds up the server's shutdown.
        const auto openBeforeStopping = qScopeGuard([&gate] { gate.open(); });
        served.component.setStatus(makeStatus(tnv::STATUS_RELOADING, 0, QStringLiteral("heartbeat")));
        auto daemon = served.connectDaemon();
        TNVIpcProtocol protocol(testStream());

        protocol.sendCommand(daemon.get(), tnv::CommandType(50));
        protocol.sendCommand(daemon.get(), tnv::COMMAND_STATUS);
        // The status read must time out even though the component is alive, because the handler is
        // still blocking the connection's thread.
        expectReadFailure(served.scratch, [&] { protocol.readResponse(daemon.get()); });

        if (keepsConnection) {
            gate.open();
            protocol.sendCommand(daemon.get(), tnv::COMMAND_STATUS);
            // Three requests are outstanding when the gate opens. The replies arrive in order:
            // first the handler's late reply, then the heartbeat for the timed-out request, then
            // the one for this request.
            EXPECT_EQ(protocol.readResponse(daemon.get()).customStatusString, QStringLiteral("late"));
            EXPECT_EQ(protocol.readResponse(daemon.get()).customStatusString, QStringLiteral("heartbeat"));
            EXPECT_EQ(protocol.readResponse(daemon.get()).customStatusString, QStringLiteral("heartbeat"));
        } else {
            // Disconnecting before the gate opens makes the handler's send fail. That failure is
            // logged at level 0 with the "JSON parse error: " prefix, and the connection is then
            // closed.
            daemon->disconnect();
            gate.open();
            EXPECT_TRUE(served.log.waitForLine(0, QStringLiteral("JSON parse error: Failed to send message header to ")))
                << served.log.texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(served.log.waitForLine(3, QStringLiteral("Closing connection to TNV")));
            // After such a failure, a fresh connection must be served normally.
            daemon = served.connectDaemon();
            protocol.sendCommand(daemon.get(), tnv::COMMAND_STATUS);
            EXPECT_EQ(protocol.readResponse(daemon.get()).customStatusString, QStringLiteral("heartbeat"));
        }
    }
}

// One connection is served at a time, but a second is queued, not refused:
// it connects, its read fails while the first is served, and what it sent is
// answered once the first has gone.
TEST(ServerTest, ASecondClientIsQueuedAndServedOnceTheFirstConnectionEnds)
{
    ServedComponent served(answerInUpperCase);
    const QString path = QString::fromLocal8Bit(served.scratch.path());
    TNVIpcProtocol first(testStream());
    ASSERT_TRUE(first.connect(path));
    EXPECT_EQ(first.getDirectiveValue(QStringLiteral("a")), QStringLiteral("A"));

    YNamedPipeClient second(served.scratch.path());
    // connect(0) still succeeds while the first client is served, since the second connection is
    // queued rather than refused.
    ASSERT_TRUE(second.connect(0)) << second.getLastErrorString().toStdString();
    TNVIpcProtocol protocol(testStream());
    // The read fails after the client's wait, because the server does not read the second
    // connection while the first is held.
    expectReadFailure(served.scratch, [&] { protocol.getDirectivesValue(&second, {QStringLiteral("b")}); });

    first.disconnect();
    // The request sent earlier stays queued and is answered once the first client leaves; no new
    // request is needed.
    EXPECT_EQ(readRawFrame(second), QByteArray("[{\"name\":\"b\",\"value\":\"B\"}]"));
    EXPECT_EQ(protocol.getDirectivesValue(&second, {QStringLiteral("c")}),
              (std::map<QString, QString>{{QStringLiteral("c"), QStringLiteral("C")}}));
}

// Each way of ending a connection must be logged with its own level and message, followed by the
// closing line. The next connection must then be served.
TEST(ServerTest, EveryWayAConnectionEndsIsLoggedAndTheNextConnectionIsServed)
{
    struct Case
    {
        const char *label;
        TestComponent::Handler handler;
        std::function<void(YNamedPipe &daemon)> end;
        int level;
        QString message;
        bool serverCloses;
    };
    // The header 0xffffffff announces 4294967295 bytes, over the limit, so the length is refused
    // before any body is read.
    const auto refusal = QStringLiteral("Failed to read message body from TNV. Message length 4294967295 refused: "
                                        "the limit is %1 bytes")
                             .arg(TNVIpcProtocol::MaxBodyLength);
    const Case cases[] = {
        {"the daemon hangs up", {}, [](YNamedPipe &daemon) { daemon.disconnect(); }, 3,
         QStringLiteral("Lost connection to TNV."), false},
        {"a 4 GiB length", {}, [](YNamedPipe &daemon) { writeRaw(daemon, lengthHeader(0xffffffffu)); }, 3, refusal,
         true},
        {"the body breaks off", {},
         [](YNamedPipe &daemon) {
             // The header announces 100 bytes, but only 4 follow before the hangup, so the body
             // read fails.
             writeRaw(daemon, lengthHeader(100) + "{\"ty");
             daemon.disconnect();
         },
         3, QStringLiteral("Failed to read message body from TNV. "), false},
        {"the host throws YException", [](YNamedPipe *, const YJSONRoot &) { throw YException("no such command"); },
         [](YNamedPipe &daemon) { writeRaw(daemon, frame("{\"type\":5}")); }, 0,
         QStringLiteral("JSON parse error: no such command"), true},
        {"the host throws another exception",
         [](YNamedPipe *, const YJSONRoot &) { throw std::runtime_error("handler bug"); },
         [](YNamedPipe &daemon) { writeRaw(daemon, frame("{\"type\":5}")); }, 0, QStringLiteral("handler bug"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ServedComponent served(c.handler);
        auto daemon = served.connectDaemon();
        // Served before it ends: the connection is the one being served.
        ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
        ASSERT_TRUE(readRawFrame(*daemon));
        c.end(*daemon);
        EXPECT_TRUE(served.log.waitForLine(c.level, c.message)) << served.log.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(served.log.waitForLine(3, QStringLiteral("Closing connection to TNV")));
        // Only the cases the server ends itself are checked here; in the hangup cases, the client
        // has already closed.
        if (c.serverCloses)
            EXPECT_TRUE(peerCloses(*daemon));

        // Every ending must leave the server ready for a new connection that is answered.
        daemon = served.connectDaemon();
        ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
        EXPECT_TRUE(readRawFrame(*daemon));
    }
}

TEST(ServerTest, StopReturnsWithinAboutASecondWhetherListeningOrConnected)
{
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected to a silent daemon" : "listening");
        ServedComponent served;
        std::unique_ptr<YNamedPipeClient> daemon;
        if (connected) {
            daemon = served.connectDaemon();
            ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":0}")));
            ASSERT_TRUE(readRawFrame(*daemon));
        }
        // stopServer must return within 2500 ms, both while waiting for a connection and while
        // connected to a daemon that sends nothing.
        EXPECT_LT(millisecondsTaken([&] { served.component.stopServer(); }), 2500);
        // The test expects the "done" line at level 5 once the thread has finished.
        EXPECT_TRUE(served.log.hasLine(5, QStringLiteral("Shutting down TNV IPC Server thread...done")));
        if (connected) {
            EXPECT_TRUE(served.log.hasLine(3, QStringLiteral("Closing connection to TNV")));
            // When a daemon was connected, stopping must close that connection from the server
            // side.
            EXPECT_TRUE(peerCloses(*daemon));
        }
        // Stopping again, and the destructor after it, do nothing more.
        served.component.stopServer();
    }
}

// Pipe creation failures and starting a server that already runs must throw in the caller. After a
// stop, the same object may start and serve again.
TEST(ServerTest, StartingFailsInTheCallerWhenThePipeCannotBeCreatedOrRunsAlready)
{
    LogCapture log;
    TestComponent component;
    EXPECT_THROW(component.startServer("/nonexistent-directory/component.sock"), YException);

    ScratchPipe scratch;
    component.startServer(scratch.path());
    EXPECT_THROW(component.startServer(scratch.path()), YException);

    // Stopped, it may serve again.
    component.stopServer();
    component.startServer(scratch.path());
    YNamedPipeClient client(scratch.path());
    ASSERT_TRUE(client.connect(5));
    ASSERT_TRUE(writeRaw(client, frame("{\"type\":0}")));
    EXPECT_TRUE(readRawFrame(client));
}

// A "shutdown" command handled on the server thread itself: the thread ends
// once the handler returns, and a later stop from elsewhere only joins it.
TEST(ServerTest, StopFromTheServerThreadEndsItAfterTheHandlerReturns)
{
    // The pointer is atomic because it is set here but read by the handler on the server thread.
    // It is set before any daemon connects, so the handler never sees null.
    std::atomic<TestComponent *> self{nullptr};
    ServedComponent served([&self](YNamedPipe *, const YJSONRoot &) { self.load()->stopServer(); });
    self = &served.component;
    const auto daemon = served.connectDaemon();
    ASSERT_TRUE(writeRaw(*daemon, frame("{\"type\":9,\"what\":\"shutdown\"}")));
    EXPECT_TRUE(peerCloses(*daemon));
    // Exactly one message reaches the handler, so the thread stops reading after the handler
    // returns.
    EXPECT_EQ(served.component.handledMessages().size(), 1);
    // The thread has already ended, so this stop only joins it.
    served.component.stopServer();
    EXPECT_TRUE(served.log.hasLine(3, QStringLiteral("Closing connection to TNV")));
    YNamedPipeClient late(served.scratch.path());
    // Nothing serves the path after the stop, so a new connect fails within its limit.
    EXPECT_FALSE(late.connect(1));
}

namespace {

/** A component whose author forgot to stop the server in its destructor. */
class ForgetfulComponent : public TNVIpcServer
{
public:
    // The class only supplies a default status; its destructor does nothing about the running
    // server.
    ForgetfulComponent() : TNVIpcServer(testStream()) {}
    TNVDaemonStatus getDaemonStatus() override { return TNVDaemonStatus(); }
};

} // namespace

// Destroying a server that is still running must log a level-0 line mentioning stopServer(). The
// same sequence with stopServer called first must log nothing at level 0.
TEST(ServerTest, DestroyingAServerThatWasNotStoppedIsLoggedAsAnError)
{
    LogCapture log;
    ScratchPipe scratch;
    {
        ForgetfulComponent component;
        component.startServer(scratch.path());
    }
    EXPECT_TRUE(log.hasLine(0, QStringLiteral("stopServer()")));

    // The log is cleared so the second block's check sees only its own lines.
    log.clear();
    {
        ForgetfulComponent component;
        component.startServer(scratch.path());
        component.stopServer();
    }
    EXPECT_TRUE(log.lines(testStream(), 0).isEmpty());
}

TEST(ServerTest, StandaloneThreadLogsWhyItsPipeCannotBeCreated)
{
    LogCapture log;
    TestComponent component;
    // The thread is built directly and not through startServer, so a pipe it cannot create can
    // only be logged at level 0 with the path. The test expects nothing to be thrown to this
    // caller.
    TNVIpcServerThread thread(testStream(), &component, "/nonexistent-directory/component.sock", QByteArray());
    thread.start();
    // join returns after the thread gives up on the pipe, so the log line is present when it is
    // checked.
    thread.join();
    EXPECT_TRUE(log.hasLine(0, QStringLiteral("/nonexistent-directory/component.sock")));
}

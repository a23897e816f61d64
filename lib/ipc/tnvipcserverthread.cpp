#include "TNVIpcServerThread.h"

#include "TNVIpcServer.h"
#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "YNamedPipe.h"
#include "YNamedPipeConnectionsServer.h"
#include "ipc/ipcframe_p.h"
#include "ipc/statusmembers_p.h"

namespace {

// Each wait is short so that stop() is seen within about a second.
constexpr int ConnectionWaitMs = 1000;
constexpr int HeaderWaitMs = 1000;
// The daemon's status requests are its heartbeat: after more silent header
// waits than this in a row, it is taken as gone.
constexpr int MaxSilentWaits = 60;

// The server thread object whose run() the calling thread is in, if any.
thread_local const TNVIpcServerThread *t_runningThread = nullptr;

// A frame that cannot be read whole, or whose body is refused, ends the connection.
void logBrokenBody(YDebug::StreamId streamId, const QString &error)
{
    YDEBUG(streamId, 3) << (QStringLiteral("Failed to read message body from TNV. ") + error) << yflush;
}

} // namespace

TNVIpcServerThread::TNVIpcServerThread(YDebug::StreamId streamId, TNVIpcServer *server, const QByteArray &pipeName,
                                       const QByteArray &reservedName)
    : YThread(QStringLiteral("thread"))
    , m_stop(false)
    , m_streamId(streamId)
    , m_pipeName(pipeName)
    , m_server(server)
    , m_reservedName(reservedName)
{
}

TNVIpcServerThread::~TNVIpcServerThread() = default;

void TNVIpcServerThread::stop()
{
    YDEBUG(m_streamId, 5) << "Shutting down TNV IPC Server thread..." << yflush;
    m_stop = true;
    join();
    YDEBUG(m_streamId, 5) << "Shutting down TNV IPC Server thread...done" << yflush;
}

void TNVIpcServerThread::waitUntilListening()
{
    m_listening.get_future().get();
}

bool TNVIpcServerThread::runsOnCallingThread() const
{
    return t_runningThread == this;
}

void TNVIpcServerThread::run()
{
    YDEBUG(m_streamId, 5) << "Starting TNV IPC Server thread..." << yflush;
    t_runningThread = this;
    std::unique_ptr<YNamedPipeConnectionsServer> pipeServer;
    try {
        pipeServer = std::make_unique<YNamedPipeConnectionsServer>(m_pipeName, m_streamId);
    } catch (const std::exception &e) {
        // Whoever started the thread on its own has nothing else to hear it by.
        YDEBUG(m_streamId, 0) << (QStringLiteral("TNV IPC Server thread cannot serve: ") + QString::fromUtf8(e.what()))
                              << yflush;
        m_listening.set_exception(std::current_exception());
        return;
    } catch (...) {
        m_listening.set_exception(std::current_exception());
        return;
    }
    m_listening.set_value();

    while (!m_stop) {
        const std::unique_ptr<YNamedPipe> connection = pipeServer->waitForNewConnection(ConnectionWaitMs);
        if (!connection)
            continue;
        serveConnection(*connection);
        YDEBUG(m_streamId, 3) << "Closing connection to TNV" << yflush;
        connection->disconnect();
    }
}

void TNVIpcServerThread::serveConnection(YNamedPipe &connection)
{
    int silentWaits = 0;
    // A stream socket may deliver a header in pieces; what arrived is kept for
    // the next wait, so the frame boundaries stay where they are.
    QByteArray header;
    while (!m_stop) {
        if (!connection.readMsg(header, TNVPrivate::HeaderSize - header.size(), HeaderWaitMs)) {
            if (connection.isLostConnection()) {
                YDEBUG(m_streamId, 3) << "Lost connection to TNV." << connection.getLastErrorString() << yflush;
                return;
            }
            if (++silentWaits > MaxSilentWaits) {
                YDEBUG(m_streamId, 3) << "Did not receive heartbeat request from TNV in the last" << MaxSilentWaits
                                      << "seconds. Closing connection" << yflush;
                return;
            }
            continue;
        }
        silentWaits = 0;
        QByteArray body;
        QString error;
        const bool complete = TNVPrivate::readFrameBody(connection, header, body, error);
        header.clear();
        if (!complete) {
            logBrokenBody(m_streamId, error);
            return;
        }
        if (!handleMessage(connection, body))
            return;
    }
}

bool TNVIpcServerThread::handleMessage(YNamedPipe &connection, const QByteArray &body)
{
    try {
        const YJSONRoot message(body);
        const QString refused = TNVPrivate::refusal(message);
        if (!refused.isEmpty()) {
            logBrokenBody(m_streamId, refused);
            return false;
        }
        if (!message.isOk())
            return true;
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() == tnv::COMMAND_STATUS)
            doHandleStatusCommand(&connection);
        else
            m_server->doHandleCommand(&connection, message);
        return true;
    } catch (const YException &e) {
        YDEBUG(m_streamId, 0) << (QStringLiteral("JSON parse error: ") + QString::fromUtf8(e.what())) << yflush;
    } catch (const std::exception &e) {
        // Not the library's own error: a host handler's. It ends this
        // connection, never the thread that the daemon depends on.
        YDEBUG(m_streamId, 0) << (QStringLiteral("Command handler failed: ") + QString::fromUtf8(e.what()))
                              << yflush;
    } catch (...) {
        YDEBUG(m_streamId, 0) << "Command handler failed with an unknown exception" << yflush;
    }
    return false;
}

void TNVIpcServerThread::doHandleStatusCommand(YNamedPipe *connection)
{
    const TNVDaemonStatus status = m_server->getDaemonStatus();
    YJSONElement reply = YJSONElement::createObject(QStringLiteral("daemonReply"));
    TNVPrivate::appendStatusMembers(reply, status, TNVPrivate::statusReplyTextMember());
    const QByteArray body = TNVPrivate::frameBody(reply);
    switch (TNVPrivate::writeFrame(*connection, body)) {
    case TNVPrivate::WriteResult::Refused:
        throw YException(QStringLiteral("Failed to send reply to TNV: %1").arg(TNVPrivate::lengthRefusal(body.size())));
    case TNVPrivate::WriteResult::HeaderFailed:
        throw YException(QStringLiteral("Failed to send reply header to TNV: %1").arg(connection->getLastErrorString()));
    case TNVPrivate::WriteResult::BodyFailed:
        throw YException(QStringLiteral("Failed to send reply to TNV: %1").arg(connection->getLastErrorString()));
    case TNVPrivate::WriteResult::Written:
        break;
    }
}

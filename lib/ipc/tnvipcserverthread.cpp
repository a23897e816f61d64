// SPDX-License-Identifier: MIT
#include "TNVIpcServerThread.h"

#include "TNVIpcServer.h"
#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "YNamedPipe.h"
#include "YNamedPipeConnectionsServer.h"
#include "ipc/ipcframe_p.h"
#include "ipc/statusmembers_p.h"

#include <atomic>
#include <future>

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

struct TNVIpcServerThread::Private
{
    std::atomic<bool> m_stop{false};
    YDebug::StreamId m_streamId;
    QByteArray m_pipeName;
    TNVIpcServer *m_server;
    QByteArray m_reservedName;
    std::promise<void> m_listening;
};

TNVIpcServerThread::TNVIpcServerThread(YDebug::StreamId streamId, TNVIpcServer *server, const QByteArray &pipeName,
                                       const QByteArray &reservedName)
    : YThread(QStringLiteral("thread"))
    , d(std::make_unique<Private>())
{
    d->m_streamId = streamId;
    d->m_pipeName = pipeName;
    d->m_server = server;
    d->m_reservedName = reservedName;
}

TNVIpcServerThread::~TNVIpcServerThread() = default;

void TNVIpcServerThread::stop()
{
    YDEBUG(d->m_streamId, 5) << "Shutting down TNV IPC Server thread..." << yflush;
    requestStop();
    join();
    YDEBUG(d->m_streamId, 5) << "Shutting down TNV IPC Server thread...done" << yflush;
}

void TNVIpcServerThread::waitUntilListening()
{
    d->m_listening.get_future().get();
}

void TNVIpcServerThread::requestStop()
{
    d->m_stop = true;
}

bool TNVIpcServerThread::stopRequested() const
{
    return d->m_stop;
}

bool TNVIpcServerThread::runsOnCallingThread() const
{
    return t_runningThread == this;
}

void TNVIpcServerThread::run()
{
    YDEBUG(d->m_streamId, 5) << "Starting TNV IPC Server thread..." << yflush;
    t_runningThread = this;
    std::unique_ptr<YNamedPipeConnectionsServer> pipeServer;
    try {
        pipeServer = std::make_unique<YNamedPipeConnectionsServer>(d->m_pipeName, d->m_streamId);
    } catch (const std::exception &e) {
        // Whoever started the thread on its own has nothing else to hear it by.
        YDEBUG(d->m_streamId, 0) << (QStringLiteral("TNV IPC Server thread cannot serve: ") + QString::fromUtf8(e.what()))
                              << yflush;
        d->m_listening.set_exception(std::current_exception());
        return;
    } catch (...) {
        d->m_listening.set_exception(std::current_exception());
        return;
    }
    d->m_listening.set_value();

    while (!d->m_stop) {
        const std::unique_ptr<YNamedPipe> connection = pipeServer->waitForNewConnection(ConnectionWaitMs);
        if (!connection)
            continue;
        serveConnection(*connection);
        YDEBUG(d->m_streamId, 3) << "Closing connection to TNV" << yflush;
        connection->disconnect();
    }
}

void TNVIpcServerThread::serveConnection(YNamedPipe &connection)
{
    int silentWaits = 0;
    // A stream socket may deliver a header in pieces; what arrived is kept for
    // the next wait, so the frame boundaries stay where they are.
    QByteArray header;
    while (!d->m_stop) {
        if (!connection.readMsg(header, TNVPrivate::HeaderSize - header.size(), HeaderWaitMs)) {
            if (connection.isLostConnection()) {
                YDEBUG(d->m_streamId, 3) << "Lost connection to TNV." << connection.getLastErrorString() << yflush;
                return;
            }
            if (++silentWaits > MaxSilentWaits) {
                YDEBUG(d->m_streamId, 3) << "Did not receive heartbeat request from TNV in the last" << MaxSilentWaits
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
            logBrokenBody(d->m_streamId, error);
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
            logBrokenBody(d->m_streamId, refused);
            return false;
        }
        if (!message.isOk())
            return true;
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() == tnv::COMMAND_STATUS)
            doHandleStatusCommand(&connection);
        else
            d->m_server->doHandleCommand(&connection, message);
        return true;
    } catch (const YException &e) {
        YDEBUG(d->m_streamId, 0) << (QStringLiteral("JSON parse error: ") + QString::fromUtf8(e.what())) << yflush;
    } catch (const std::exception &e) {
        // Not the library's own error: a host handler's. It ends this
        // connection, never the thread that the daemon depends on.
        YDEBUG(d->m_streamId, 0) << (QStringLiteral("Command handler failed: ") + QString::fromUtf8(e.what()))
                              << yflush;
    } catch (...) {
        YDEBUG(d->m_streamId, 0) << "Command handler failed with an unknown exception" << yflush;
    }
    return false;
}

void TNVIpcServerThread::doHandleStatusCommand(YNamedPipe *connection)
{
    const TNVDaemonStatus status = d->m_server->getDaemonStatus();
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

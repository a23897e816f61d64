#include "YNamedPipeConnectionsServer.h"

#include "ypipe_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// After a failure of the listening end itself the call still lasts its
// time-out (at most this long when it has none), so that a caller that
// waits in a loop does not turn a lasting failure into a busy loop.
constexpr int FailurePauseMs = 1000;

} // namespace

YNamedPipeConnectionsServer::YNamedPipeConnectionsServer(const QByteArray &name, YDebug::StreamId stream)
    : m_path(YNamedPipe::resolvePipePath(name))
    , m_stream(stream)
    , m_listener(TNVPrivate::listenPipe(m_path))
{
}

YNamedPipeConnectionsServer::~YNamedPipeConnectionsServer() = default;

std::unique_ptr<YNamedPipe> YNamedPipeConnectionsServer::waitForNewConnection(int timeoutMs)
{
    const TNVPrivate::YPipeDeadline deadline(timeoutMs);
    for (;;) {
        TNVPrivate::YPipeAcceptResult peer = m_listener->accept(deadline);
        if (peer.socket)
            return std::unique_ptr<YNamedPipe>(new YNamedPipe(m_path, std::move(peer.socket)));
        if (!peer.refusedPeer.isEmpty()) {
            m_lastError = peer.refusedPeer;
            YDEBUG(m_stream, 0) << m_lastError << yflush;
            continue;
        }
        if (!peer.error.isEmpty()) {
            m_lastError = peer.error;
            YDEBUG(m_stream, 0) << m_lastError << yflush;
            const int pauseMs = deadline.isInfinite() ? FailurePauseMs : deadline.remainingMs();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return nullptr;
    }
}

QByteArray YNamedPipeConnectionsServer::getPipePath() const
{
    return m_path;
}

QString YNamedPipeConnectionsServer::getLastErrorString() const
{
    return m_lastError;
}

// SPDX-License-Identifier: MIT
#include "YNamedPipeConnectionsServer.h"

#include "ynamedpipe_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// After a failure of the listening end itself the call still lasts its
// time-out (at most this long when it has none), so that a caller that
// waits in a loop does not turn a lasting failure into a busy loop.
constexpr int FailurePauseMs = 1000;

} // namespace

struct YNamedPipeConnectionsServer::Private
{
    Private(const QByteArray &path, YDebug::StreamId stream)
        : path(path)
        , stream(stream)
        , listener(TNVPrivate::listenPipe(path))
    {
    }

    const QByteArray path;
    const YDebug::StreamId stream;
    const std::unique_ptr<TNVPrivate::YPipeListener> listener;
    QString lastError;
};

YNamedPipeConnectionsServer::YNamedPipeConnectionsServer(const QByteArray &name, YDebug::StreamId stream)
    : d(std::make_unique<Private>(YNamedPipe::resolvePipePath(name), stream))
{
}

YNamedPipeConnectionsServer::~YNamedPipeConnectionsServer() = default;

std::unique_ptr<YNamedPipe> YNamedPipeConnectionsServer::waitForNewConnection(int timeoutMs)
{
    const QDeadlineTimer deadline = TNVPrivate::pipeDeadline(timeoutMs);
    for (;;) {
        TNVPrivate::YPipeAcceptResult peer = d->listener->accept(deadline);
        if (peer.socket) {
            std::unique_ptr<YNamedPipe> connection(new YNamedPipe(d->path));
            connection->d->setSocket(std::move(peer.socket));
            return connection;
        }
        if (!peer.refusedPeer.isEmpty()) {
            d->lastError = peer.refusedPeer;
            YDEBUG(d->stream, 0) << d->lastError << yflush;
            continue;
        }
        if (!peer.error.isEmpty()) {
            d->lastError = peer.error;
            YDEBUG(d->stream, 0) << d->lastError << yflush;
            const qint64 pauseMs = deadline.isForever() ? FailurePauseMs : deadline.remainingTime();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return nullptr;
    }
}

QByteArray YNamedPipeConnectionsServer::getPipePath() const
{
    return d->path;
}

QString YNamedPipeConnectionsServer::getLastErrorString() const
{
    return d->lastError;
}

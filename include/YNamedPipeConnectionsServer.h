// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YNAMEDPIPECONNECTIONSSERVER_H
#define TNVLIB_YNAMEDPIPECONNECTIONSSERVER_H

#include "YDebug.h"
#include "YNamedPipe.h"

#include <memory>

/**
 * The listening end of a named pipe.
 *
 * The socket is created with mode 0600 (its directory, for bare names, with
 * 0700 and refused when another user owns it). A stale socket file is replaced
 * only when nobody listens on it. The file is removed when the server goes.
 *
 * Only peers running as the same user, or as root, are handed out; any other
 * peer is closed at once and logged at level 0 on the server's stream.
 */
class TNVLIB_EXPORT YNamedPipeConnectionsServer
{
public:
    /**
     * Starts listening; throws YException with the system's reason on failure,
     * when another server already listens on the name, or when the path is
     * taken by something that is not a socket.
     */
    explicit YNamedPipeConnectionsServer(const QByteArray &name, YDebug::StreamId stream = YDebug::STDERR);
    ~YNamedPipeConnectionsServer();
    YNamedPipeConnectionsServer(const YNamedPipeConnectionsServer &) = delete;
    YNamedPipeConnectionsServer &operator=(const YNamedPipeConnectionsServer &) = delete;

    /**
     * Waits up to timeoutMs milliseconds for a peer. Returns the connection,
     * owned by the caller, or null when none arrived in time. A refused peer
     * does not end the wait.
     */
    std::unique_ptr<YNamedPipe> waitForNewConnection(int timeoutMs);

    QByteArray getPipePath() const;
    QString getLastErrorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

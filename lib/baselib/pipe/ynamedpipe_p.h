// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YNAMEDPIPE_P_H
#define TNVLIB_YNAMEDPIPE_P_H

// The state of a YNamedPipe, shared by the files that make its connections:
// the pipe itself, the client that connects and the server that accepts.

#include "YNamedPipe.h"

#include "ypipe_p.h"

#include <QDeadlineTimer>

struct YNamedPipe::Private
{
    explicit Private(const QByteArray &path)
        : path(path)
    {
    }

    /** Takes over a new connection; the failures of the one before are forgotten. */
    void setSocket(std::unique_ptr<TNVPrivate::YPipeSocket> newSocket)
    {
        socket = std::move(newSocket);
        lastError.clear();
        lost = false;
    }

    /** Records a failure; lost marks the connection lost until the next one. */
    void setLastError(const QString &error, bool connectionLost)
    {
        lastError = error;
        lost = lost || connectionLost;
    }

    /** False, with the error recorded, when there is no connection to use. */
    bool checkConnected(const char *operation);

    const QByteArray path;
    std::unique_ptr<TNVPrivate::YPipeSocket> socket;
    QString lastError;
    bool lost = false;
};

namespace TNVPrivate {

/**
 * The deadline of a pipe operation; a negative time-out never expires.
 * Precise, so that no wait ends before its time-out.
 */
inline QDeadlineTimer pipeDeadline(qint64 timeoutMs)
{
    return QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
}

} // namespace TNVPrivate

#endif

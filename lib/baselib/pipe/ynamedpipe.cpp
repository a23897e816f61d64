// SPDX-License-Identifier: MIT
#include "YNamedPipe.h"

#include "ynamedpipe_p.h"

#include <algorithm>

using TNVPrivate::YPipeIo;

namespace {

// readMsg grows its buffer by at most this much per read, so a length field
// that promises more than ever arrives cannot make it allocate the promise.
constexpr qint64 ReadChunk = 64 * 1024;

// Decodes the path as local 8-bit text, only so it can go into error messages.
QString pathText(const QByteArray &path)
{
    return QString::fromLocal8Bit(path);
}

/** "read from /tmp/tnv-0/x: timed out after 300 ms (3 of 8 bytes received)" and the like. */
QString failureText(const char *operation, const QByteArray &path, const YPipeIo &io, int timeoutMs,
                    const QString &progress)
{
    // A time-out is described by the caller's time-out; every other outcome uses the reason text
    // the back end supplied.
    const QString reason = io.outcome == YPipeIo::TimedOut ? QStringLiteral("timed out after %1 ms").arg(timeoutMs)
                                                            : io.reason;
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(operation), pathText(path), reason) + progress;
}

// A closed or failed connection is lost until the next setSocket(); a time-out leaves it usable
// for another try.
bool isLost(const YPipeIo &io)
{
    return io.outcome != YPipeIo::TimedOut;
}

} // namespace

YNamedPipe::YNamedPipe(const QByteArray &path)
    : d(std::make_unique<Private>(path))
{
}

YNamedPipe::~YNamedPipe() = default;

bool YNamedPipe::write(const QByteArray &data, qint64 &written, int timeoutMs)
{
    // Reset first, so a call that is not connected reports zero bytes written.
    written = 0;
    if (!d->checkConnected("write to"))
        return false;
    const YPipeIo io = d->socket->write(data.constData(), data.size(), TNVPrivate::pipeDeadline(timeoutMs));
    // On failure this still holds what was sent before the failure, so the caller can tell how
    // much went out.
    written = io.bytes;
    if (io.outcome == YPipeIo::Done)
        return true;
    d->setLastError(failureText("write to", d->path, io, timeoutMs,
                                QStringLiteral(" (%1 of %2 bytes written)").arg(written).arg(data.size())),
                    isLost(io));
    return false;
}

qint64 YNamedPipe::read(char *buffer, qint64 maxSize, int timeoutMs)
{
    if (!d->checkConnected("read from"))
        return -1;
    const YPipeIo io = d->socket->read(buffer, maxSize, TNVPrivate::pipeDeadline(timeoutMs));
    if (io.outcome == YPipeIo::Done)
        return io.bytes;
    d->setLastError(failureText("read from", d->path, io, timeoutMs, QString()), isLost(io));
    // A time-out returns 0 and a closed, failed or missing connection returns -1, so callers can
    // tell them apart.
    return io.outcome == YPipeIo::TimedOut ? 0 : -1;
}

bool YNamedPipe::readMsg(QByteArray &buffer, qint64 size, int timeoutMs)
{
    if (!d->checkConnected("read from"))
        return false;
    if (size < 0) {
        d->setLastError(QStringLiteral("read from %1: invalid message size %2").arg(pathText(d->path)).arg(size),
                        false);
        return false;
    }
    // A single deadline covers the whole message, so timeoutMs limits the total wait rather than
    // each chunk.
    const QDeadlineTimer deadline = TNVPrivate::pipeDeadline(timeoutMs);
    qint64 received = 0;
    while (received < size) {
        // For size 150000 the chunks are 65536, 65536 and 18928. The message is appended after
        // whatever the buffer already held.
        const qint64 chunk = std::min(size - received, ReadChunk);
        const qsizetype before = buffer.size();
        buffer.resize(before + chunk);
        const YPipeIo io = d->socket->read(buffer.data() + before, chunk, deadline);
        // The buffer shrinks back to what actually arrived, so a failed read leaves only the bytes
        // received.
        buffer.resize(before + io.bytes);
        received += io.bytes;
        if (io.outcome != YPipeIo::Done) {
            d->setLastError(failureText("read from", d->path, io, timeoutMs,
                                        QStringLiteral(" (%1 of %2 bytes received)").arg(received).arg(size)),
                            isLost(io));
            return false;
        }
    }
    return true;
}

void YNamedPipe::disconnect()
{
    // Only the socket is dropped: the lost flag and last error stay until a new connection is set.
    d->socket.reset();
}

bool YNamedPipe::isConnected() const
{
    return d->socket && !d->lost;
}

bool YNamedPipe::isLostConnection() const
{
    return d->lost;
}

QString YNamedPipe::getLastErrorString() const
{
    return d->lastError;
}

QByteArray YNamedPipe::getPipePath() const
{
    return d->path;
}

QByteArray YNamedPipe::resolvePipePath(const QByteArray &name)
{
    return TNVPrivate::pipePath(name);
}

QByteArray YNamedPipe::runtimeDirectory()
{
    return TNVPrivate::pipeRuntimeDirectory();
}

bool YNamedPipe::Private::checkConnected(const char *operation)
{
    if (socket)
        return true;
    // A missing connection counts as lost, so isLostConnection() reports it too.
    setLastError(QStringLiteral("%1 %2: not connected").arg(QLatin1String(operation), pathText(path)), true);
    return false;
}

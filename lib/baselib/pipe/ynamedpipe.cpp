#include "YNamedPipe.h"

#include "ypipe_p.h"

#include <algorithm>
#include <climits>

using TNVPrivate::YPipeDeadline;
using TNVPrivate::YPipeIo;
using TNVPrivate::YPipeSocket;

namespace {

// readMsg grows its buffer by at most this much per read, so a length field
// that promises more than ever arrives cannot make it allocate the promise.
constexpr qint64 ReadChunk = 64 * 1024;

// Keeps the end of a deadline inside the range of the clock.
constexpr qint64 LongestTimeoutMs = qint64(INT_MAX) * 1000;

QString pathText(const QByteArray &path)
{
    return QString::fromLocal8Bit(path);
}

/** "read from /tmp/tnv-0/x: timed out after 300 ms (3 of 8 bytes received)" and the like. */
QString failureText(const char *operation, const QByteArray &path, const YPipeIo &io, int timeoutMs,
                    const QString &progress)
{
    const QString reason = io.outcome == YPipeIo::TimedOut ? QStringLiteral("timed out after %1 ms").arg(timeoutMs)
                                                            : io.reason;
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(operation), pathText(path), reason) + progress;
}

bool isLost(const YPipeIo &io)
{
    return io.outcome != YPipeIo::TimedOut;
}

} // namespace

TNVPrivate::YPipeDeadline::YPipeDeadline(qint64 timeoutMs)
    : m_end(std::chrono::steady_clock::now()
            + std::chrono::milliseconds(std::clamp<qint64>(timeoutMs, 0, LongestTimeoutMs)))
    , m_infinite(timeoutMs < 0)
{
}

int TNVPrivate::YPipeDeadline::remainingMs() const
{
    if (m_infinite)
        return -1;
    const auto left = m_end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return int(std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
}

YNamedPipe::YNamedPipe(const QByteArray &path, std::unique_ptr<YPipeSocket> socket)
    : m_path(path)
    , m_socket(std::move(socket))
{
}

YNamedPipe::~YNamedPipe() = default;

bool YNamedPipe::write(const QByteArray &data, qint64 &written, int timeoutMs)
{
    written = 0;
    if (!checkConnected("write to"))
        return false;
    const YPipeIo io = m_socket->write(data.constData(), data.size(), YPipeDeadline(timeoutMs));
    written = io.bytes;
    if (io.outcome == YPipeIo::Done)
        return true;
    setLastError(failureText("write to", m_path, io, timeoutMs,
                             QStringLiteral(" (%1 of %2 bytes written)").arg(written).arg(data.size())),
                 isLost(io));
    return false;
}

qint64 YNamedPipe::read(char *buffer, qint64 maxSize, int timeoutMs)
{
    if (!checkConnected("read from"))
        return -1;
    const YPipeIo io = m_socket->read(buffer, maxSize, YPipeDeadline(timeoutMs));
    if (io.outcome == YPipeIo::Done)
        return io.bytes;
    setLastError(failureText("read from", m_path, io, timeoutMs, QString()), isLost(io));
    return io.outcome == YPipeIo::TimedOut ? 0 : -1;
}

bool YNamedPipe::readMsg(QByteArray &buffer, qint64 size, int timeoutMs)
{
    if (!checkConnected("read from"))
        return false;
    if (size < 0) {
        setLastError(QStringLiteral("read from %1: invalid message size %2").arg(pathText(m_path)).arg(size), false);
        return false;
    }
    const YPipeDeadline deadline(timeoutMs);
    qint64 received = 0;
    while (received < size) {
        const qint64 chunk = std::min(size - received, ReadChunk);
        const qsizetype before = buffer.size();
        buffer.resize(before + chunk);
        const YPipeIo io = m_socket->read(buffer.data() + before, chunk, deadline);
        buffer.resize(before + io.bytes);
        received += io.bytes;
        if (io.outcome != YPipeIo::Done) {
            setLastError(failureText("read from", m_path, io, timeoutMs,
                                     QStringLiteral(" (%1 of %2 bytes received)").arg(received).arg(size)),
                         isLost(io));
            return false;
        }
    }
    return true;
}

void YNamedPipe::disconnect()
{
    m_socket.reset();
}

bool YNamedPipe::isConnected() const
{
    return m_socket && !m_lost;
}

bool YNamedPipe::isLostConnection() const
{
    return m_lost;
}

QString YNamedPipe::getLastErrorString() const
{
    return m_lastError;
}

QByteArray YNamedPipe::getPipePath() const
{
    return m_path;
}

QByteArray YNamedPipe::resolvePipePath(const QByteArray &name)
{
    return TNVPrivate::pipePath(name);
}

QByteArray YNamedPipe::runtimeDirectory()
{
    return TNVPrivate::pipeRuntimeDirectory();
}

void YNamedPipe::setSocket(std::unique_ptr<YPipeSocket> socket)
{
    m_socket = std::move(socket);
    m_lastError.clear();
    m_lost = false;
}

YPipeSocket *YNamedPipe::socket() const
{
    return m_socket.get();
}

void YNamedPipe::setLastError(const QString &error, bool lost)
{
    m_lastError = error;
    m_lost = m_lost || lost;
}

bool YNamedPipe::checkConnected(const char *operation)
{
    if (m_socket)
        return true;
    setLastError(QStringLiteral("%1 %2: not connected").arg(QLatin1String(operation), pathText(m_path)), true);
    return false;
}

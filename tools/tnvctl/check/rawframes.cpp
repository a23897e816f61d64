// SPDX-License-Identifier: MIT
#include "rawframes.h"

#include "componentpipe.h"

#include "TNVIpcProtocol.h"
#include "YException.h"

#include <QtEndian>

namespace {

// Seconds that connectTo passes to connectOrThrow before it gives up on the socket.
constexpr int ConnectTimeoutSeconds = 5;
// The cut point for shown, counted in QString characters (UTF-16 code units): a reply of 200
// characters shows as its first 160 followed by an ellipsis.
constexpr int ShownLength = 160;

} // namespace

QByteArray frameOf(const QByteArray &body)
{
    // The header is the body's length as four little-endian bytes; for example the 10-byte body
    // {"type":0} gets the header 0a 00 00 00 in front of it.
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
}

quint32 announcedLength(const QByteArray &bytes)
{
    // The caller must pass at least the four header bytes; Q_ASSERT checks this only in debug
    // builds.
    Q_ASSERT(bytes.size() >= 4);
    return qFromLittleEndian<quint32>(bytes.constData());
}

QByteArray statusRequestFrame()
{
    return frameOf(QByteArrayLiteral("{\"type\":0}"));
}

std::unique_ptr<YNamedPipeClient> connectTo(const QByteArray &path)
{
    auto client = std::make_unique<YNamedPipeClient>(path);
    connectOrThrow(*client, ConnectTimeoutSeconds);
    return client;
}

void writeAll(YNamedPipe &pipe, const QByteArray &bytes)
{
    qint64 written = 0;
    if (!pipe.write(bytes, written, DaemonWaitMs))
        throw YException(pipe.getLastErrorString());
}

FrameRead readFrame(YNamedPipe &pipe, QByteArray &body, int timeoutMs)
{
    QByteArray header;
    if (!pipe.readMsg(header, 4, timeoutMs))
        return pipe.isLostConnection() ? FrameRead::Closed : FrameRead::TimedOut;
    const quint32 length = announcedLength(header);
    // The length is checked before the body is read, so an oversized header leads to no read of
    // that size; body is left as it was on this path and on a failed header read.
    if (length > TNVIpcProtocol::MaxBodyLength)
        return FrameRead::TooLong;
    body.clear();
    // The body gets DaemonWaitMs, not the caller's timeout, which covers only the wait for the
    // header.
    if (!pipe.readMsg(body, length, DaemonWaitMs))
        return pipe.isLostConnection() ? FrameRead::Closed : FrameRead::TimedOut;
    return FrameRead::Frame;
}

QString shown(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    return text.size() <= ShownLength ? text : text.left(ShownLength) + QStringLiteral("…");
}

// SPDX-License-Identifier: MIT
#include "ipc/ipcframe_p.h"

#include "TNVIpcProtocol.h"
#include "YNamedPipe.h"
#include "baselib/json/yjsonaccess_p.h"

#include <QtEndian>

namespace TNVPrivate {

QString lengthRefusal(qint64 length)
{
    return QStringLiteral("Message length %1 refused: the limit is %2 bytes")
        .arg(length)
        .arg(TNVIpcProtocol::MaxBodyLength);
}

WriteResult writeFrame(YNamedPipe &pipe, const QByteArray &body)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    frame += body;
    return writeFramed(pipe, frame);
}

WriteResult writeFramed(YNamedPipe &pipe, QByteArray &frame)
{
    Q_ASSERT(frame.size() >= HeaderSize);
    const qsizetype bodySize = frame.size() - HeaderSize;
    if (bodySize > qsizetype(TNVIpcProtocol::MaxBodyLength))
        return WriteResult::Refused;
    // Header and body leave in one write: written apart, the reader wakes for
    // the header alone and sleeps again until the body follows, which doubles
    // the cost of a round trip. A short write still tells which part failed.
    qToLittleEndian<quint32>(quint32(bodySize), frame.data());
    qint64 written = 0;
    const bool complete = pipe.write(frame, written, FrameTimeoutMs) && written == frame.size();
    if (complete)
        return WriteResult::Written;
    return written < HeaderSize ? WriteResult::HeaderFailed : WriteResult::BodyFailed;
}

bool readFrameBody(YNamedPipe &pipe, const QByteArray &header, QByteArray &body, QString &error)
{
    Q_ASSERT(header.size() == HeaderSize);
    const quint32 length = qFromLittleEndian<quint32>(header.constData());
    if (length > TNVIpcProtocol::MaxBodyLength) {
        error = lengthRefusal(length);
        return false;
    }
    // A caller that reads often may hand in the same buffer every time: its memory is kept.
    body.resize(0);
    if (!pipe.readMsg(body, length, FrameTimeoutMs)) {
        error = pipe.getLastErrorString();
        return false;
    }
    return true;
}

QString refusal(const YJSONRoot &message)
{
    if (!YJSONAccess::overBudget(message))
        return QString();
    return QStringLiteral("Message refused: ") + message.errorString();
}

QByteArray frameBody(const YJSONElement &message)
{
    return YJSONAccess::formatUtf8(message);
}

} // namespace TNVPrivate

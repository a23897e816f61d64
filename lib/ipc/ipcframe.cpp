#include "ipc/ipcframe_p.h"

#include "TNVIpcProtocol.h"
#include "YNamedPipe.h"

#include <QtEndian>

namespace tnvipc {

WriteResult writeFrame(YNamedPipe &pipe, const QByteArray &body)
{
    QByteArray header(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), header.data());
    qint64 written = 0;
    if (!pipe.write(header, written, FrameTimeoutMs) || written != HeaderSize)
        return WriteResult::HeaderFailed;
    written = 0;
    if (!pipe.write(body, written, FrameTimeoutMs) || written != body.size())
        return WriteResult::BodyFailed;
    return WriteResult::Written;
}

bool readFrameBody(YNamedPipe &pipe, const QByteArray &header, QByteArray &body, QString &error)
{
    Q_ASSERT(header.size() == HeaderSize);
    const quint32 length = qFromLittleEndian<quint32>(header.constData());
    if (length > TNVIpcProtocol::MaxBodyLength) {
        error = QStringLiteral("Message length %1 refused: the limit is %2 bytes")
                    .arg(length)
                    .arg(TNVIpcProtocol::MaxBodyLength);
        return false;
    }
    body.clear();
    if (!pipe.readMsg(body, length, FrameTimeoutMs)) {
        error = pipe.getLastErrorString();
        return false;
    }
    return true;
}

} // namespace tnvipc

// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_IPCFRAME_P_H
#define TNVLIB_IPCFRAME_P_H

#include <QByteArray>
#include <QString>

class YJSONElement;
class YJSONRoot;
class YNamedPipe;

namespace TNVPrivate {

// The frame on the pipe: the body length as four bytes, little-endian on every
// host, then the body. Both the client side (TNVIpcProtocol) and the server
// thread read and write frames through these, so that the length bound and the
// byte order live in one place.

constexpr int HeaderSize = 4;
/** Time-out of each write, and of a body read once its header has arrived. */
constexpr int FrameTimeoutMs = 3000;

enum class WriteResult { Written, Refused, HeaderFailed, BodyFailed };

/** Why a body of length bytes may not travel: it is over TNVIpcProtocol::MaxBodyLength. */
QString lengthRefusal(qint64 length);

/**
 * Writes the header and the body; a short write is a failure of the part it
 * stopped in. A body over TNVIpcProtocol::MaxBodyLength, which the peer would
 * refuse, is Refused before anything is sent.
 */
WriteResult writeFrame(YNamedPipe &pipe, const QByteArray &body);
/**
 * The same for a frame written in place: HeaderSize bytes of room, then the
 * body; the header is filled in here. Saves a copy of a large body.
 */
WriteResult writeFramed(YNamedPipe &pipe, QByteArray &frame);

/**
 * Reads the body announced by the four header bytes. A length above
 * TNVIpcProtocol::MaxBodyLength is refused before anything is allocated or
 * read. On false, error says why: the refusal or the pipe's last error.
 */
bool readFrameBody(YNamedPipe &pipe, const QByteArray &header, QByteArray &body, QString &error);

/**
 * Why a parsed body is refused like a broken frame, or an empty text: a body
 * of more values than YJSONRoot::MaxValues, which could cost a reader far
 * more memory than its length. Any other invalid JSON is the reader's to judge.
 */
QString refusal(const YJSONRoot &message);

/** The body of a frame as the pipe carries it: the message's compact JSON in UTF-8. */
QByteArray frameBody(const YJSONElement &message);

} // namespace TNVPrivate

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_RAWSOCKET_H
#define TNV_BENCH_RAWSOCKET_H

// The floor that the library's pipes are held against: a plain AF_UNIX stream
// socket with blocking send/recv and the same frame (four-byte little-endian
// length, then the body), and no JSON.

#include <QByteArray>

namespace rawsocket {

/** A listening (listening = true) or connected socket at path; -1 on failure. */
int open(const QByteArray &path, bool listening);
/** The body prefixed with its four-byte length. */
QByteArray framed(const QByteArray &body);
bool sendAll(int fd, const QByteArray &bytes);
/** Reads one frame's body into buffer; false when the peer closed or broke. */
bool receiveFrame(int fd, QByteArray &buffer);

/** Serves one peer of listener: every frame received is answered with reply (already framed). */
void serveFixedReply(int listener, const QByteArray &reply);

} // namespace rawsocket

#endif

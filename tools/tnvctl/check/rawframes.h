// SPDX-License-Identifier: MIT
#ifndef TNVCTL_CHECK_RAWFRAMES_H
#define TNVCTL_CHECK_RAWFRAMES_H

// Frames as bytes on a connection: the check writes what a well-behaved client
// never would and reads replies without trusting them.

#include "YNamedPipeClient.h"

#include <QByteArray>
#include <QString>

#include <memory>

/** The daemon's wait for a reply, and the component's for each write. */
constexpr int DaemonWaitMs = 3000;

QByteArray frameOf(const QByteArray &body);
/** The body length that the first four bytes announce. */
quint32 announcedLength(const QByteArray &bytes);
/** {"type":0} in its frame. */
QByteArray statusRequestFrame();

/** A new connection to the socket at path; throws YException saying why there is none. */
std::unique_ptr<YNamedPipeClient> connectTo(const QByteArray &path);
/** Writes all of bytes; throws YException when it cannot. */
void writeAll(YNamedPipe &pipe, const QByteArray &bytes);

enum class FrameRead { Frame, TimedOut, Closed, TooLong };

/**
 * Reads the next frame, waiting up to timeoutMs for its header and the
 * daemon's wait for its body. A header over TNVIpcProtocol::MaxBodyLength is
 * TooLong, and its body is not read.
 */
FrameRead readFrame(YNamedPipe &pipe, QByteArray &body, int timeoutMs);

/** A reply as the report shows it: its text, cut short. */
QString shown(const QByteArray &body);

#endif

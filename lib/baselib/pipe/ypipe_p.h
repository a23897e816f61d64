// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YPIPE_P_H
#define TNVLIB_YPIPE_P_H

// The platform side of the named pipes. YNamedPipe and its kin hold only the
// policy (time-outs, retries, error texts); everything that touches the
// system sits behind these two interfaces so that a second back end can be
// added beside ypipe_unix.cpp.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <memory>

namespace TNVPrivate {

/** What a read or a write came to. */
struct YPipeIo
{
    enum Outcome {
        Done,     ///< the operation did what was asked (a read: some bytes arrived)
        TimedOut, ///< the deadline passed; the connection is intact
        Closed,   ///< the peer closed the connection
        Failed    ///< the connection broke; reason holds the system's text
    };
    qint64 bytes = 0;
    Outcome outcome = Done;
    QString reason;
};

/** A connected end. Destroying it closes the connection. */
class YPipeSocket
{
public:
    virtual ~YPipeSocket() = default;
    /** Waits until data arrives (or the deadline passes) and reads at most maxSize bytes. */
    virtual YPipeIo read(char *buffer, qint64 maxSize, const QDeadlineTimer &deadline) = 0;
    /** Writes all size bytes unless the deadline passes or the connection breaks first. */
    virtual YPipeIo write(const char *data, qint64 size, const QDeadlineTimer &deadline) = 0;
};

/** What one attempt to connect came to. */
struct YPipeConnectResult
{
    std::unique_ptr<YPipeSocket> socket;
    /** The server exists but cannot take the connection now; worth another try. */
    bool busy = false;
    /** On failure: the operation, the path and the system's text. */
    QString error;
};

/** What one wait of the listening end came to: a peer, a refused peer, an error or nothing. */
struct YPipeAcceptResult
{
    std::unique_ptr<YPipeSocket> socket;
    /** A peer that was turned away, in words; it has been closed already. */
    QString refusedPeer;
    /** A failure of the listening end itself. */
    QString error;
};

/** The listening end. Destroying it stops listening and removes its file. */
class YPipeListener
{
public:
    virtual ~YPipeListener() = default;
    /** Waits for one peer until the deadline. Each refused peer ends the call with refusedPeer set. */
    virtual YPipeAcceptResult accept(const QDeadlineTimer &deadline) = 0;
};

/** Maps a pipe name to the path of its socket (see YNamedPipe). Empty for an empty name. */
QByteArray pipePath(const QByteArray &name);
/**
 * The per-user directory of pipes given by bare name: "tnv" in
 * $XDG_RUNTIME_DIR when that is this user's and closed to others (0700), else
 * "tnv" in /run/user/<uid> when that is this user's, else /tmp/tnv-<uid>.
 * Servers and clients resolve it alike, so they meet.
 */
QByteArray pipeRuntimeDirectory();
/** The choice of pipeRuntimeDirectory() for the given two candidates. */
QByteArray runtimeDirectoryFrom(QByteArray xdgRuntimeDirectory, const QByteArray &userRunDirectory);
/**
 * Points bare pipe names at another directory; an empty path restores the
 * default. Only tests use it, to work on a directory they may spoil.
 */
void setPipeRuntimeDirectoryForTesting(const QByteArray &directory);

/** One attempt to connect to the pipe at path; never blocks on a busy server. */
YPipeConnectResult connectPipe(const QByteArray &path);
/** Starts listening at path; throws YException with the reason on failure. */
std::unique_ptr<YPipeListener> listenPipe(const QByteArray &path);

} // namespace TNVPrivate

#endif

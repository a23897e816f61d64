// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YNAMEDPIPE_H
#define TNVLIB_YNAMEDPIPE_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QString>
#include <memory>

/**
 * One end of a connected named pipe (on Unix, a Unix-domain stream socket).
 *
 * Naming: a name containing "/" is the socket's path; a name starting with
 * \\.\pipe\ loses that prefix; any other name is a socket in the per-user
 * runtime directory (see resolvePipePath()).
 *
 * No operation raises SIGPIPE; descriptors are close-on-exec; waits sleep in
 * the kernel until data arrives or the time-out ends, they never spin. A
 * negative time-out waits without limit.
 *
 * Failures are kept, not thrown: getLastErrorString() names the operation,
 * the path and the system's reason ("read from /tmp/tnv-0/x: connection
 * closed by the peer"). A time-out leaves the connection intact; anything
 * else marks it lost for good.
 */
class TNVLIB_EXPORT YNamedPipe
{
public:
    virtual ~YNamedPipe();
    YNamedPipe(const YNamedPipe &) = delete;
    YNamedPipe &operator=(const YNamedPipe &) = delete;

    /**
     * Writes all of data within timeoutMs milliseconds. Returns true when every
     * byte was written; written holds the number of bytes that were.
     */
    virtual bool write(const QByteArray &data, qint64 &written, int timeoutMs);
    /**
     * Reads what is available, at most maxSize bytes, waiting up to timeoutMs
     * for the first byte. Returns the bytes read; 0 on time-out, -1 at the end
     * of the stream or on an error (see isLostConnection()).
     */
    virtual qint64 read(char *buffer, qint64 maxSize, int timeoutMs);
    /**
     * Appends exactly size bytes to buffer, waiting up to timeoutMs in all.
     * Returns true only with all of them. On false, isLostConnection() tells a
     * closed or broken connection from a time-out, and getLastErrorString()
     * says which; the bytes that did arrive are appended all the same.
     * The buffer grows as the bytes arrive, not by size up front.
     */
    virtual bool readMsg(QByteArray &buffer, qint64 size, int timeoutMs);
    /** Closes the connection. Further reads and writes fail. Calling it twice is harmless. */
    virtual void disconnect();

    bool isConnected() const;
    /** True once the peer closed the connection, it broke, or an operation found none; a new connection clears it. */
    bool isLostConnection() const;
    /** The last failure in words; empty when nothing failed yet. */
    QString getLastErrorString() const;
    /** The resolved path of the pipe. */
    QByteArray getPipePath() const;

    /** Maps a pipe name to the socket path that it stands for. */
    static QByteArray resolvePipePath(const QByteArray &name);
    /**
     * The per-user directory for pipes given by bare name: $XDG_RUNTIME_DIR/tnv
     * when that directory is this user's with mode 0700, else
     * /run/user/<uid>/tnv when that directory is this user's, else
     * /tmp/tnv-<uid> (e.g. /tmp/tnv-1000).
     */
    static QByteArray runtimeDirectory();

protected:
    /**
     * A pipe at path with no connection: every operation fails with "not
     * connected" until one is made. Connections come from YNamedPipeClient
     * and YNamedPipeConnectionsServer.
     */
    explicit YNamedPipe(const QByteArray &path);

private:
    // Both make connections and hand them to the pipe's private part.
    friend class YNamedPipeClient;
    friend class YNamedPipeConnectionsServer;
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

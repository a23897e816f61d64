// SPDX-License-Identifier: MIT
#ifndef TNV_FUZZ_FUZZ_PIPE_H
#define TNV_FUZZ_FUZZ_PIPE_H

// The raw side of a pipe connection for the frame fuzzers: plain POSIX
// sockets, so that the library's own pipe code sits only on the side under
// test, and the input reaches it exactly as it was given.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

/** A socket path in a directory of this process's own, removed at exit. */
QByteArray fuzzSocketPath(const char *name);

/** Owns one descriptor; -1 when there is none. */
class RawSocket
{
public:
    explicit RawSocket(int fd = -1) : m_fd(fd) {}
    ~RawSocket();
    RawSocket(RawSocket &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;
    RawSocket &operator=(RawSocket &&) = delete;

    int fd() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

    /** Listens at path (replacing a file left there); aborts when it cannot. */
    static RawSocket listenAt(const QByteArray &path);
    /** Connects to path; aborts when it cannot. */
    static RawSocket connectTo(const QByteArray &path);
    /** Takes the next peer of a listening socket; aborts when none comes. */
    RawSocket acceptPeer() const;

    /**
     * Writes all of data, then closes the writing side: the peer reads the
     * input to its end and then sees the end of the stream, so no read of the
     * code under test waits for its time-out.
     */
    void sendAll(const uint8_t *data, size_t size) const;
    /** Everything the peer sends until it closes the connection. */
    QByteArray receiveAll() const;

private:
    int m_fd;
};

/**
 * Splits what the library sent into the bodies of its frames (four-byte
 * little-endian length, then the body). Aborts when the bytes end inside a
 * frame: the library writes whole frames or none.
 */
QList<QByteArray> splitFrames(const QByteArray &bytes);

/**
 * The log level for an input of size bytes: short inputs have every message
 * built (level 5), so the code that renders what a peer sent is fuzzed too;
 * long ones, which may hold hundreds of frames, log the connection events
 * only (level 3), or they would spend their time formatting time stamps.
 */
int messageLevelFor(size_t size);

/**
 * The bodies that a reader must take from an input, in order: every whole
 * frame up to the first length above TNVIpcProtocol::MaxBodyLength or the
 * first frame that the input cuts short.
 */
QList<QByteArray> expectedBodies(const uint8_t *data, size_t size);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_PEER_SUPPORT_H
#define TNV_TESTS_SUPPORT_PEER_SUPPORT_H

// What the pipe tests need beyond the library: the process's descriptors and
// heap, and a peer that runs as another user.

#include <QByteArray>

#include <cstddef>
#include <set>

#include <sys/types.h>

/** The descriptors this process has open. */
std::set<int> openDescriptors();

/**
 * Bytes that malloc has handed out and not yet taken back; -1 under a
 * sanitizer, whose allocator keeps freed memory aside on purpose.
 */
long long heapBytesInUse();

/**
 * A child process that becomes uid and gid 65534 (root only), connects to the
 * socket at path and writes request there. Built only with calls that are
 * safe in a child of a process with threads.
 */
class StrangerPeer
{
public:
    static constexpr uid_t Uid = 65534;

    enum Outcome {
        /** The server closed the connection without sending a byte. */
        SawConnectionClosed = 0,
        CouldNotBecomeStranger = 10,
        CouldNotConnect = 11,
        ConnectionStayedOpen = 12,
        GotData = 13,
        /** The child did not end normally. */
        Crashed = 14,
    };

    StrangerPeer(const QByteArray &path, const QByteArray &request = QByteArray());
    /** Waits for the child, if outcome() has not. */
    ~StrangerPeer();
    StrangerPeer(const StrangerPeer &) = delete;
    StrangerPeer &operator=(const StrangerPeer &) = delete;

    /** Waits up to timeoutMs until the child has connected and written; false when it did not. */
    bool waitUntilConnected(int timeoutMs = 20000);
    /** Waits for the child's end and says what it saw. */
    Outcome outcome();

private:
    pid_t m_child = -1;
    int m_connected = -1;   // read end of a pipe the child writes one byte to
};

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_PIPE_FAULTS_H
#define TNV_TESTS_SUPPORT_PIPE_FAULTS_H

// Makes a system call of the pipe back end fail on real sockets, through the
// back end's table of calls (baselib/pipe/ypipesyscalls_p.h).

#include <QByteArray>

/** When the calls it applies to fail; by default every one of them. */
struct PipeFaultPlan
{
    /** Fails only this many; the calls after them are real. */
    PipeFaultPlan &times(int count)
    {
        failures = count;
        return *this;
    }
    /** Lets the first count through before it starts failing. */
    PipeFaultPlan &skipping(int count)
    {
        skipped = count;
        return *this;
    }
    /** Send: lets this many bytes through, in as many calls as it takes, before failing (a peer leaving mid-write). */
    PipeFaultPlan &afterBytes(qint64 bytes)
    {
        passedBytes = bytes;
        return *this;
    }

    int failures = -1;
    int skipped = 0;
    qint64 passedBytes = 0;
};

/**
 * While it lives, one call of the pipe back end fails with the given error
 * wherever it applies: on the descriptors of one kind, or on one path. Error
 * 0 makes the call do nothing and report success instead. One fault per call
 * at a time; its destructor puts the real call back.
 */
class PipeFault
{
public:
    enum class Call { Socket, Bind, Listen, Accept, Connect, PeerCredentials, Recv, Send, Poll, Lstat, Chmod, Fchmod,
                      Mkdir, Unlink };
    /** The descriptors a fault of a socket call applies to. */
    enum class On { AnySocket, ListeningSocket, AcceptedConnection, ClientConnection };

    using Plan = PipeFaultPlan;

    PipeFault(Call call, int error, On on = On::AnySocket, const Plan &plan = Plan());
    /** A fault of a call on a path (Bind, Connect: the socket's address), on that path only. */
    PipeFault(Call call, int error, const QByteArray &path, const Plan &plan = Plan());
    ~PipeFault();
    PipeFault(const PipeFault &) = delete;
    PipeFault &operator=(const PipeFault &) = delete;

    /** How many calls it has failed so far. */
    int hits() const;
    /** Waits up to timeoutMs until it has failed count calls. */
    bool waitForHits(int count, int timeoutMs = 5000) const;

private:
    void install(int error, On on, const QByteArray &path, const Plan &plan);

    Call m_call;
};

#endif

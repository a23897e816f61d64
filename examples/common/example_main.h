// SPDX-License-Identifier: MIT
// What the example components' main() functions share: starting the server
// and waiting for SIGINT or SIGTERM. Header-only, so that each example still
// builds on its own against an installed TNVLib.
#ifndef TNV_EXAMPLES_EXAMPLE_MAIN_H
#define TNV_EXAMPLES_EXAMPLE_MAIN_H

#include <TNVIpcServer.h>
#include <YException.h>
#include <YNamedPipe.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>

/**
 * SIGINT and SIGTERM, blocked from construction on. Construct it before any
 * thread starts (the server thread included), so that every thread inherits
 * the mask and the signals wait for wait() instead of ending the process.
 */
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }

    /** Waits for one of them. */
    void wait() const
    {
        int signal = 0;
        sigwait(&m_set, &signal);
    }
    /** Waits for one of them at most that long; whether one came. */
    bool waitFor(const timespec &timeout) const { return sigtimedwait(&m_set, nullptr, &timeout) > 0; }

private:
    sigset_t m_set;
};

/** Starts the component's server on pipe and says where; false, with the reason printed, when it cannot. */
inline bool startServing(TNVIpcServer &component, const QByteArray &pipe)
{
    try {
        component.startServer(pipe);
    } catch (const YException &e) {
        std::fprintf(stderr, "cannot serve %s: %s\n", pipe.constData(), e.what());
        return false;
    }
    std::printf("serving %s; stop with SIGINT or SIGTERM\n", YNamedPipe::resolvePipePath(pipe).constData());
    std::fflush(stdout);
    return true;
}

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_PIPE_TEST_SUPPORT_H
#define TNV_TESTS_PIPE_TEST_SUPPORT_H

// Helpers shared by the named-pipe tests: scratch directories, a connected
// pair, and readings of the process's descriptors, context switches and
// processor time.

#include "YDebug.h"
#include "YException.h"
#include "YNamedPipe.h"
#include "YNamedPipeClient.h"
#include "YNamedPipeConnectionsServer.h"
#include "log_capture.h"
#include "baselib/pipe/ypipe_p.h"
#include "peer_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace pipetest {

/** A fresh directory under /tmp, removed with everything in it at the end. */
class ScratchDirectory
{
public:
    ScratchDirectory()
    {
        QByteArray pattern("/tmp/tnv-pipe-test-XXXXXX");
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchDirectory() { QDir(QString::fromLocal8Bit(m_path)).removeRecursively(); }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    QByteArray path() const { return m_path; }
    QByteArray file(const char *name) const { return m_path + '/' + name; }

private:
    QByteArray m_path;
};

/** Points bare pipe names at another directory while it lives. */
class RuntimeDirectoryOverride
{
public:
    explicit RuntimeDirectoryOverride(const QByteArray &directory)
    {
        TNVPrivate::setPipeRuntimeDirectoryForTesting(directory);
    }
    ~RuntimeDirectoryOverride() { TNVPrivate::setPipeRuntimeDirectoryForTesting(QByteArray()); }
    RuntimeDirectoryOverride(const RuntimeDirectoryOverride &) = delete;
    RuntimeDirectoryOverride &operator=(const RuntimeDirectoryOverride &) = delete;
};

/** A server, a client connected to it and the server's end of that connection. */
struct ConnectedPipes
{
    explicit ConnectedPipes(const QByteArray &path)
        : server(std::make_unique<YNamedPipeConnectionsServer>(path))
        , client(std::make_unique<YNamedPipeClient>(path))
    {
        if (client->connect(5))
            accepted = server->waitForNewConnection(5000);
    }
    bool isReady() const { return client->isConnected() && accepted; }

    std::unique_ptr<YNamedPipeConnectionsServer> server;
    std::unique_ptr<YNamedPipeClient> client;
    std::unique_ptr<YNamedPipe> accepted;
};

/** The message of the YException that constructing a server on name throws; empty when none. */
inline QString serverFailure(const QByteArray &name)
{
    try {
        YNamedPipeConnectionsServer server(name);
    } catch (const YException &e) {
        return e.message();
    }
    return QString();
}

/** Leaves a socket file at path that nobody listens on, like a server that crashed. */
inline bool leaveStaleSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

/** How often the calling thread has given up the processor of its own accord. */
inline long voluntaryContextSwitches()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(long(::syscall(SYS_gettid))));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

/** Processor time that the calling thread has used, in milliseconds. */
inline qint64 threadCpuMilliseconds()
{
    timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

} // namespace pipetest

#endif

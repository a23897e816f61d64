// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YPIPESYSCALLS_P_H
#define TNVLIB_YPIPESYSCALLS_P_H

// The system calls of the Unix pipe back end go through this table, so that
// tests can make any of them fail the way a bad day does (a full descriptor
// table, a peer that resets, a read-only directory) on real sockets. A
// preloaded interposer would do the same but cannot stand in front of the
// sanitizers' own interceptors. Every entry is the real call unless a test
// replaced it; the library never writes the table. An entry is read afresh at
// every call, relaxed: a plain load, and a test may swap it while a server
// thread runs.

#include <atomic>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TNVPrivate {

struct YPipeSystemCalls
{
    std::atomic<int (*)(int, int, int)> socket{::socket};
    std::atomic<int (*)(int, const sockaddr *, socklen_t)> bind{::bind};
    std::atomic<int (*)(int, int)> listen{::listen};
    std::atomic<int (*)(int, sockaddr *, socklen_t *, int)> accept4{::accept4};
    std::atomic<int (*)(int, const sockaddr *, socklen_t)> connect{::connect};
    std::atomic<int (*)(int, int, int, void *, socklen_t *)> getsockopt{::getsockopt};
    std::atomic<ssize_t (*)(int, void *, size_t, int)> recv{::recv};
    std::atomic<ssize_t (*)(int, const void *, size_t, int)> send{::send};
    std::atomic<int (*)(pollfd *, nfds_t, int)> poll{::poll};
    std::atomic<int (*)(const char *, struct stat *)> lstat{::lstat};
    std::atomic<int (*)(const char *, mode_t)> chmod{::chmod};
    std::atomic<int (*)(int, mode_t)> fchmod{::fchmod};
    std::atomic<int (*)(const char *, mode_t)> mkdir{::mkdir};
    std::atomic<int (*)(const char *)> unlink{::unlink};
};

inline YPipeSystemCalls pipeSystemCalls;

/** The calls of the table under their own names. */
namespace pipesys {

template <typename Entry, typename... Args>
auto call(const Entry &entry, Args... args)
{
    return entry.load(std::memory_order_relaxed)(args...);
}

inline int socket(int domain, int type, int protocol)
{
    return call(pipeSystemCalls.socket, domain, type, protocol);
}
inline int bind(int fd, const sockaddr *addr, socklen_t length)
{
    return call(pipeSystemCalls.bind, fd, addr, length);
}
inline int listen(int fd, int backlog)
{
    return call(pipeSystemCalls.listen, fd, backlog);
}
inline int accept4(int fd, sockaddr *addr, socklen_t *length, int flags)
{
    return call(pipeSystemCalls.accept4, fd, addr, length, flags);
}
inline int connect(int fd, const sockaddr *addr, socklen_t length)
{
    return call(pipeSystemCalls.connect, fd, addr, length);
}
inline int getsockopt(int fd, int level, int name, void *value, socklen_t *length)
{
    return call(pipeSystemCalls.getsockopt, fd, level, name, value, length);
}
inline ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    return call(pipeSystemCalls.recv, fd, buffer, size, flags);
}
inline ssize_t send(int fd, const void *data, size_t size, int flags)
{
    return call(pipeSystemCalls.send, fd, data, size, flags);
}
inline int poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    return call(pipeSystemCalls.poll, fds, count, timeoutMs);
}
inline int lstat(const char *path, struct stat *info)
{
    return call(pipeSystemCalls.lstat, path, info);
}
inline int chmod(const char *path, mode_t mode)
{
    return call(pipeSystemCalls.chmod, path, mode);
}
inline int fchmod(int fd, mode_t mode)
{
    return call(pipeSystemCalls.fchmod, fd, mode);
}
inline int mkdir(const char *path, mode_t mode)
{
    return call(pipeSystemCalls.mkdir, path, mode);
}
inline int unlink(const char *path)
{
    return call(pipeSystemCalls.unlink, path);
}

} // namespace pipesys

} // namespace TNVPrivate

#endif

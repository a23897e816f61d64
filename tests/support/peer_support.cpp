// SPDX-License-Identifier: MIT
#include "peer_support.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TNV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TNV_SANITIZED_ALLOCATOR 1
#endif
#endif

std::set<int> openDescriptors()
{
    std::set<int> fds;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        // opendir holds a descriptor of its own, which is left out along with the . and ..
        // entries.
        const int own = ::dirfd(dir);
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.' && ::atoi(entry->d_name) != own)
                fds.insert(::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return fds;
}

long long heapBytesInUse()
{
#ifdef TNV_SANITIZED_ALLOCATOR
    return -1;
#else
    // uordblks is malloc's count of bytes in allocated blocks.
    return static_cast<long long>(::mallinfo2().uordblks);
#endif
}

namespace {

/** The child's whole life: async-signal-safe calls only, then _exit with the outcome. */
[[noreturn]] void runStranger(const sockaddr_un &addr, const QByteArray &request, int connectedFd)
{
    // Groups and gid are dropped while the process is still root; after setuid it could no longer
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(StrangerPeer::Uid) != 0 || ::setuid(StrangerPeer::Uid) != 0)
        ::_exit(StrangerPeer::CouldNotBecomeStranger);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        ::_exit(StrangerPeer::CouldNotConnect);
    // The server may have closed already: what it does with the request is the test.
    (void)!::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    (void)!::write(connectedFd, "c", 1);
    pollfd entry = {fd, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1)
        ::_exit(StrangerPeer::ConnectionStayedOpen);
    char byte;
    // A return of 0 or a reset counts as closed; every other result, a byte included, counts as
    // GotData.
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? StrangerPeer::SawConnectionClosed : StrangerPeer::GotData);
}

} // namespace

StrangerPeer::StrangerPeer(const QByteArray &path, const QByteArray &request)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // qstrncpy keeps the path terminated, cutting one that is too long for sun_path.
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    int connected[2];
    // On failure no child starts and m_child stays -1, so outcome() returns Crashed.
    if (::pipe2(connected, O_CLOEXEC) != 0)
        return;
    m_child = ::fork();
    if (m_child == 0)
        runStranger(addr, request, connected[1]);
    ::close(connected[1]);
    m_connected = connected[0];
}

StrangerPeer::~StrangerPeer()
{
    if (m_child > 0)
        outcome();
    if (m_connected >= 0)
        ::close(m_connected);
}

bool StrangerPeer::waitUntilConnected(int timeoutMs)
{
    if (m_connected < 0)
        return false;
    pollfd entry = {m_connected, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

StrangerPeer::Outcome StrangerPeer::outcome()
{
    int status = 0;
    const bool ended = m_child > 0 && ::waitpid(m_child, &status, 0) == m_child;
    // Cleared so that the destructor does not wait a second time.
    m_child = -1;
    if (!ended || !WIFEXITED(status))
        return Crashed;
    // The exit code is the Outcome: code 11 reads as CouldNotConnect.
    return Outcome(WEXITSTATUS(status));
}

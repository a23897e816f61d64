// SPDX-License-Identifier: MIT
#include "pipe_faults.h"

#include "baselib/pipe/ypipesyscalls_p.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/un.h>

namespace {

using Call = PipeFault::Call;
using On = PipeFault::On;

// One rule slot per Call, indexed by its value from 0 up to Unlink.
constexpr int CallCount = int(Call::Unlink) + 1;

struct Rule
{
    // The errno a faked call sets; 0 makes the fake report success without running the real call.
    int error = 0;
    On on = On::AnySocket;
    QByteArray path;
    // Counts down with each faked failure; at 0 the rule lets every call through.
    int remaining = -1; // -1: every call
    // Matching calls that still run for real before the first failure.
    int skip = 0;
    // For Send only: bytes that may still go out before sends start failing.
    qint64 passBytes = 0;
    // Faked failures so far, read by hits().
    int hits = 0;
};

// Guards every rule: the back end may call from any thread while a test installs or reads one.
std::mutex g_mutex;
Rule g_rules[CallCount];

bool isListening(int fd)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    // SO_ACCEPTCONN is nonzero only on a socket that listen() has been called on.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

/** Accepted ends carry the server's address; a client's end has none. */
bool hasOwnAddress(int fd)
{
    sockaddr_un addr = {};
    socklen_t length = sizeof addr;
    // An unbound client socket's name has an empty sun_path.
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) == 0 && addr.sun_path[0] != '\0';
}

bool appliesTo(const Rule &rule, int fd, const char *path)
{
    // A path rule ignores on and matches only calls carrying that exact path; calls without a path
    // never match it.
    if (!rule.path.isEmpty())
        return path && rule.path == path;
    switch (rule.on) {
    case On::AnySocket:
        return true;
    case On::ListeningSocket:
        // Calls made without a descriptor (fd -1) match only AnySocket.
        return fd >= 0 && isListening(fd);
    case On::AcceptedConnection:
        return fd >= 0 && !isListening(fd) && hasOwnAddress(fd);
    case On::ClientConnection:
        return fd >= 0 && !isListening(fd) && !hasOwnAddress(fd);
    }
    return false;
}

/** What becomes of one call: the real one, the real one with fewer bytes, or a failure. */
struct Decision
{
    bool fail = false;
    qint64 byteLimit = -1;
};

Decision decide(Call call, int fd, const char *path)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    Rule &rule = g_rules[int(call)];
    Decision decision;
    // An exhausted or non-matching rule, then a pending skip, then a byte allowance each leave the
    // real call in place. With failures 2 and skipped 1, the first matching call runs, the next
    // two fail, and later ones run again.
    if (rule.remaining == 0 || !appliesTo(rule, fd, path))
        return decision;
    if (rule.skip > 0) {
        --rule.skip;
        return decision;
    }
    // While bytes remain, Send runs for real but limited; hits and remaining stay unchanged.
    if (rule.passBytes > 0) {
        decision.byteLimit = rule.passBytes;
        return decision;
    }
    if (rule.remaining > 0)
        --rule.remaining;
    ++rule.hits;
    decision.fail = true;
    // errno is set here so that the caller of the faked function sees it.
    errno = rule.error;
    return decision;
}

/** For the calls that return 0 or -1: the faked result, or none when the call is to run. */
bool faked(Call call, int fd, const char *path, int &result)
{
    if (!decide(call, fd, path).fail)
        return false;
    // An error of 0 fakes success: the real call is skipped and 0 returned.
    result = errno == 0 ? 0 : -1;
    return true;
}

const char *addressPath(const sockaddr *addr)
{
    // Only Unix addresses carry a path; others give null, which no path rule matches.
    return addr && addr->sa_family == AF_UNIX ? reinterpret_cast<const sockaddr_un *>(addr)->sun_path : nullptr;
}

int fakeSocket(int domain, int type, int protocol)
{
    int result;
    return faked(Call::Socket, -1, nullptr, result) ? result : ::socket(domain, type, protocol);
}

int fakeBind(int fd, const sockaddr *addr, socklen_t length)
{
    int result;
    return faked(Call::Bind, fd, addressPath(addr), result) ? result : ::bind(fd, addr, length);
}

int fakeListen(int fd, int backlog)
{
    int result;
    return faked(Call::Listen, fd, nullptr, result) ? result : ::listen(fd, backlog);
}

int fakeAccept4(int fd, sockaddr *addr, socklen_t *length, int flags)
{
    int result;
    return faked(Call::Accept, fd, nullptr, result) ? result : ::accept4(fd, addr, length, flags);
}

int fakeConnect(int fd, const sockaddr *addr, socklen_t length)
{
    int result;
    return faked(Call::Connect, fd, addressPath(addr), result) ? result : ::connect(fd, addr, length);
}

int fakeGetsockopt(int fd, int level, int name, void *value, socklen_t *length)
{
    int result;
    // Only SO_PEERCRED is faked; other options always reach the real getsockopt.
    if (level == SOL_SOCKET && name == SO_PEERCRED && faked(Call::PeerCredentials, fd, nullptr, result))
        return result;
    return ::getsockopt(fd, level, name, value, length);
}

ssize_t fakeRecv(int fd, void *buffer, size_t size, int flags)
{
    int result;
    return faked(Call::Recv, fd, nullptr, result) ? result : ::recv(fd, buffer, size, flags);
}

ssize_t fakeSend(int fd, const void *data, size_t size, int flags)
{
    const Decision decision = decide(Call::Send, fd, nullptr);
    // An error of 0 pretends that every byte went out.
    if (decision.fail)
        return errno == 0 ? ssize_t(size) : -1;
    if (decision.byteLimit < 0)
        return ::send(fd, data, size, flags);
    // With passBytes 10 and a send of 25, 10 bytes go out and the allowance drops to 0, so the
    // next matching send fails.
    const ssize_t sent = ::send(fd, data, std::min(size, size_t(decision.byteLimit)), flags);
    if (sent > 0) {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_rules[int(Call::Send)].passBytes -= sent;
    }
    return sent;
}

int fakePoll(pollfd *fds, nfds_t count, int timeoutMs)
{
    int result;
    // Only the first descriptor of the set decides whether the rule applies.
    return faked(Call::Poll, count ? fds[0].fd : -1, nullptr, result) ? result : ::poll(fds, count, timeoutMs);
}

int fakeLstat(const char *path, struct stat *info)
{
    int result;
    return faked(Call::Lstat, -1, path, result) ? result : ::lstat(path, info);
}

int fakeChmod(const char *path, mode_t mode)
{
    int result;
    return faked(Call::Chmod, -1, path, result) ? result : ::chmod(path, mode);
}

int fakeFchmod(int fd, mode_t mode)
{
    int result;
    return faked(Call::Fchmod, fd, nullptr, result) ? result : ::fchmod(fd, mode);
}

int fakeMkdir(const char *path, mode_t mode)
{
    int result;
    return faked(Call::Mkdir, -1, path, result) ? result : ::mkdir(path, mode);
}

int fakeUnlink(const char *path)
{
    int result;
    return faked(Call::Unlink, -1, path, result) ? result : ::unlink(path);
}

/** Sends the back end's call through its fake, or back to the real one. */
void route(Call call, bool fake)
{
    // Swaps one entry in the back end's shared table of call pointers; each Call has its own
    // entry, so faults on different calls leave one another alone.
    TNVPrivate::YPipeSystemCalls &calls = TNVPrivate::pipeSystemCalls;
    switch (call) {
    case Call::Socket: calls.socket = fake ? fakeSocket : ::socket; break;
    case Call::Bind: calls.bind = fake ? fakeBind : ::bind; break;
    case Call::Listen: calls.listen = fake ? fakeListen : ::listen; break;
    case Call::Accept: calls.accept4 = fake ? fakeAccept4 : ::accept4; break;
    case Call::Connect: calls.connect = fake ? fakeConnect : ::connect; break;
    case Call::PeerCredentials: calls.getsockopt = fake ? fakeGetsockopt : ::getsockopt; break;
    case Call::Recv: calls.recv = fake ? fakeRecv : ::recv; break;
    case Call::Send: calls.send = fake ? fakeSend : ::send; break;
    case Call::Poll: calls.poll = fake ? fakePoll : ::poll; break;
    case Call::Lstat: calls.lstat = fake ? fakeLstat : ::lstat; break;
    case Call::Chmod: calls.chmod = fake ? fakeChmod : ::chmod; break;
    case Call::Fchmod: calls.fchmod = fake ? fakeFchmod : ::fchmod; break;
    case Call::Mkdir: calls.mkdir = fake ? fakeMkdir : ::mkdir; break;
    case Call::Unlink: calls.unlink = fake ? fakeUnlink : ::unlink; break;
    }
}

// Takes no lock: each caller that touches the rule holds g_mutex already.
Rule &ruleOf(Call call)
{
    return g_rules[int(call)];
}

} // namespace

PipeFault::PipeFault(Call call, int error, On on, const Plan &plan)
    : m_call(call)
{
    install(error, on, QByteArray(), plan);
}

PipeFault::PipeFault(Call call, int error, const QByteArray &path, const Plan &plan)
    : m_call(call)
{
    // on plays no part here, since appliesTo checks a non-empty path first.
    install(error, On::AnySocket, path, plan);
}

void PipeFault::install(int error, On on, const QByteArray &path, const Plan &plan)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        Rule &rule = ruleOf(m_call);
        // A fresh Rule first, so hits and counters from an earlier fault on this call do not carry
        // over.
        rule = Rule();
        rule.error = error;
        rule.on = on;
        rule.path = path;
        rule.remaining = plan.failures;
        rule.skip = plan.skipped;
        rule.passBytes = plan.passedBytes;
    }
    // Routed only after the rule is complete, so the fake never runs against a half-filled rule.
    route(m_call, true);
}

PipeFault::~PipeFault()
{
    // The back end goes back to the real call before the rule is reset.
    route(m_call, false);
    const std::lock_guard<std::mutex> lock(g_mutex);
    ruleOf(m_call) = Rule();
}

int PipeFault::hits() const
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return ruleOf(m_call).hits;
}

bool PipeFault::waitForHits(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 5 ms, since hits rise on whatever thread the back end calls from.
    while (hits() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

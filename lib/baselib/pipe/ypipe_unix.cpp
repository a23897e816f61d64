// SPDX-License-Identifier: MIT
// Named pipes as Unix-domain stream sockets.
//
// Every descriptor is non-blocking and close-on-exec from its creation, so no
// child process inherits a pipe and no call can block past its deadline;
// waiting is poll() with the time that is left. Sends carry MSG_NOSIGNAL: a
// vanished peer is an error result, never SIGPIPE in the host.

#include "ypipe_p.h"
#include "ypipesyscalls_p.h"

#include "YException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TNVPrivate {

namespace {

// Peers queued beyond this wait in connect() until the server takes one.
constexpr int ListenBacklog = 16;

QString systemText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString systemError(const char *operation, const QByteArray &path, int error)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(operation), QString::fromLocal8Bit(path), systemText(error));
}

/** Owns one descriptor. */
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&) = delete;

    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

Descriptor newSocket()
{
    return Descriptor(pipesys::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

/** Fills addr with path; false with error set when the path does not fit. */
bool makeAddress(const QByteArray &path, sockaddr_un &addr, QString &error)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const qsizetype maxLength = qsizetype(sizeof addr.sun_path) - 1;
    if (path.isEmpty()) {
        error = QStringLiteral("empty pipe name");
        return false;
    }
    if (path.contains('\0')) {
        error = QStringLiteral("pipe path contains a zero byte: %1").arg(QString::fromLocal8Bit(path));
        return false;
    }
    if (path.size() > maxLength) {
        error = QStringLiteral("pipe path too long (%1 bytes, at most %2): %3")
                    .arg(path.size())
                    .arg(maxLength)
                    .arg(QString::fromLocal8Bit(path));
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

const sockaddr *asSockaddr(const sockaddr_un &addr)
{
    return reinterpret_cast<const sockaddr *>(&addr);
}

/** Waits for events on fd until the deadline: 1 ready, 0 timed out, -1 failed (errno set). */
int waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd entry = {fd, events, 0};
        // remainingTime() rounds up, so the wait never ends early; -1 when
        // the deadline never expires is what poll takes for no limit.
        const int timeoutMs = int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
        const int ready = pipesys::poll(&entry, 1, timeoutMs);
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

YPipeIo ioResult(YPipeIo::Outcome outcome, qint64 bytes, const QString &reason = QString())
{
    YPipeIo io;
    io.bytes = bytes;
    io.outcome = outcome;
    io.reason = reason;
    return io;
}

YPipeIo brokenConnection(int error, qint64 bytes)
{
    const bool closed = error == ECONNRESET || error == EPIPE;
    return ioResult(closed ? YPipeIo::Closed : YPipeIo::Failed, bytes, systemText(error));
}

class UnixPipeSocket : public YPipeSocket
{
public:
    explicit UnixPipeSocket(Descriptor &&fd) : m_fd(std::move(fd)) {}

    YPipeIo read(char *buffer, qint64 maxSize, const QDeadlineTimer &deadline) override
    {
        if (maxSize <= 0)
            return ioResult(YPipeIo::Done, 0);
        const size_t size = size_t(std::min<qint64>(maxSize, SSIZE_MAX));
        if (m_aheadBegin < m_aheadEnd)
            return ioResult(YPipeIo::Done, takeAhead(buffer, size));
        // The first read after a write waits for the peer's answer: trying
        // recv() before poll() would only fail, one system call more on every
        // heartbeat on both sides.
        if (m_awaitingAnswer) {
            m_awaitingAnswer = false;
            const int ready = waitFor(m_fd.get(), POLLIN, deadline);
            if (ready == 0)
                return ioResult(YPipeIo::TimedOut, 0);
            if (ready < 0)
                return brokenConnection(errno, 0);
        }
        // A small read (a frame header) takes whatever else has arrived as
        // well, so that the body after it costs no system call of its own.
        const bool direct = size >= sizeof m_ahead;
        for (;;) {
            const ssize_t n = direct ? pipesys::recv(m_fd.get(), buffer, size, MSG_DONTWAIT)
                                     : pipesys::recv(m_fd.get(), m_ahead, sizeof m_ahead, MSG_DONTWAIT);
            if (n > 0) {
                if (direct)
                    return ioResult(YPipeIo::Done, n);
                m_aheadBegin = 0;
                m_aheadEnd = size_t(n);
                return ioResult(YPipeIo::Done, takeAhead(buffer, size));
            }
            if (n == 0)
                return ioResult(YPipeIo::Closed, 0, QStringLiteral("connection closed by the peer"));
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return brokenConnection(errno, 0);
            const int ready = waitFor(m_fd.get(), POLLIN, deadline);
            if (ready == 0)
                return ioResult(YPipeIo::TimedOut, 0);
            if (ready < 0)
                return brokenConnection(errno, 0);
        }
    }

    YPipeIo write(const char *data, qint64 size, const QDeadlineTimer &deadline) override
    {
        qint64 done = 0;
        while (done < size) {
            const size_t chunk = size_t(std::min<qint64>(size - done, SSIZE_MAX));
            const ssize_t n = pipesys::send(m_fd.get(), data + done, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return brokenConnection(errno, done);
            const int ready = waitFor(m_fd.get(), POLLOUT, deadline);
            if (ready == 0)
                return ioResult(YPipeIo::TimedOut, done);
            if (ready < 0)
                return brokenConnection(errno, done);
        }
        m_awaitingAnswer = true;
        return ioResult(YPipeIo::Done, done);
    }

private:
    qint64 takeAhead(char *buffer, size_t size)
    {
        const size_t n = std::min(size, m_aheadEnd - m_aheadBegin);
        std::memcpy(buffer, m_ahead + m_aheadBegin, n);
        m_aheadBegin += n;
        return qint64(n);
    }

    Descriptor m_fd;
    bool m_awaitingAnswer = false;
    // Bytes received ahead of the reads that will ask for them.
    char m_ahead[4096];
    size_t m_aheadBegin = 0;
    size_t m_aheadEnd = 0;
};

/** Why the peer on fd may not be served; empty when it may. */
QString peerRefusal(int fd, const QByteArray &path)
{
    ucred cred = {};
    socklen_t length = sizeof cred;
    if (pipesys::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return QStringLiteral("Refused a connection on %1 from a peer of unknown identity (%2)")
            .arg(QString::fromLocal8Bit(path), systemText(errno));
    const uid_t self = ::geteuid();
    if (cred.uid == self || cred.uid == 0)
        return QString();
    return QStringLiteral("Refused a connection on %1 from uid %2 (pid %3): only uid %4 and root may connect")
        .arg(QString::fromLocal8Bit(path))
        .arg(cred.uid)
        .arg(cred.pid)
        .arg(self);
}

class UnixPipeListener : public YPipeListener
{
public:
    UnixPipeListener(Descriptor &&fd, const QByteArray &path, const struct stat &file)
        : m_fd(std::move(fd))
        , m_path(path)
        , m_device(file.st_dev)
        , m_inode(file.st_ino)
    {
    }

    ~UnixPipeListener() override
    {
        // Remove the file only while it is still ours: a later server may have
        // replaced it after this one was found stale.
        struct stat file;
        if (pipesys::lstat(m_path.constData(), &file) == 0 && S_ISSOCK(file.st_mode) && file.st_dev == m_device
            && file.st_ino == m_inode)
            pipesys::unlink(m_path.constData());
    }

    /** Starts listening; throws YException with the reason. */
    void listen()
    {
        if (pipesys::listen(m_fd.get(), ListenBacklog) != 0)
            throw YException(systemError("listen on", m_path, errno));
    }

    YPipeAcceptResult accept(const QDeadlineTimer &deadline) override
    {
        YPipeAcceptResult result;
        for (;;) {
            Descriptor peer(pipesys::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.isValid()) {
                // A refused peer is closed as peer goes out of scope.
                result.refusedPeer = peerRefusal(peer.get(), m_path);
                if (result.refusedPeer.isEmpty())
                    result.socket = std::make_unique<UnixPipeSocket>(std::move(peer));
                return result;
            }
            // A peer that gave up between poll() and accept() leaves nothing to take.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                result.error = systemError("accept on", m_path, errno);
                return result;
            }
            const int ready = waitFor(m_fd.get(), POLLIN, deadline);
            if (ready == 0)
                return result;
            if (ready < 0) {
                result.error = systemError("wait for peers on", m_path, errno);
                return result;
            }
        }
    }

private:
    Descriptor m_fd;
    QByteArray m_path;
    dev_t m_device;
    ino_t m_inode;
};

std::mutex &runtimeDirectoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QByteArray &runtimeDirectoryOverride()
{
    static QByteArray directory;
    return directory;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

/**
 * Makes sure that the runtime directory is ours alone: owned by this user and
 * closed to everybody else, so nobody can plant or replace a socket in it.
 * Returns the reason when it is not; a missing directory is created when
 * create is true and is no error when it is false (connecting then fails).
 */
QString checkRuntimeDirectory(const QByteArray &directory, bool create)
{
    const QString name = QString::fromLocal8Bit(directory);
    if (create && pipesys::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST)
        return systemError("create directory", directory, errno);
    struct stat info;
    if (pipesys::lstat(directory.constData(), &info) != 0)
        return (!create && errno == ENOENT) ? QString() : systemError("inspect directory", directory, errno);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("runtime directory %1 is not a directory; refusing to use it").arg(name);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("runtime directory %1 belongs to uid %2, not to uid %3; refusing to use it")
            .arg(name)
            .arg(info.st_uid)
            .arg(::geteuid());
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("runtime directory %1 has mode %2, open to other users; refusing to use it")
            .arg(name)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

/**
 * True when directory is an absolute path to a directory (not a link to one)
 * of this user; when private, also closed to everybody else (mode 0700).
 */
bool isOwnDirectory(const QByteArray &directory, bool requirePrivate)
{
    struct stat info;
    if (!directory.startsWith('/') || pipesys::lstat(directory.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (!requirePrivate || (info.st_mode & 07777) == 0700);
}

/** The reason not to use path's directory, for paths in the runtime directory. */
QString checkDirectoryOf(const QByteArray &path, bool create)
{
    const QByteArray directory = directoryOf(path);
    if (directory != TNVPrivate::pipeRuntimeDirectory())
        return QString();
    return checkRuntimeDirectory(directory, create);
}

QString notALockFile(const QByteArray &path, const QByteArray &lockPath, const char *what)
{
    return QStringLiteral("listen on %1: the lock file %2 is %3; refusing to use it (remove it if nothing else "
                          "needs it)")
        .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(lockPath), QLatin1String(what));
}

/** "belongs to <user> (uid N) and has mode 0MMM"; empty when there is no such file. */
QString ownerOf(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return QString();
    passwd entry;
    passwd *found = nullptr;
    char buffer[1024];
    const bool named = ::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found;
    return QStringLiteral("belongs to %1 (uid %2) and has mode %3")
        .arg(named ? QString::fromLocal8Bit(found->pw_name) : QStringLiteral("no known user"))
        .arg(info.st_uid)
        .arg(QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0')));
}

/**
 * Locks the file beside the socket at path for the whole of probe, unlink,
 * bind and listen, so that of two servers starting on one path at once the
 * second is told so instead of removing the first one's fresh socket. The
 * file stays when the server ends: removing it would let a third server lock
 * a new file while a second still holds the old one.
 */
Descriptor lockStartOf(const QByteArray &path)
{
    const QByteArray lockPath = path + ".lock";
    // Anyone who may write to a shared directory can plant a FIFO, a device
    // or a link under this name: none of them is followed or waited on.
    Descriptor fd(::open(lockPath.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         0600));
    if (!fd.isValid()) {
        const int error = errno;
        if (error == ELOOP)
            throw YException(notALockFile(path, lockPath, "a symbolic link"));
        // Without a file, it is the directory that is closed to us.
        const QString owner = error == EACCES ? ownerOf(lockPath) : QString();
        if (!owner.isEmpty())
            throw YException(QStringLiteral("listen on %1: cannot open the lock file %2 (%3): it %4; remove it or "
                                            "start as its owner")
                                 .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(lockPath),
                                      systemText(error), owner));
        throw YException(systemError("create the lock file", lockPath, error));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        throw YException(systemError("inspect the lock file", lockPath, errno));
    if (!S_ISREG(info.st_mode))
        throw YException(notALockFile(path, lockPath, "not a regular file"));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw YException(QStringLiteral("listen on %1: another server is starting there")
                                 .arg(QString::fromLocal8Bit(path)));
        throw YException(systemError("lock", lockPath, errno));
    }
    return fd;
}

/**
 * Clears the way for a new socket at path: a socket file that nobody listens
 * on is removed; a live server or a file that is not a socket stops us.
 */
void removeStaleSocket(const QByteArray &path, const sockaddr_un &addr)
{
    const QString name = QString::fromLocal8Bit(path);
    struct stat info;
    if (pipesys::lstat(path.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw YException(systemError("inspect", path, errno));
    }
    if (!S_ISSOCK(info.st_mode))
        throw YException(QStringLiteral("listen on %1: the path exists and is not a socket; refusing to replace it")
                             .arg(name));

    const Descriptor probe = newSocket();
    if (!probe.isValid())
        throw YException(systemError("create a socket to probe", path, errno));
    if (pipesys::connect(probe.get(), asSockaddr(addr), sizeof addr) == 0 || errno == EAGAIN)
        throw YException(QStringLiteral("listen on %1: another server is already listening there").arg(name));
    if (errno != ECONNREFUSED)
        throw YException(systemError("probe", path, errno));
    if (pipesys::unlink(path.constData()) != 0 && errno != ENOENT)
        throw YException(systemError("remove stale socket", path, errno));
}

} // namespace

QByteArray runtimeDirectoryFrom(QByteArray xdgRuntimeDirectory, const QByteArray &userRunDirectory)
{
    while (xdgRuntimeDirectory.size() > 1 && xdgRuntimeDirectory.endsWith('/'))
        xdgRuntimeDirectory.chop(1);
    if (isOwnDirectory(xdgRuntimeDirectory, true))
        return xdgRuntimeDirectory + "/tnv";
    if (isOwnDirectory(userRunDirectory, false))
        return userRunDirectory + "/tnv";
    return QByteArrayLiteral("/tmp/tnv-") + QByteArray::number(qulonglong(::geteuid()));
}

QByteArray pipeRuntimeDirectory()
{
    {
        std::lock_guard<std::mutex> lock(runtimeDirectoryMutex());
        if (!runtimeDirectoryOverride().isEmpty())
            return runtimeDirectoryOverride();
    }
    return runtimeDirectoryFrom(qgetenv("XDG_RUNTIME_DIR"),
                                QByteArrayLiteral("/run/user/") + QByteArray::number(qulonglong(::geteuid())));
}

void setPipeRuntimeDirectoryForTesting(const QByteArray &directory)
{
    std::lock_guard<std::mutex> lock(runtimeDirectoryMutex());
    runtimeDirectoryOverride() = directory;
}

QByteArray pipePath(const QByteArray &name)
{
    static const char prefix[] = "\\\\.\\pipe\\";
    const qsizetype prefixLength = qsizetype(sizeof prefix) - 1;
    QByteArray rest = name;
    // Pipe names of the other platform ignore case; so does the prefix here.
    if (rest.size() >= prefixLength && qstrnicmp(rest.constData(), prefix, prefixLength) == 0)
        rest = rest.mid(prefixLength);
    if (rest.isEmpty())
        return QByteArray();
    if (rest.contains('/'))
        return rest;
    return pipeRuntimeDirectory() + '/' + rest;
}

YPipeConnectResult connectPipe(const QByteArray &path)
{
    YPipeConnectResult result;
    sockaddr_un addr;
    QString reason;
    if (!makeAddress(path, addr, reason)) {
        result.error = QStringLiteral("connect: %1").arg(reason);
        return result;
    }
    result.error = checkDirectoryOf(path, false);
    if (!result.error.isEmpty())
        return result;
    Descriptor fd = newSocket();
    if (!fd.isValid()) {
        result.error = systemError("create a socket for", path, errno);
        return result;
    }
    if (pipesys::connect(fd.get(), asSockaddr(addr), sizeof addr) == 0) {
        result.socket = std::make_unique<UnixPipeSocket>(std::move(fd));
        return result;
    }
    // A full backlog answers EAGAIN to a non-blocking connect; the server
    // exists and will take us once it catches up.
    result.busy = errno == EAGAIN || errno == EINTR;
    result.error = systemError("connect to", path, errno);
    return result;
}

std::unique_ptr<YPipeListener> listenPipe(const QByteArray &path)
{
    sockaddr_un addr;
    QString reason;
    if (!makeAddress(path, addr, reason))
        throw YException(QStringLiteral("listen: %1").arg(reason));
    reason = checkDirectoryOf(path, true);
    if (!reason.isEmpty())
        throw YException(reason);
    const Descriptor startLock = lockStartOf(path);
    removeStaleSocket(path, addr);

    Descriptor fd = newSocket();
    if (!fd.isValid())
        throw YException(systemError("create a socket for", path, errno));
    // Linux gives the socket file the mode of the unbound socket's inode, so
    // the file is born 0600 and no other user ever gets a chance to connect.
    pipesys::fchmod(fd.get(), 0600);
    if (pipesys::bind(fd.get(), asSockaddr(addr), sizeof addr) != 0)
        throw YException(systemError("bind", path, errno));
    struct stat file;
    if (pipesys::lstat(path.constData(), &file) != 0)
        throw YException(systemError("inspect", path, errno));
    auto listener = std::make_unique<UnixPipeListener>(std::move(fd), path, file);
    // Elsewhere the umask decides; nobody can connect before listen(), so
    // correcting the mode now leaves no window either.
    if ((file.st_mode & 0777) != 0600 && pipesys::chmod(path.constData(), 0600) != 0)
        throw YException(systemError("chmod", path, errno));
    listener->listen();
    return listener;
}

} // namespace TNVPrivate

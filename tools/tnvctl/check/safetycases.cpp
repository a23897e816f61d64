// SPDX-License-Identifier: MIT
// The permissions of the socket and its directory: who else may reach the
// component, or take its place.

#include "checkcase.h"

#include "YException.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/** The user the component runs as, from the kernel's record of a connection to it. */
uid_t componentUid(const QByteArray &path)
{
    // Zero-initialising keeps sun_path NUL-terminated; the >= test below leaves room for that
    // terminator.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        throw YException(QStringLiteral("%1: the path is too long for a socket").arg(QString::fromLocal8Bit(path)));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    // Short-circuiting stops at the first failing call; SO_PEERCRED returns the credentials the
    // kernel recorded for the process listening on the socket.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    // errno is saved before close, which could overwrite it, so the message names the failure of
    // socket, connect or getsockopt.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw YException(QStringLiteral("cannot learn who serves %1: %2")
                             .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(error))));
    return credentials.uid;
}

struct stat statOrThrow(const QByteArray &path)
{
    struct stat info = {};
    // lstat looks at a symlink itself rather than what it points to, so a symlink at the socket
    // path fails the S_ISSOCK test.
    if (::lstat(path.constData(), &info) != 0)
        throw YException(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path),
                                                      QString::fromLocal8Bit(std::strerror(errno))));
    return info;
}

QString modeText(const struct stat &info)
{
    // Only the permission and special bits are kept, in octal with a leading 0: a socket's st_mode
    // 0140600 becomes "0600", and 04755 becomes "04755".
    return QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0'));
}

Finding socketPermissions(const CheckTarget &target)
{
    const struct stat info = statOrThrow(target.path);
    // Both calls throw YException when the path cannot be examined or no one answers on it; the
    // exception leaves this case instead of a Finding.
    const uid_t owner = componentUid(target.path);
    const QString what = QStringLiteral("mode %1, owner uid %2, the component runs as uid %3")
                             .arg(modeText(info)).arg(info.st_uid).arg(owner);
    if (!S_ISSOCK(info.st_mode))
        return {Verdict::Fail, QStringLiteral("not a socket: ") + what};
    if (info.st_uid != owner)
        return {Verdict::Fail, what + QStringLiteral(": the socket belongs to another user")};
    // Any group or other bit fails: 0600 passes, but 0660 or 0601 fails.
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return {Verdict::Fail, what + QStringLiteral(": other users may connect and pose as the daemon")};
    return {Verdict::Pass, what};
}

Finding directoryPermissions(const CheckTarget &target)
{
    // The parent directory of the socket path, made absolute.
    const QByteArray directory = QFileInfo(QString::fromLocal8Bit(target.path)).absolutePath().toLocal8Bit();
    const struct stat info = statOrThrow(directory);
    const uid_t owner = componentUid(target.path);
    const QString what = QStringLiteral("%1: mode %2, owner uid %3")
                             .arg(QString::fromLocal8Bit(directory), modeText(info)).arg(info.st_uid);
    if (target.perUserDirectory) {
        // The directory must belong to the uid the component runs as and have no group or other
        // bits, so 0700 passes and 0750 fails.
        if (info.st_uid != owner || (info.st_mode & (S_IRWXG | S_IRWXO)))
            return {Verdict::Fail, what + QStringLiteral(": the per-user directory must be the component's user's "
                                                         "(uid %1) with mode 0700").arg(owner)};
        return {Verdict::Pass, what + QStringLiteral(" (the per-user directory)")};
    }
    // A path given in full lies where its owner chose; only others who may
    // replace the socket there are worth a word.
    const bool othersMayReplace = (info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX);
    if (othersMayReplace)
        return {Verdict::Warn, what + QStringLiteral(": other users may replace the socket")};
    return {Verdict::Pass, what};
}

} // namespace

std::vector<CheckCase> safetyCases()
{
    // Neither case sends a frame: one looks at the filesystem, and the only connection made is the
    // one that asks the kernel for the peer's uid.
    return {
        makeCase("safety.socket", "nothing: the socket file is looked at, and the kernel asked who listens on it",
                 "Pipes and who may connect", "The component creates the socket with mode `0600`.",
                 socketPermissions, true),
        makeCase("safety.directory", "nothing: the socket's directory is looked at", "Pipes and who may connect",
                 "The per-user directory is created with mode `0700` and refused when another user owns it or when "
                 "others may use it.",
                 directoryPermissions, true),
    };
}

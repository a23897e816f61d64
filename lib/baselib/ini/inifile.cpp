// SPDX-License-Identifier: MIT
#include "baselib/ini/inifile_p.h"

#include <QDir>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TNVPrivate {

namespace {

QString cannotRead(const QString &path, const QString &reason)
{
    return QStringLiteral("%1 cannot be read: %2").arg(path, reason);
}

QString tooLarge(const QString &path, qint64 size)
{
    return QStringLiteral("%1 is too large: %2 bytes, at most %3").arg(path).arg(size).arg(MaxIniFileBytes);
}

// Closes the descriptor on every return path of readIniFileBytes. After a failed open, fd is
// negative and errno is still as open left it.
class OpenFile
{
public:
    // O_NONBLOCK lets a FIFO open without waiting for a writer. O_CLOEXEC keeps the descriptor
    // from child processes, and O_NOCTTY stops a terminal from becoming the controlling one.
    explicit OpenFile(const QByteArray &path)
        : m_fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
    {
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

/** Up to limit bytes from fd; false with errno set on a read error. */
bool readUpTo(int fd, qint64 limit, QByteArray &bytes)
{
    char chunk[16 * 1024];
    while (bytes.size() < limit) {
        // Each read asks for at most the room left, so bytes never exceeds limit. A read
        // interrupted by a signal (EINTR) is simply retried.
        const ssize_t got = ::read(fd, chunk, size_t(qMin<qint64>(sizeof chunk, limit - bytes.size())));
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            bytes.append(chunk, got);
    }
    return true;
}

/** A name no file of this process had before: the temporary file's own part is random, the counter never repeats. */
QString freshCopyTemplate()
{
    // Relaxed ordering is enough, because only the uniqueness of each returned number matters.
    static std::atomic<quint64> copies{0};
    return QStringLiteral("%1/tnv-settings-%2-XXXXXX.ini")
        .arg(QDir::tempPath())
        .arg(copies.fetch_add(1, std::memory_order_relaxed));
}

} // namespace

QString readIniFileBytes(const QString &path, QByteArray &bytes)
{
    bytes.clear();
    const OpenFile file(QFile::encodeName(path));
    if (file.fd() < 0)
        return errno == ENOENT ? QStringLiteral("%1 does not exist").arg(path) : cannotRead(path, qt_error_string(errno));
    struct stat info;
    if (::fstat(file.fd(), &info) != 0)
        return cannotRead(path, qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    // An oversized file is rejected from its stat size before any byte is read.
    if (info.st_size > MaxIniFileBytes)
        return tooLarge(path, info.st_size);
    // One byte more than allowed tells a file that grew since fstat().
    QByteArray read;
    // With a limit of 1,048,577, a file that grew to 2 MB after fstat yields 1,048,577 bytes and
    // is reported as too large with that count.
    if (!readUpTo(file.fd(), MaxIniFileBytes + 1, read))
        return cannotRead(path, qt_error_string(errno));
    if (read.size() > MaxIniFileBytes)
        return tooLarge(path, read.size());
    // bytes is assigned only here, so on every failure it stays as cleared at the start.
    bytes = std::move(read);
    return QString();
}

QString readIniFile(const QString &path, const std::function<void(QSettings &)> &read)
{
    QByteArray bytes;
    const QString why = readIniFileBytes(path, bytes);
    if (!why.isEmpty())
        return why;
    QTemporaryFile copy(freshCopyTemplate());
    // The flush puts the bytes in the file before QSettings opens it by name.
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return cannotRead(path, QStringLiteral("no private copy in %1: %2").arg(QDir::tempPath(), copy.errorString()));
    copy.close();
    // settings is destroyed before copy, and copy removes the temporary file when it goes out of
    // scope after read() has run.
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    read(settings);
    return QString();
}

} // namespace TNVPrivate

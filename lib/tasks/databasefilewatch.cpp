// SPDX-License-Identifier: MIT
#include "databasefilewatch_p.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace TNVPrivate {

namespace {

// What a commit does to the files: rollback journal created, written, then
// deleted, truncated or its header zeroed; database written; in WAL mode the
// log written.
constexpr uint32_t CommitEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO;
constexpr int FirstRecheckMs = 5;
constexpr int LastRecheckMs = 1000;
constexpr qint64 NeighbourQuietMs = 5;

// The first bytes of a rollback journal that still has to be played back or
// committed. A committed journal kept in place (journal_mode PERSIST) has them
// zeroed; so has a journal still being written before its first sync.
constexpr unsigned char JournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// SQLite keeps the journal and the log beside the file a link points to, and
// writes there: the link's own directory sees none of it.
QFileInfo resolved(const QString &databasePath)
{
    const QFileInfo file(databasePath);
    const QString target = file.canonicalFilePath();
    return target.isEmpty() ? file : QFileInfo(target);
}

} // namespace

DatabaseFileWatch::DatabaseFileWatch(const QString &databasePath)
{
    const QFileInfo file = resolved(databasePath);
    m_fileName = file.fileName().toLocal8Bit();
    if (m_fileName.isEmpty())
        return;
    m_journalName = m_fileName + "-journal";
    m_walName = m_fileName + "-wal";
    m_journalPath = file.absoluteFilePath().toLocal8Bit() + "-journal";
    m_fd = inotifyCalls.init.load(std::memory_order_relaxed)(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    const auto addWatch = inotifyCalls.addWatch.load(std::memory_order_relaxed);
    if (addWatch(m_fd, file.absolutePath().toLocal8Bit().constData(), CommitEvents | IN_ONLYDIR) < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

DatabaseFileWatch::~DatabaseFileWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

// A look while the writer is between its journal and its commit finds the old
// rows at best, and at worst takes a read lock that holds the commit up. The
// journal's removal is the commit: its event comes while the removal may not
// yet show to stat(), so it is taken at its word.
bool DatabaseFileWatch::waitForNextLook(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    QDeadlineTimer recheck = recheckTimer();
    for (;;) {
        switch (waitForChange(std::min(deadline, recheck))) {
        case Change::JournalRemoved:
            return true;
        case Change::Written:
            m_recheckMs = FirstRecheckMs;
            break;
        case Change::None:
            if (m_recheckMs > 0 && recheck.hasExpired()) {
                m_recheckMs = m_recheckMs >= LastRecheckMs ? 0 : m_recheckMs * 2;
                break;
            }
            if (deadline.hasExpired())
                return false;
            // Only other files changed. A neighbour that writes without pause
            // would wake us for every write: its events are left to gather
            // for a while, ours then wait as long as a count would anyway.
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::min<qint64>(NeighbourQuietMs, std::min(deadline, recheck).remainingTime())));
            continue;
        }
        if (!journalInUse())
            return true;
        recheck = recheckTimer();
    }
}

QDeadlineTimer DatabaseFileWatch::recheckTimer() const
{
    return m_recheckMs > 0 ? QDeadlineTimer(m_recheckMs, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever);
}

bool DatabaseFileWatch::journalInUse() const
{
    const int fd = open(m_journalPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    unsigned char header[sizeof JournalMagic];
    const bool inUse = pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)
                       && std::memcmp(header, JournalMagic, sizeof header) == 0;
    close(fd);
    return inUse;
}

// Events of other files in the directory (the console's database beside the
// daemon's, a busy log) are read and dropped: they never end a wait.
DatabaseFileWatch::Change DatabaseFileWatch::waitForChange(const QDeadlineTimer &until)
{
    pollfd watch{m_fd, POLLIN, 0};
    // remainingTime() rounds up, so the wait never ends early; -1 when the
    // deadline never expires is what poll takes for no limit.
    if (poll(&watch, 1, int(std::min<qint64>(until.remainingTime(), INT_MAX))) <= 0)
        return Change::None;
    alignas(inotify_event) char buffer[4096 + NAME_MAX + 1];
    Change change = Change::None;
    for (;;) {
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return change;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            // An overflowed queue lost events that may have been ours.
            if (!(event->mask & IN_Q_OVERFLOW) && (event->len == 0 || !isDatabaseFile(event->name)))
                continue;
            if ((event->mask & IN_DELETE) && m_journalName == event->name)
                change = Change::JournalRemoved;
            else if (change == Change::None)
                change = Change::Written;
        }
    }
}

bool DatabaseFileWatch::isDatabaseFile(const char *name) const
{
    return m_fileName == name || m_journalName == name || m_walName == name;
}

} // namespace TNVPrivate

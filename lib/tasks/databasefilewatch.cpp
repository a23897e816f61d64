#include "databasefilewatch_p.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>
#include <climits>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TNVPrivate {

namespace {

// What a commit does to the files: rollback journal created, database
// written, journal deleted (or truncated); in WAL mode the log written.
constexpr uint32_t CommitEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO;
constexpr int FirstRecheckMs = 5;
constexpr int LastRecheckMs = 1000;

// The database itself or "<name>-journal", "<name>-wal", "<name>-shm".
bool isDatabaseFile(const char *name, const QByteArray &databaseName)
{
    const QByteArray entry(name);
    return entry == databaseName || (entry.startsWith(databaseName) && entry.at(databaseName.size()) == '-');
}

} // namespace

DatabaseFileWatch::DatabaseFileWatch(const QString &databasePath)
{
    const QFileInfo file(databasePath);
    m_fileName = file.fileName().toLocal8Bit();
    if (m_fileName.isEmpty())
        return;
    m_journalPath = file.absoluteFilePath().toLocal8Bit() + "-journal";
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    if (inotify_add_watch(m_fd, file.absolutePath().toLocal8Bit().constData(), CommitEvents) < 0) {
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
void DatabaseFileWatch::waitForNextLook(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        const QDeadlineTimer recheck(m_recheckMs > 0 ? m_recheckMs : timeoutMs, Qt::PreciseTimer);
        const int waitMs = int(std::min(deadline.remainingTime(), recheck.remainingTime()));
        const Change change = waitForChange(waitMs);
        if (change == Change::JournalRemoved)
            return;
        if (change == Change::Written)
            m_recheckMs = FirstRecheckMs;
        else if (m_recheckMs > 0 && recheck.hasExpired())
            m_recheckMs = m_recheckMs >= LastRecheckMs ? 0 : m_recheckMs * 2;
        else
            return; // the caller's time is up
        if (!journalInUse())
            return;
    }
}

bool DatabaseFileWatch::journalInUse() const
{
    struct stat journal;
    return stat(m_journalPath.constData(), &journal) == 0 && journal.st_size > 0;
}

// Other files of the directory (the console's database beside the daemon's)
// wake the poll as well, but count as no change.
DatabaseFileWatch::Change DatabaseFileWatch::waitForChange(int timeoutMs)
{
    pollfd watch{m_fd, POLLIN, 0};
    if (poll(&watch, 1, std::max(timeoutMs, 0)) <= 0)
        return Change::None;
    const QByteArray journalName = m_fileName + "-journal";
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
            if (!(event->mask & IN_Q_OVERFLOW) && (event->len == 0 || !isDatabaseFile(event->name, m_fileName)))
                continue;
            if ((event->mask & IN_DELETE) && journalName == event->name)
                change = Change::JournalRemoved;
            else if (change == Change::None)
                change = Change::Written;
        }
    }
}

} // namespace TNVPrivate

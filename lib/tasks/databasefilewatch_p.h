// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_DATABASEFILEWATCH_P_H
#define TNVLIB_DATABASEFILEWATCH_P_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>

#include <sys/inotify.h>

namespace TNVPrivate {

/**
 * The two inotify calls that may refuse a watch: the instances of the user
 * used up (EMFILE) or its watches (ENOSPC). Tests replace an entry to see the
 * wait go on without a watch; a preloaded interposer would not work under the
 * sanitizers. The library never writes it.
 */
struct InotifyCalls
{
    std::atomic<int (*)(int)> init{::inotify_init1};
    std::atomic<int (*)(int, const char *, uint32_t)> addWatch{::inotify_add_watch};
};

inline InotifyCalls inotifyCalls;

/**
 * Tells a waiting thread when to look at an SQLite database again because
 * another connection, of this process or another one, may have committed to
 * it: the file, its rollback journal or its write-ahead log was written,
 * created or removed. Works without an event loop (inotify on the directory
 * where SQLite keeps these files, that of the file a link points to; read by
 * the waiting thread itself), so it serves a caller blocked in a plain
 * function call. Changes to other files of the directory are never a reason
 * to look.
 *
 * A change is not yet a commit: a rollback journal still in use means the
 * writer is between its first write and its commit, and in WAL mode the
 * commit becomes visible only after the log's last write reached the disk,
 * which no file event reports. So after a change the watch also says to look
 * again 5, 10, 20 ... ms later, until the next change or a second.
 *
 * A watch that could not be set up (no inotify instance left, a directory
 * that is gone) is not valid.
 */
class DatabaseFileWatch
{
public:
    explicit DatabaseFileWatch(const QString &databasePath);
    ~DatabaseFileWatch();
    DatabaseFileWatch(const DatabaseFileWatch &) = delete;
    DatabaseFileWatch &operator=(const DatabaseFileWatch &) = delete;

    bool isValid() const { return m_fd >= 0; }
    /**
     * Blocks for at most timeoutMs, until it is time to look at the database
     * again; false when the time ran out without a reason to look.
     */
    bool waitForNextLook(int timeoutMs);

private:
    enum class Change { None, Written, JournalRemoved };
    Change waitForChange(const QDeadlineTimer &until);
    bool isDatabaseFile(const char *name) const;
    bool journalInUse() const;
    QDeadlineTimer recheckTimer() const;

    int m_fd = -1;
    QByteArray m_fileName;
    QByteArray m_journalName;
    QByteArray m_walName;
    QByteArray m_journalPath;
    int m_recheckMs = 0;
};

} // namespace TNVPrivate

#endif

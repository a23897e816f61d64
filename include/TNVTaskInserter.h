// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVTASKINSERTER_H
#define TNVLIB_TNVTASKINSERTER_H

#include "YDbConnectionPtr.h"
#include "YDebug.h"
#include "tnv.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QSqlDatabase>

#include <memory>

/**
 * Hands one task to the daemon as a row of TNV_TASKS and, when asked, waits
 * until the daemon has consumed it (deleted the row). On a server the wait
 * polls once a second. On an SQLite file it also looks again whenever the
 * file, its journal or its write-ahead log changes (at most once per 5 ms), so
 * it returns within milliseconds of the daemon's commit; the once-a-second
 * poll stays as a floor.
 *
 * The fields stay as set across inserts; every insert writes a new row with
 * them. A timeout of N > 0 waits N - 1 seconds: the first look right after the
 * insert, the last when the N - 1 seconds are over (the N polls of a server);
 * 0 looks not at all and counts as timed out; a negative timeout waits until
 * the row is gone. A time-out is not an error: it only sets isTimedOut(),
 * which no operation clears again.
 *
 * A lock held by another connection holds no count of a wait past its time:
 * on SQLite each count's busy time-out (15 s on the daemon's connections) is
 * cut to the time the wait has left and restored afterwards, a locked count is
 * made again at the next poll, and a wait whose time runs out while the
 * database is locked ends as a time-out, logging at level 1 that the file was
 * locked. A wait without limit repeats a locked count once, 500 ms later, and
 * then throws. The insert itself keeps the connection's busy time-out.
 *
 * Failures throw YException and leave the row as it is: a failed insert wrote
 * nothing, a failed wait leaves the task handed over. The one exception is a
 * server connection lost after the insert was sent: the task may or may not
 * have been applied, the error says so, and the insert is not repeated.
 */
class TNVLIB_EXPORT TNVTaskInserter
{
public:
    explicit TNVTaskInserter(YDebug::StreamId streamId = YDebug::STDERR);
    TNVTaskInserter(const TNVTaskInserter &other);
    TNVTaskInserter &operator=(const TNVTaskInserter &other);
    virtual ~TNVTaskInserter();

    void setNodeId(int nodeId);
    int getNodeId() const;
    void setExtraData(const QByteArray &extraData);
    const QByteArray &getExtraData() const;
    void setTaskType(const tnv::TaskType &taskType);
    const tnv::TaskType &getTaskType() const;
    /** True once any wait of this object ran out of time. */
    bool isTimedOut() const;
    /**
     * The TNV_TASKS_SEQUENCE key of the row that the last insert wrote: set
     * before the wait starts, so it names the task whether the wait then ends,
     * times out or fails. 0 before any insert, after an insert that wrote no
     * row, and when the driver reports no key.
     */
    int getSequenceKey() const;

    /**
     * Inserts over the given connection (which must not be null) and, with
     * wait, waits on it. Waiting needs the key the database assigned: when the
     * driver reports none, the row stays written and YException is thrown.
     */
    void insert(YDbConnectionPtr connection, bool wait, int timeout);
    /** The same over the daemon's local SQLite database (YorvDbSQliteInfo). */
    void insert(bool wait, int timeout);

    // The two steps of insert() one at a time, for a caller that shows the key
    // before it waits, so that whoever stands in for the daemon can find the task.
    /**
     * Writes the row; returns the sequence key the database assigned, 0 when
     * the driver reports none, and keeps it for getSequenceKey().
     */
    int doInsert(QSqlDatabase db);
    /** Waits, within the time-out described above, until the row with that key is gone. */
    void doWaitForCompletion(QSqlDatabase db, int timeout, int sequence);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

// SPDX-License-Identifier: MIT
#include "TNVTaskInserter.h"

#include "databasefilewatch_p.h"
#include "db/queryfailure_p.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YorvDbSQliteInfo.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A poll in each second of the wait, as on a server, also when the database
// file's changes are watched: a change the watch cannot see (a file system
// that reports none) costs at most that second.
constexpr int PollIntervalMs = 1000;
// Other writers' commits (progress rows, notifications) change the files too:
// at most one count per few milliseconds, however busy the database.
constexpr int MinRecountIntervalMs = 5;

std::unique_ptr<TNVPrivate::DatabaseFileWatch> watchIfLocalFile(const QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QSQLITE"))
        return nullptr;
    auto watch = std::make_unique<TNVPrivate::DatabaseFileWatch>(db.databaseName());
    return watch->isValid() ? std::move(watch) : nullptr;
}

// A count may wait on another connection's lock for as long as the busy
// time-out says (15 s on the daemon's connections), and a wait must end by its
// deadline: each count's busy time-out is cut to the time left, and the
// connection's own comes back when the wait ends.
class BusyTimeoutWithinDeadline
{
public:
    BusyTimeoutWithinDeadline(const QSqlDatabase &db, const QDeadlineTimer &deadline)
        : m_db(db)
        , m_deadline(deadline)
        , m_cuts(db.driverName() == QLatin1String("QSQLITE") && !deadline.isForever())
    {
        if (m_cuts)
            m_own = run(QStringLiteral("PRAGMA busy_timeout")).toInt();
        cut();
    }
    ~BusyTimeoutWithinDeadline()
    {
        try {
            if (m_cuts)
                run(QStringLiteral("PRAGMA busy_timeout = %1").arg(m_own));
        } catch (const YException &e) {
            YDEBUG(YDebug::STDERR, 0) << "TNVTaskInserter: the busy time-out was not restored:" << e.what() << yflush;
        }
    }
    BusyTimeoutWithinDeadline(const BusyTimeoutWithinDeadline &) = delete;
    BusyTimeoutWithinDeadline &operator=(const BusyTimeoutWithinDeadline &) = delete;

    void cut()
    {
        if (m_cuts)
            run(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::min<qint64>(m_own, m_deadline.remainingTime())));
    }

private:
    QVariant run(const QString &pragma)
    {
        QSafeSqlQuery query(m_db);
        query.prepare(pragma);
        query.exec();
        return query.next() ? query.value(0) : QVariant();
    }

    QSqlDatabase m_db;
    QDeadlineTimer m_deadline;
    bool m_cuts;
    int m_own = 0;
};

void insertAndWait(TNVTaskInserter &inserter, const QSqlDatabase &db, bool wait, int timeout)
{
    const int sequence = inserter.doInsert(db);
    if (!wait)
        return;
    // Polling for key 0 would find no row and report a task complete that the
    // daemon may not even have seen.
    if (sequence == 0)
        throw YException(QStringLiteral("TNVTaskInserter::insert: the database reported no key for the inserted "
                                        "task, so its completion cannot be awaited; the task stays queued."));
    inserter.doWaitForCompletion(db, timeout, sequence);
}

} // namespace

struct TNVTaskInserter::Private
{
    QByteArray extraData;
    tnv::TaskType taskType = static_cast<tnv::TaskType>(0);
    int nodeId = -1;
    YDebug::StreamId streamId;
    bool timedOut = false;
    int sequenceKey = 0;
};

TNVTaskInserter::TNVTaskInserter(YDebug::StreamId streamId)
    : d(std::make_unique<Private>())
{
    d->streamId = streamId;
}

TNVTaskInserter::TNVTaskInserter(const TNVTaskInserter &other)
    : d(std::make_unique<Private>(*other.d))
{
}

TNVTaskInserter &TNVTaskInserter::operator=(const TNVTaskInserter &other)
{
    *d = *other.d;
    return *this;
}

TNVTaskInserter::~TNVTaskInserter() = default;

void TNVTaskInserter::setNodeId(int id)
{
    d->nodeId = id;
}

int TNVTaskInserter::getNodeId() const
{
    return d->nodeId;
}

void TNVTaskInserter::setExtraData(const QByteArray &data)
{
    d->extraData = data;
}

const QByteArray &TNVTaskInserter::getExtraData() const
{
    return d->extraData;
}

void TNVTaskInserter::setTaskType(const tnv::TaskType &type)
{
    d->taskType = type;
}

const tnv::TaskType &TNVTaskInserter::getTaskType() const
{
    return d->taskType;
}

bool TNVTaskInserter::isTimedOut() const
{
    return d->timedOut;
}

int TNVTaskInserter::getSequenceKey() const
{
    return d->sequenceKey;
}

void TNVTaskInserter::insert(YDbConnectionPtr connection, bool wait, int timeout)
{
    insertAndWait(*this, connection->getDatabase(), wait, timeout);
}

void TNVTaskInserter::insert(bool wait, int timeout)
{
    // One connection for both steps: the wait looks for the key of this very insert.
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(QString()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    insertAndWait(*this, connection->getDatabase(), wait, timeout);
}

int TNVTaskInserter::doInsert(QSqlDatabase db)
{
    // A failed insert must not leave the key of an earlier task to be waited on or reported.
    d->sequenceKey = 0;
    QSafeSqlQuery query(db);
    if (!query.prepare(QStringLiteral("INSERT INTO TNV_TASKS (TNV_TASKS_SEQUENCE, NODE_ID, TASK_ID, EXTRA_DATA) "
                                      "VALUES (NULL, :NODE_ID, :TASK_ID, :EXTRA_DATA)")))
        throw YException(QStringLiteral("Prepare failed. %1: %2").arg(query.lastQuery(), query.lastError().text()));
    query.bindValue(QStringLiteral(":NODE_ID"), d->nodeId);
    query.bindValue(QStringLiteral(":TASK_ID"), static_cast<int>(d->taskType));
    query.bindValue(QStringLiteral(":EXTRA_DATA"), d->extraData);
    try {
        query.exec();
    } catch (const YException &e) {
        if (!query.outcomeUnknown())
            throw;
        throw YException(QStringLiteral("TNVTaskInserter::insert: the task may or may not have been applied; it is "
                                        "not inserted again, as the daemon would then run it twice: look for it in "
                                        "TNV_TASKS before inserting it once more. %1")
                             .arg(e.message()));
    }
    d->sequenceKey = query.lastInsertId().toInt();
    return d->sequenceKey;
}

void TNVTaskInserter::doWaitForCompletion(QSqlDatabase db, int timeout, int sequence)
{
    if (timeout == 0) {
        d->timedOut = true;
        return;
    }
    // Watching starts before the first count, so that a delete between the
    // two still wakes the wait.
    const std::unique_ptr<TNVPrivate::DatabaseFileWatch> watch = watchIfLocalFile(db);
    // N polls one second apart span N - 1 seconds; the last count is made when they are over.
    const QDeadlineTimer deadline =
        timeout < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeout - 1) * PollIntervalMs, Qt::PreciseTimer);
    BusyTimeoutWithinDeadline busyTimeout(db, deadline);
    QSafeSqlQuery query(db);
    query.prepare(QStringLiteral("select count(*) from TNV_TASKS where TNV_TASKS_SEQUENCE=:TNV_TASKS_SEQUENCE"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":TNV_TASKS_SEQUENCE"), sequence);
    QElapsedTimer sinceCount;
    for (;;) {
        // A wait without limit repeats a locked count once, 500 ms later, and
        // then fails; one with a deadline counts again until the deadline.
        bool locked = false;
        try {
            busyTimeout.cut();
            query.exec(d->streamId, deadline.isForever() ? 1 : 0);
        } catch (const YException &e) {
            if (deadline.isForever() || !TNVPrivate::saysLocked(e))
                throw;
            locked = true;
        }
        sinceCount.start();
        if (!locked) {
            query.next();
            const int count = query.record().value(0).toInt();
            // An SQLite statement left open keeps its read lock through the pause,
            // and the daemon could not commit the delete we are waiting for.
            query.finish();
            if (count == 0)
                return;
        }
        if (deadline.hasExpired()) {
            if (locked) {
                YDEBUG(d->streamId, 1) << "TNVTaskInserter: the wait for task" << sequence << "ran out of time while the "
                                    "database" << db.databaseName() << "was locked by another connection" << yflush;
            }
            break;
        }
        // A deadline that never expires has no time left to compare (-1): that
        // pause would be no pause without the watch, and no poll with it.
        const int pauseMs = deadline.isForever() ? PollIntervalMs
                                                 : int(std::min<qint64>(PollIntervalMs, deadline.remainingTime()));
        if (!watch) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            continue;
        }
        watch->waitForNextLook(pauseMs);
        const qint64 early = MinRecountIntervalMs - sinceCount.elapsed();
        if (early > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(early));
    }
    d->timedOut = true;
}

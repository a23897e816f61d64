// SPDX-License-Identifier: MIT
// Rows the library writes into the daemon's SQLite database, each next to the
// sqlite3 C API writing the same row into the same file with the same
// settings (the library's 15-second busy time-out; the file's own journal mode
// and synchronous level, untouched on both sides). Every commit waits for the
// disk, whose latency swings with whatever else the machine writes: so ours
// and the baseline take turns (turns.h). Each pair runs on the disk of the
// temporary directory; some also with the suffix _tmpfs, on /dev/shm, where no
// commit waits and only the work of the two sides is left, and with the suffix
// _wal, on the disk with the file in write-ahead-log mode.
//   task_insert_default  TNVTaskInserter::insert without waiting, over the
//                        daemon's database that it opens itself; the raw
//                        side opens, prepares, binds, steps, finalizes, closes.
//   task_insert_held     the same over a connection held by the caller; the
//                        raw side prepares, binds, steps and finalizes on an
//                        open handle.
//   task_insert_shared   task_insert_held while a second writer commits a
//                        progress row every 5 ms and a reader standing in for
//                        the daemon counts the tasks every 10 ms, each on a
//                        connection and thread of its own.
//   audit_list_100       TNVAuditWriter::write of 100 reports over a set
//   audit_list_1         connection (and of 1); the raw side inserts the same
//                        rows through one prepared statement in one
//                        transaction: one commit, the least the disk allows.
//   task_wait            how long after the daemon's delete (another
//                        connection on its own thread, 50 ms after it is told
//                        to) TNVTaskInserter::insert with waiting returns;
//                        the raw side inserts and is told of the delete at
//                        once (a condition variable), the physical floor.
//   task_wait_journal_<MODE>[_link]
//                        task_wait with the daemon's connection in that
//                        journal mode (its own; WAL is the file's), and with
//                        the link suffix on a database file reached through a
//                        symbolic link from another directory.

#include "benchproduct.h"
#include "turns.h"

#include <TNVAuditProgress.h>
#include <TNVAuditWriter.h>
#include <TNVTaskInserter.h>
#include <YDbConnection.h>
#include <YorvDbSQliteInfo.h>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int BusyTimeoutMs = 15000; // what the library's daemon connections wait
constexpr int NodeId = 3;
const char NodeIp[] = "10.0.0.3";
const QByteArray TaskExtraData = QByteArrayLiteral("{\"application\":42,\"action\":\"redeploy\"}");

struct SqliteCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

SqliteHandle openRaw(const QByteArray &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    SqliteHandle handle(db);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return handle;
}

enum class Journal { Rollback, Wal };

/** Where a benchmark's database lives and in which journal mode. */
struct Placement
{
    const char *suffix;
    QString parent;
    Journal journal;
};

/** The product of a benchmark: the daemon's database with one node, on the file system below parent. */
class DaemonDatabase : public BenchProduct
{
public:
    explicit DaemonDatabase(const Placement &placement)
        : BenchProduct(placement.parent)
    {
        createDatabase("tnv", placement.journal == Journal::Wal
                                  ? "INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'node-3'); "
                                    "PRAGMA journal_mode=WAL"
                                  : "INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'node-3')");
    }

    QByteArray path() const { return databasePath("tnv"); }
};

// ---- task insert ------------------------------------------------------------

TNVTaskInserter taskInserter()
{
    TNVTaskInserter inserter;
    inserter.setNodeId(NodeId);
    inserter.setTaskType(static_cast<tnv::TaskType>(7));
    inserter.setExtraData(TaskExtraData);
    return inserter;
}

const char TaskInsert[] =
    "INSERT INTO TNV_TASKS (TNV_TASKS_SEQUENCE, NODE_ID, TASK_ID, EXTRA_DATA) VALUES (NULL, :NODE_ID, :TASK_ID, "
    ":EXTRA_DATA)";

bool insertTaskRaw(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, TaskInsert, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int(statement, 1, NodeId);
    sqlite3_bind_int(statement, 2, 7);
    sqlite3_bind_blob(statement, 3, TaskExtraData.constData(), int(TaskExtraData.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    sqlite3_finalize(statement);
    return done;
}

// Without a connection of the caller's: each insert opens the daemon's database and closes it again.
void taskInsertDefault(benchmark::State &state, const Placement &placement)
{
    DaemonDatabase database(placement);
    YorvDbSQliteInfo::setDefaultDataDir(database.dataDir());
    TNVTaskInserter inserter = taskInserter();
    takeTurns(
        state,
        [&] {
            inserter.insert(false, 0);
            return true;
        },
        [&] {
            const SqliteHandle db = openRaw(database.path());
            return insertTaskRaw(db.get());
        });
}

/** A statement run on a connection and thread of its own, again and again, a pause after each run. */
class Repeater
{
public:
    Repeater(const QByteArray &path, const char *sql, std::chrono::milliseconds pause)
        : m_thread([this, path, sql, pause] {
            const SqliteHandle db = openRaw(path);
            while (!m_stop) {
                sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
                std::this_thread::sleep_for(pause);
            }
        })
    {
    }
    ~Repeater()
    {
        m_stop = true;
        m_thread.join();
    }
    Repeater(const Repeater &) = delete;
    Repeater &operator=(const Repeater &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Shared: beside a second writer of progress rows and a reader standing in for the daemon.
void taskInsertHeld(benchmark::State &state, const Placement &placement, bool shared)
{
    DaemonDatabase database(placement);
    std::unique_ptr<Repeater> secondWriter;
    std::unique_ptr<Repeater> daemon;
    if (shared) {
        secondWriter = std::make_unique<Repeater>(
            database.path(), "INSERT INTO TNV_AUDIT_PROGRESS (AUDIT_ID, NODE_ID, PROGRESS) VALUES (1, 4, 1)", 5ms);
        daemon = std::make_unique<Repeater>(database.path(), "SELECT COUNT(*) FROM TNV_TASKS", 10ms);
    }
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(database.dataDir()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    const SqliteHandle db = openRaw(database.path());
    TNVTaskInserter inserter = taskInserter();
    takeTurns(
        state,
        [&] {
            inserter.insert(connection, false, 0);
            return true;
        },
        [&] { return insertTaskRaw(db.get()); });
}

// ---- task wait --------------------------------------------------------------

/** The daemon's side of a task wait: told to, it deletes the queued task a set time later, on a thread of its own. */
class TaskConsumer
{
public:
    /** journalMode: the journal mode of the daemon's connection; the file's own when empty. */
    explicit TaskConsumer(const QByteArray &path, const QByteArray &journalMode = QByteArray())
        : m_thread([this, path, journalMode] { run(path, journalMode); })
    {
    }
    ~TaskConsumer()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TaskConsumer(const TaskConsumer &) = delete;
    TaskConsumer &operator=(const TaskConsumer &) = delete;

    void consumeAfter(std::chrono::milliseconds delay)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_delay = delay;
            m_ordered = true;
            m_consumed = false;
        }
        m_changed.notify_all();
    }

    /** When the delete ordered last was committed. */
    Clock::time_point waitUntilConsumed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_consumed; });
        return m_consumedAt;
    }

private:
    void run(const QByteArray &path, const QByteArray &journalMode)
    {
        const SqliteHandle db = openRaw(path);
        if (!journalMode.isEmpty())
            sqlite3_exec(db.get(), QByteArray("PRAGMA journal_mode=" + journalMode).constData(), nullptr, nullptr,
                         nullptr);
        for (;;) {
            std::chrono::milliseconds delay;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_ordered; });
                if (m_stop)
                    return;
                m_ordered = false;
                delay = m_delay;
            }
            std::this_thread::sleep_for(delay);
            // The insert may still be on its way to the disk.
            while (sqlite3_exec(db.get(), "DELETE FROM TNV_TASKS", nullptr, nullptr, nullptr) != SQLITE_OK
                   || sqlite3_changes(db.get()) == 0)
                std::this_thread::sleep_for(1ms);
            const Clock::time_point at = Clock::now();
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_consumedAt = at;
                m_consumed = true;
            }
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_delay{0};
    bool m_ordered = false;
    bool m_consumed = false;
    bool m_stop = false;
    Clock::time_point m_consumedAt;
    std::thread m_thread;
};

double nanosecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::nano>(to - from).count();
}

/** How the daemon's side reaches and writes the database during a task wait. */
struct DaemonJournal
{
    QByteArray mode;   // the daemon's connection's journal mode; empty: the file's own
    bool linked;       // data/db/tnv.db is a link to the file in another directory
};

void taskWait(benchmark::State &state, const Placement &placement, const DaemonJournal &journal)
{
    constexpr auto ConsumedAfter = 50ms;
    DaemonDatabase database(placement);
    if (journal.linked) {
        const QString file = QString::fromLocal8Bit(database.path());
        const QString target = database.filePath(QStringLiteral("elsewhere.db"));
        if (!QFile::rename(file, target) || !QFile::link(target, file))
            state.SkipWithError("cannot put the database behind a link");
    }
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(database.dataDir()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    const SqliteHandle db = openRaw(database.path());
    TaskConsumer daemon(database.path(), journal.mode);
    TNVTaskInserter inserter = taskInserter();
    takeMeasuredTurns(
        state,
        [&] {
            daemon.consumeAfter(ConsumedAfter);
            inserter.insert(connection, true, 5);
            const Clock::time_point returned = Clock::now();
            const Clock::time_point consumed = daemon.waitUntilConsumed();
            return inserter.isTimedOut() ? -1.0 : nanosecondsBetween(consumed, returned);
        },
        [&] {
            daemon.consumeAfter(ConsumedAfter);
            if (!insertTaskRaw(db.get()))
                return -1.0;
            const Clock::time_point consumed = daemon.waitUntilConsumed();
            return nanosecondsBetween(consumed, Clock::now());
        });
}

// ---- audit progress ---------------------------------------------------------

QList<TNVAuditProgress> progressReports(int count)
{
    QList<TNVAuditProgress> reports;
    for (int i = 0; i < count; ++i) {
        TNVAuditProgress report(1000 + i, 0, QStringLiteral("https://node-3.example.org/app"),
                                static_cast<TNVAuditProgress::PROGRESS>(i % 4));
        report.setExtraData(QStringLiteral("{\"step\":%1}").arg(i));
        reports.append(report);
    }
    return reports;
}

/** The same rows through one prepared statement of the sqlite3 API. */
class RawProgressInsert
{
public:
    explicit RawProgressInsert(sqlite3 *db)
        : m_db(db)
    {
        sqlite3_prepare_v2(db,
                           "insert into TNV_AUDIT_PROGRESS (AUDIT_PROGRESS_ID, AUDIT_ID, NODE_ID, NODE_IP, NODE_NAME, "
                           "CREATION_TIME, PROGRESS, EXTRA_DATA) VALUES (NULL, :AUDIT_ID, :NODE_ID1, :NODE_IP, "
                           "(SELECT NODE_NAME FROM TNV_NODES WHERE NODE_ID = :NODE_ID2 LIMIT 1), :CREATION_TIME, "
                           ":PROGRESS, :EXTRA_DATA)",
                           -1, &m_statement, nullptr);
    }
    ~RawProgressInsert() { sqlite3_finalize(m_statement); }
    RawProgressInsert(const RawProgressInsert &) = delete;
    RawProgressInsert &operator=(const RawProgressInsert &) = delete;

    bool write(const QList<TNVAuditProgress> &reports)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (const TNVAuditProgress &report : reports) {
            const QByteArray extra = report.getExtraData().toUtf8();
            sqlite3_bind_int(m_statement, 1, report.getAuditId());
            sqlite3_bind_int(m_statement, 2, NodeId);
            sqlite3_bind_text(m_statement, 3, NodeIp, -1, SQLITE_STATIC);
            sqlite3_bind_int(m_statement, 4, NodeId);
            sqlite3_bind_int64(m_statement, 5, now);
            sqlite3_bind_int(m_statement, 6, report.getProgress());
            sqlite3_bind_text(m_statement, 7, extra.constData(), int(extra.size()), SQLITE_STATIC);
            const bool done = sqlite3_step(m_statement) == SQLITE_DONE;
            sqlite3_reset(m_statement);
            if (!done) {
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                return false;
            }
        }
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

void auditList(benchmark::State &state, const Placement &placement, int count)
{
    DaemonDatabase database(placement);
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(database.dataDir()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    TNVAuditWriterIniData iniData;
    iniData.baseDir = database.baseDir();
    iniData.dataDir = database.dataDir();
    iniData.nodeId = NodeId;
    iniData.nodeIp = QString::fromLatin1(NodeIp);
    TNVAuditWriter writer(YDebug::STDERR, iniData);
    writer.setDbConnection(connection);
    const SqliteHandle db = openRaw(database.path());
    RawProgressInsert raw(db.get());
    const QList<TNVAuditProgress> reports = progressReports(count);
    takeTurns(
        state,
        [&] {
            writer.write(reports);
            return true;
        },
        [&] { return raw.write(reports); });
}

void registerPairs(const Placement &placement, bool defaultConnection, bool contention)
{
    const auto name = [&placement](const char *path) { return std::string(path) + placement.suffix + "/paired"; };
    if (defaultConnection)
        benchmark::RegisterBenchmark(name("task_insert_default").c_str(), taskInsertDefault, placement)
            ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("task_insert_held").c_str(), taskInsertHeld, placement, false)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("audit_list_100").c_str(), auditList, placement, 100)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (!contention)
        return;
    benchmark::RegisterBenchmark(name("task_insert_shared").c_str(), taskInsertHeld, placement, true)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("audit_list_1").c_str(), auditList, placement, 1)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name("task_wait").c_str(), taskWait, placement, DaemonJournal{{}, false})
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The wait in every journal mode of the daemon's connection, on the disk of
// the temporary directory, the file reached directly and through a link.
void registerJournalModes()
{
    for (const bool linked : {false, true}) {
        for (const char *mode : {"DELETE", "TRUNCATE", "PERSIST", "WAL", "MEMORY", "OFF"}) {
            const Placement placement{"", QDir::tempPath(),
                                      std::strcmp(mode, "WAL") == 0 ? Journal::Wal : Journal::Rollback};
            const std::string name =
                std::string("task_wait_journal_") + mode + (linked ? "_link" : "") + "/paired";
            benchmark::RegisterBenchmark(name.c_str(), taskWait, placement, DaemonJournal{mode, linked})
                ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    registerPairs({"", QDir::tempPath(), Journal::Rollback}, true, true);
    registerPairs({"_wal", QDir::tempPath(), Journal::Wal}, false, true);
    if (QDir(QStringLiteral("/dev/shm")).exists())
        registerPairs({"_tmpfs", QStringLiteral("/dev/shm"), Journal::Rollback}, true, false);
    registerJournalModes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

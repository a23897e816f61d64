// Rows the library writes into the daemon's SQLite database, each next to the
// sqlite3 C API writing the same row into the same file with the same
// settings (the library's 15-second busy time-out; the file's own journal mode
// and synchronous level, untouched on both sides). Every commit waits for the
// disk, whose latency swings with whatever else the machine writes: so ours
// and the baseline take turns (turns.h). Each pair runs on the disk of the temporary directory and,
// with the suffix _tmpfs, on /dev/shm, where no commit waits and only the
// work of the two sides is left.
//   task_insert_default  TNVTaskInserter::insert without waiting, over the
//                        daemon's database that it opens itself; the raw
//                        side opens, prepares, binds, steps, finalizes, closes.
//   task_insert_held     the same over a connection held by the caller; the
//                        raw side prepares, binds, steps and finalizes on an
//                        open handle.
//   audit_list_100       TNVAuditWriter::write of 100 reports over a set
//                        connection; the raw side inserts the same 100 rows
//                        through one prepared statement.
// No transactions on either side: every row is committed on its own, as the
// library commits it.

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

#include <sqlite3.h>

#include <memory>

namespace {

constexpr int BusyTimeoutMs = 15000; // what the library's daemon connections wait
constexpr int NodeId = 3;
const char NodeIp[] = "10.0.0.3";
constexpr int ProgressRows = 100;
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

/** The product of a benchmark: the daemon's database with one node, on the file system below parent. */
class DaemonDatabase : public BenchProduct
{
public:
    explicit DaemonDatabase(const QString &parent)
        : BenchProduct(parent)
    {
        createDatabase("tnv", "INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'node-3')");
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
void taskInsertDefault(benchmark::State &state, const QString &parent)
{
    DaemonDatabase database(parent);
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

void taskInsertHeld(benchmark::State &state, const QString &parent)
{
    DaemonDatabase database(parent);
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

// ---- audit progress ---------------------------------------------------------

QList<TNVAuditProgress> progressReports()
{
    QList<TNVAuditProgress> reports;
    for (int i = 0; i < ProgressRows; ++i) {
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
            if (!done)
                return false;
        }
        return true;
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

void auditList(benchmark::State &state, const QString &parent)
{
    DaemonDatabase database(parent);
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
    const QList<TNVAuditProgress> reports = progressReports();
    takeTurns(
        state,
        [&] {
            writer.write(reports);
            return true;
        },
        [&] { return raw.write(reports); });
}

void registerPairs(const char *suffix, const QString &parent)
{
    const auto name = [suffix](const char *path) { return std::string(path) + suffix + "/paired"; };
    benchmark::RegisterBenchmark(name("task_insert_default").c_str(), taskInsertDefault, parent)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("task_insert_held").c_str(), taskInsertHeld, parent)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("audit_list_100").c_str(), auditList, parent)
        ->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv)
{
    registerPairs("", QDir::tempPath());
    if (QDir(QStringLiteral("/dev/shm")).exists())
        registerPairs("_tmpfs", QStringLiteral("/dev/shm"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

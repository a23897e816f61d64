// Rows the library writes into the daemon's SQLite database, each next to the
// sqlite3 C API writing the same row into the same file with the same
// settings (the library's 15-second busy time-out; the file's own journal mode
// and synchronous level, untouched on both sides):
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

#include <TNVAuditProgress.h>
#include <TNVAuditWriter.h>
#include <TNVTaskInserter.h>
#include <YDbConnection.h>
#include <YorvDbSQliteInfo.h>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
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

bool execRaw(sqlite3 *db, const QByteArray &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sqlite: %s\n", error);
    sqlite3_free(error);
    return false;
}

/** A product's data directory whose db/tnv.db holds the daemon's tables and one node. */
class DaemonDatabase
{
public:
    DaemonDatabase()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("data/db"));
        QDir(m_dir.path()).mkpath(QStringLiteral("base/etc"));
        QFile ini(baseDir() + QStringLiteral("/etc/yorv_database.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("yorv.database.type=SQLITE\n");
        QFile schema(QStringLiteral(TNV_SOURCE_DIR "/schema/sqlite/tnv.sql"));
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const SqliteHandle handle(db);
        m_ok = schema.open(QIODevice::ReadOnly) && execRaw(db, schema.readAll())
            && execRaw(db, "INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (3, 'node-3')");
    }

    bool isOk() const { return m_ok; }
    QString baseDir() const { return m_dir.filePath(QStringLiteral("base")); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QByteArray path() const { return QFile::encodeName(dataDir() + QStringLiteral("/db/tnv.db")); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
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

void taskInsertDefaultOurs(benchmark::State &state)
{
    DaemonDatabase database;
    YorvDbSQliteInfo::setDefaultDataDir(database.dataDir());
    TNVTaskInserter inserter = taskInserter();
    for (auto _ : state)
        inserter.insert(false, 0);
}

void taskInsertDefaultBaseline(benchmark::State &state)
{
    DaemonDatabase database;
    for (auto _ : state) {
        const SqliteHandle db = openRaw(database.path());
        if (!insertTaskRaw(db.get()))
            state.SkipWithError("insert failed");
    }
}

void taskInsertHeldOurs(benchmark::State &state)
{
    DaemonDatabase database;
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(database.dataDir()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    TNVTaskInserter inserter = taskInserter();
    for (auto _ : state)
        inserter.insert(connection, false, 0);
}

void taskInsertHeldBaseline(benchmark::State &state)
{
    DaemonDatabase database;
    const SqliteHandle db = openRaw(database.path());
    for (auto _ : state) {
        if (!insertTaskRaw(db.get()))
            state.SkipWithError("insert failed");
    }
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

void auditListOurs(benchmark::State &state)
{
    DaemonDatabase database;
    const YDbConnectionPtr connection =
        YorvDbSQliteInfo::get(database.dataDir()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
    TNVAuditWriterIniData iniData;
    iniData.baseDir = database.baseDir();
    iniData.dataDir = database.dataDir();
    iniData.nodeId = NodeId;
    iniData.nodeIp = QString::fromLatin1(NodeIp);
    TNVAuditWriter writer(YDebug::STDERR, iniData);
    writer.setDbConnection(connection);
    const QList<TNVAuditProgress> reports = progressReports();
    for (auto _ : state)
        writer.write(reports);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * ProgressRows), benchmark::Counter::kIsRate);
}

void auditListBaseline(benchmark::State &state)
{
    DaemonDatabase database;
    const SqliteHandle db = openRaw(database.path());
    const QList<TNVAuditProgress> reports = progressReports();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "insert into TNV_AUDIT_PROGRESS (AUDIT_PROGRESS_ID, AUDIT_ID, NODE_ID, NODE_IP, NODE_NAME, "
                       "CREATION_TIME, PROGRESS, EXTRA_DATA) VALUES (NULL, :AUDIT_ID, :NODE_ID1, :NODE_IP, (SELECT "
                       "NODE_NAME FROM TNV_NODES WHERE NODE_ID = :NODE_ID2 LIMIT 1), :CREATION_TIME, :PROGRESS, "
                       ":EXTRA_DATA)",
                       -1, &statement, nullptr);
    for (auto _ : state) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const TNVAuditProgress &report : reports) {
            const QByteArray extra = report.getExtraData().toUtf8();
            sqlite3_bind_int(statement, 1, report.getAuditId());
            sqlite3_bind_int(statement, 2, NodeId);
            sqlite3_bind_text(statement, 3, NodeIp, -1, SQLITE_STATIC);
            sqlite3_bind_int(statement, 4, NodeId);
            sqlite3_bind_int64(statement, 5, now);
            sqlite3_bind_int(statement, 6, report.getProgress());
            sqlite3_bind_text(statement, 7, extra.constData(), int(extra.size()), SQLITE_STATIC);
            if (sqlite3_step(statement) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(statement);
        }
    }
    sqlite3_finalize(statement);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * ProgressRows), benchmark::Counter::kIsRate);
}

BENCHMARK(taskInsertDefaultOurs)->Name("task_insert_default/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(taskInsertDefaultBaseline)->Name("task_insert_default/baseline")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(taskInsertHeldOurs)->Name("task_insert_held/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(taskInsertHeldBaseline)->Name("task_insert_held/baseline")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(auditListOurs)->Name("audit_list_100/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(auditListBaseline)->Name("audit_list_100/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// The daemon database on a three-node Galera cluster behind a TCP proxy, with
// several components writing at once (tnv_cluster_writer processes) while a
// node dies, comes back, or the proxy restarts. Afterwards every call is held
// against the rows: a call that succeeded has its row exactly once, one the
// library called unknown ("may or may not have been applied") has it at most
// once, one that failed has none, and no row is there that no call made. The
// outage each writer saw is measured and printed, not asserted.

#include "galera_cluster.h"
#include "log_capture.h"
#include "qtprinters.h"
#include "scratch_product.h"
#include "test_db.h"

#include "QSafeSqlQuery.h"
#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int Writers = 3;
constexpr int AppsPerWriter = 2000;
// Successes each writer shows before and after every event.
constexpr int SuccessesPerPhase = 20;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

/** One line of a writer's outcome file (cluster_writer_main.cpp). */
struct Outcome
{
    QString op;
    QString mark;
    QString outcome;
    qint64 start = 0;
    qint64 end = 0;
    QString message;

    bool ok() const { return outcome == QLatin1String("ok"); }
};

std::vector<Outcome> readOutcomes(const QString &path)
{
    std::vector<Outcome> outcomes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return outcomes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (fields.size() == 6)
            outcomes.push_back({fields[0], fields[1], fields[2], fields[3].toLongLong(), fields[4].toLongLong(),
                                fields[5]});
    }
    return outcomes;
}

void run(const QSqlDatabase &db, const QString &sql)
{
    QSafeSqlQuery query(db);
    query.prepare(sql);
    query.exec();
}

/**
 * A database of the test's own on the cluster with the daemon's tables, and
 * a product directory whose ini file names it through the proxy, as an
 * operator would write it.
 */
class ClusterDb
{
public:
    explicit ClusterDb(const char *name)
        : m_name(QStringLiteral("tnv_test_%1").arg(QLatin1String(name)))
    {
        const TestDbInitData server = GaleraTestCluster::initData();
        const YDbConnectionPtr connection = YDb(&server).getTemporaryConnection();
        run(connection->getDatabase(), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_name));
        run(connection->getDatabase(), QStringLiteral("CREATE DATABASE %1").arg(m_name));
        applySchema(connect()->getDatabase(), QStringLiteral("tnv"));
        const MariaDbServerInfo proxy = GaleraTestCluster::proxy();
        m_product.writeIni(QStringLiteral("yorv.database.type = DRIZZLE\nyorv.database.host_name = %1\n"
                                          "yorv.database.port = %2\nyorv.database.user = %3\n"
                                          "yorv.database.password = \"%4\"\nyorv.database.name = %5\n")
                               .arg(proxy.host, QString::number(proxy.port), proxy.user, proxy.password, m_name)
                               .toUtf8());
    }

    const QString &name() const { return m_name; }
    const ScratchProduct &product() const { return m_product; }
    /** A connection through the proxy, or to one node. */
    YDbConnectionPtr connect(int node = 0) const
    {
        const TestDbInitData init =
            node ? GaleraTestCluster::nodeInitData(node, m_name) : GaleraTestCluster::initData(m_name);
        return YDb(&init).getTemporaryConnection();
    }

    /** Applications first..first+count-1, each with a rule, a trigger, an action and two conditions. */
    void addRules(int first, int count) const
    {
        const YDbConnectionPtr connection = connect();
        const int chunk = 1000;
        for (int from = first; from < first + count; from += chunk) {
            QStringList pairs, conditions;
            for (int app = from; app < std::min(from + chunk, first + count); ++app) {
                // Rule, trigger and action share the application's number.
                pairs << QStringLiteral("(%1,%1)").arg(app);
                conditions << QStringLiteral("(%1,NULL),(NULL,%1)").arg(app);
            }
            const QSqlDatabase db = connection->getDatabase();
            run(db, QStringLiteral("INSERT INTO TNV_MONITOR_RULES (RULE_ID, APP_ID) VALUES ") + pairs.join(','));
            run(db, QStringLiteral("INSERT INTO TNV_MONITOR_RULE_TRIGGERS (TRIGGER_ID, RULE_ID) VALUES ") +
                        pairs.join(','));
            run(db, QStringLiteral("INSERT INTO TNV_MONITOR_ACTIONS (ACTION_ID, TRIGGER_ID) VALUES ") + pairs.join(','));
            run(db, QStringLiteral("INSERT INTO TNV_MONITOR_RULE_CONDITIONS (RULE_ID, TRIGGER_ID) VALUES ") +
                        conditions.join(','));
        }
    }

private:
    QString m_name;
    ScratchProduct m_product;
};

/** Writer processes on one cluster database, each deleting the rules of applications of its own. */
class WriterFleet
{
public:
    explicit WriterFleet(const ClusterDb &db)
        : m_db(db)
        , m_stopFile(db.product().dataDir() + QStringLiteral("/stop"))
    {
        db.addRules(1, Writers * AppsPerWriter);
        for (int w = 0; w < Writers; ++w) {
            m_processes.push_back(std::make_unique<QProcess>());
            m_processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_processes.back()->start(
                QStringLiteral(TNV_CLUSTER_WRITER_PATH),
                {db.product().baseDir(), db.product().dataDir(), QString::number(w + 1), outcomeFile(w), m_stopFile,
                 QString::number(1 + w * AppsPerWriter), QString::number(AppsPerWriter)});
        }
    }

    ~WriterFleet() { stop(); }

    QString outcomeFile(int writer) const
    {
        return m_db.product().dataDir() + QStringLiteral("/writer%1.outcomes").arg(writer + 1);
    }

    /**
     * Waits until every writer has had count successful calls that started at
     * or after since; empty when they have, else who has not. Bounded: three
     * minutes, far beyond any failover seen.
     */
    QString waitForSuccesses(qint64 since, int count = SuccessesPerPhase) const
    {
        const qint64 deadline = now() + 180000;
        for (;;) {
            QStringList behind;
            for (int w = 0; w < Writers; ++w) {
                const std::vector<Outcome> outcomes = readOutcomes(outcomeFile(w));
                const auto done = std::count_if(outcomes.begin(), outcomes.end(),
                                                [&](const Outcome &o) { return o.ok() && o.start >= since; });
                if (done < count) {
                    const Outcome last = outcomes.empty() ? Outcome() : outcomes.back();
                    behind << QStringLiteral("writer %1 (%2 of %3; its last call: %4 %5 %6 after %7 ms: %8)")
                                  .arg(w + 1)
                                  .arg(done)
                                  .arg(count)
                                  .arg(last.op, last.mark, last.outcome)
                                  .arg(last.end - last.start)
                                  .arg(last.message);
                }
                // No event loop here: a zero wait lets the process see its child's end.
                if (m_processes[size_t(w)]->waitForFinished(0) || m_processes[size_t(w)]->state() == QProcess::NotRunning)
                    return QStringLiteral("writer %1 ended with %2").arg(w + 1).arg(m_processes[size_t(w)]->exitCode());
            }
            if (behind.isEmpty())
                return QString();
            if (now() > deadline)
                return QStringLiteral("no successes after three minutes: ") + behind.join(QStringLiteral(", "));
            QThread::msleep(100);
        }
    }

    /** Tells the writers to stop and waits for them; empty when all ended well. */
    QString stop()
    {
        QFile(m_stopFile).open(QIODevice::WriteOnly);
        QStringList problems;
        for (size_t w = 0; w < m_processes.size(); ++w) {
            QProcess &process = *m_processes[w];
            if (!process.waitForFinished(120000)) {
                process.kill();
                process.waitForFinished();
                problems << QStringLiteral("writer %1 did not stop").arg(w + 1);
            } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                problems << QStringLiteral("writer %1 ended with %2").arg(w + 1).arg(process.exitCode());
            }
        }
        m_processes.clear();
        return problems.join(QStringLiteral("; "));
    }

    std::vector<Outcome> outcomes(int writer) const { return readOutcomes(outcomeFile(writer)); }

private:
    const ClusterDb &m_db;
    QString m_stopFile;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

/** Rows per mark of one kind of call. */
QHash<QString, int> rowsPerMark(const QSqlDatabase &db, const QString &sql)
{
    QHash<QString, int> rows;
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw YException(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
    while (query.next())
        rows.insert(query.value(0).toString(), query.value(1).toInt());
    return rows;
}

/** What the calls of all writers were told, held against the rows. */
struct Tally
{
    int calls = 0;
    int failed = 0;
    int unknown = 0;
    int unknownLanded = 0;
    int lost = 0;
    int doubled = 0;
    int unaccounted = 0;
    QStringList problems;
    /** What the calls that did not succeed were told, each text once. */
    QStringList failures;
};

Tally tally(const ClusterDb &db, const WriterFleet &fleet)
{
    const YDbConnectionPtr connection = db.connect();
    const QSqlDatabase sql = connection->getDatabase();
    // A rule deletion leaves rows of its application in any of four tables.
    const QHash<QString, QHash<QString, int>> rows{
        {QStringLiteral("task"),
         rowsPerMark(sql, QStringLiteral("SELECT CAST(EXTRA_DATA AS CHAR), COUNT(*) FROM TNV_TASKS GROUP BY 1"))},
        {QStringLiteral("audit"), rowsPerMark(sql, QStringLiteral("SELECT AUDIT_KEY, COUNT(*) FROM TNV_AUDIT GROUP BY 1"))},
        {QStringLiteral("progress"),
         rowsPerMark(sql, QStringLiteral("SELECT EXTRA_DATA, COUNT(*) FROM TNV_AUDIT_PROGRESS GROUP BY 1"))},
        {QStringLiteral("notification"),
         rowsPerMark(sql, QStringLiteral("SELECT TYPE, COUNT(*) FROM TNV_NOTIFICATIONS GROUP BY 1"))},
        {QStringLiteral("rules"),
         rowsPerMark(sql, QStringLiteral("SELECT id, COUNT(*) FROM (SELECT APP_ID AS id FROM TNV_MONITOR_RULES "
                                         "UNION ALL SELECT RULE_ID FROM TNV_MONITOR_RULE_TRIGGERS "
                                         "UNION ALL SELECT TRIGGER_ID FROM TNV_MONITOR_ACTIONS "
                                         "UNION ALL SELECT COALESCE(RULE_ID, TRIGGER_ID) FROM "
                                         "TNV_MONITOR_RULE_CONDITIONS) x GROUP BY id"))}};
    Tally t;
    QHash<QString, QSet<QString>> called;
    for (int w = 0; w < Writers; ++w) {
        for (const Outcome &o : fleet.outcomes(w)) {
            ++t.calls;
            called[o.op].insert(o.mark);
            const int count = rows[o.op].value(o.mark);
            const QString call = QStringLiteral("%1 %2 (%3: %4)").arg(o.op, o.mark, o.outcome, o.message);
            const QString failure = QStringLiteral("%1 %2: %3").arg(o.op, o.outcome, o.message);
            if (!o.ok() && !t.failures.contains(failure))
                t.failures << failure;
            if (o.outcome == QLatin1String("failed"))
                ++t.failed;
            if (o.outcome == QLatin1String("unknown")) {
                ++t.unknown;
                t.unknownLanded += count > 0 && o.op != QLatin1String("rules");
            }
            if (o.op == QLatin1String("rules")) {
                // Deleting is safe to repeat: whatever was said, a success leaves nothing.
                if (o.ok() && count != 0)
                    t.problems << QStringLiteral("%1 left %2 rows").arg(call).arg(count);
                continue;
            }
            if (count > 1) {
                ++t.doubled;
                t.problems << QStringLiteral("%1 has %2 rows").arg(call).arg(count);
            } else if (o.ok() && count == 0) {
                ++t.lost;
                t.problems << call + QStringLiteral(" has no row");
            } else if (o.outcome == QLatin1String("failed") && count != 0) {
                t.problems << call + QStringLiteral(" was reported failed, but its row is there");
            }
        }
    }
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (it.key() == QLatin1String("rules"))
            continue;
        for (auto row = it->begin(); row != it->end(); ++row) {
            if (!called[it.key()].contains(row.key())) {
                ++t.unaccounted;
                t.problems << QStringLiteral("a %1 row %2 that no call made").arg(it.key(), row.key());
            }
        }
    }
    return t;
}

/**
 * Per writer, the longest time without a success from an event on: the
 * longest gap between the ends of two successive successful calls, the first
 * of them the last to end before the event.
 */
std::vector<qint64> outagesAround(const WriterFleet &fleet, qint64 event)
{
    std::vector<qint64> outages;
    for (int w = 0; w < Writers; ++w) {
        std::vector<qint64> ends;
        for (const Outcome &o : fleet.outcomes(w)) {
            if (o.ok())
                ends.push_back(o.end);
        }
        std::sort(ends.begin(), ends.end());
        qint64 longest = -1;
        for (size_t i = 1; i < ends.size(); ++i) {
            if (ends[i] > event)
                longest = std::max(longest, ends[i] - ends[i - 1]);
        }
        outages.push_back(longest);
    }
    return outages;
}

QString figures(const std::vector<qint64> &outages)
{
    QStringList texts;
    for (qint64 ms : outages)
        texts << QString::number(ms / 1000.0, 'f', 2) + QStringLiteral(" s");
    return texts.join(QStringLiteral(", "));
}

/** The checks every scenario shares, and its figures on standard output. */
void expectEveryCallAccountedFor(const ClusterDb &db, const WriterFleet &fleet, const char *scenario,
                                 const std::vector<qint64> &outages)
{
    const Tally t = tally(db, fleet);
    std::cout << "cluster: " << scenario << ": outage seen by the writers " << figures(outages).toStdString()
              << "; calls " << t.calls << ", failed " << t.failed << ", unknown " << t.unknown << " (landed "
              << t.unknownLanded << "), rows lost " << t.lost << ", doubled " << t.doubled << ", unaccounted "
              << t.unaccounted << std::endl;
    for (const QString &failure : t.failures)
        std::cout << "cluster:   " << failure.toStdString() << std::endl;
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.doubled, 0);
    EXPECT_EQ(t.unaccounted, 0);
    EXPECT_TRUE(t.problems.isEmpty()) << t.problems.mid(0, 20).join(QLatin1Char('\n')).toStdString();
    const QString password = GaleraTestCluster::proxy().password;
    for (int w = 0; w < Writers; ++w) {
        QFile file(fleet.outcomeFile(w));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(password.toUtf8())) << "writer " << w + 1 << " saw the password";
    }
}

/** Each node's row counts of the daemon's tables, which agree on a whole cluster. */
QString contentOf(const ClusterDb &db, int node)
{
    const YDbConnectionPtr connection = db.connect(node);
    // A node applies what the others committed a moment later: wait for that first.
    queryValue(connection->getDatabase(), QStringLiteral("SET SESSION wsrep_sync_wait = 1"));
    QStringList counts;
    for (const char *table : {"TNV_TASKS", "TNV_AUDIT", "TNV_AUDIT_PROGRESS", "TNV_NOTIFICATIONS", "TNV_MONITOR_RULES",
                              "TNV_MONITOR_RULE_TRIGGERS", "TNV_MONITOR_ACTIONS", "TNV_MONITOR_RULE_CONDITIONS"})
        counts << queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
                      .toString();
    return counts.join(QLatin1Char(' '));
}

class ClusterFailoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TNV_SKIP_WITHOUT_CLUSTER();
        // Each scenario starts on a whole cluster, whatever an earlier one left.
        ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("proxy-up")}), QString());
        ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("whole")}), QString());
    }
};

} // namespace

TEST_F(ClusterFailoverTest, ActiveNodeKilledMidStreamThenRejoining)
{
    ClusterDb db("node_killed");
    WriterFleet fleet(db);
    ASSERT_EQ(fleet.waitForSuccesses(0), QString());

    const int active = GaleraTestCluster::activeNode();
    const QString node = QString::number(active);
    const qint64 killedAt = now();
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("kill"), node}), QString());
    ASSERT_EQ(fleet.waitForSuccesses(killedAt), QString()) << "the writers did not go on through another node";

    // The node comes back while the writers go on; they must not notice.
    const qint64 rejoinStart = now();
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("up"), node}), QString());
    const qint64 rejoined = now();
    ASSERT_EQ(fleet.waitForSuccesses(rejoined), QString());
    ASSERT_EQ(fleet.stop(), QString());
    std::cout << "cluster: node " << active << " rejoined in " << (rejoined - rejoinStart) / 1000.0 << " s"
              << std::endl;

    expectEveryCallAccountedFor(db, fleet, "active node killed", outagesAround(fleet, killedAt));
    for (int w = 0; w < Writers; ++w) {
        for (const Outcome &o : fleet.outcomes(w)) {
            if (o.start >= rejoinStart)
                EXPECT_TRUE(o.ok()) << "writer " << w + 1 << " noticed the rejoin: " << o.op.toStdString() << ' '
                                    << o.message.toStdString();
        }
    }
    // Whole again: every node holds the same rows.
    const QString first = contentOf(db, 1);
    for (int n = 2; n <= GaleraTestCluster::Nodes; ++n)
        EXPECT_EQ(contentOf(db, n), first) << "node " << n;
}

TEST_F(ClusterFailoverTest, ProxyRestartedMidStream)
{
    ClusterDb db("proxy_restarted");
    WriterFleet fleet(db);
    ASSERT_EQ(fleet.waitForSuccesses(0), QString());

    const qint64 stoppedAt = now();
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("proxy-down")}), QString());
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("proxy-up")}), QString());
    ASSERT_EQ(fleet.waitForSuccesses(now()), QString()) << "the writers did not come back through the proxy";
    ASSERT_EQ(fleet.stop(), QString());

    expectEveryCallAccountedFor(db, fleet, "proxy restarted", outagesAround(fleet, stoppedAt));
}

// The node dies while a call that writes several rows in one commit is half
// way: the rows before the cut went with the node's open transaction. The
// call must say so, or have written every row; never report success with a
// row missing. A trigger on the active node holds the second row's insert, so
// that the kill lands inside the call.
TEST_F(ClusterFailoverTest, ActiveNodeKilledInsideAWriteOfSeveralRows)
{
    ClusterDb db("node_killed_inside");
    const int active = GaleraTestCluster::activeNode();
    const QString nodeName = QStringLiteral("node%1").arg(active);
    {
        const TestDbInitData admin = GaleraTestCluster::nodeAdminInitData(active, db.name());
        run(YDb(&admin).getTemporaryConnection()->getDatabase(),
            QStringLiteral("CREATE TRIGGER hold_second_row BEFORE INSERT ON TNV_AUDIT_PROGRESS FOR EACH ROW "
                           "SET @held = IF(@@wsrep_node_name = '%1' AND NEW.EXTRA_DATA = 'second', SLEEP(30), 0)")
                .arg(nodeName));
    }
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("inside-test"), 0);
    LogCapture log;
    std::atomic<bool> returned{false};
    std::thread component([&] {
        const TestDbInitData viaProxy = GaleraTestCluster::initData(db.name());
        TNVAuditWriter writer(stream);
        writer.setDbConnection(YDb(&viaProxy).getTemporaryConnection());
        QList<TNVAuditProgress> rows;
        for (const char *mark : {"first", "second", "third"}) {
            rows << TNVAuditProgress(7, 0, QString(), TNVAuditProgress::PROGRESS(1));
            rows.back().setExtraData(QLatin1String(mark));
        }
        writer.write(rows);
        returned = true;
    });
    QString held;
    try {
        const TestDbInitData admin = GaleraTestCluster::nodeAdminInitData(active, db.name());
        const YDbConnectionPtr watch = YDb(&admin).getTemporaryConnection();
        // Bounded: the trigger holds the insert for 30 s at most.
        for (int polls = 0; polls < 300 && !returned; ++polls) {
            if (queryValue(watch->getDatabase(),
                           QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                          "'insert into TNV_AUDIT_PROGRESS%'"))
                    .toInt() > 0)
                break;
            QThread::msleep(100);
        }
    } catch (const YException &e) {
        held = e.message();
    }
    const QString killed = GaleraTestCluster::control({QStringLiteral("kill"), QString::number(active)});
    component.join();
    ASSERT_EQ(held, QString());
    ASSERT_EQ(killed, QString());

    const QStringList errors = log.lines(stream, 0);
    // Read once the cluster is whole again: right after the kill the proxy may still be moving on.
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("up"), QString::number(active)}), QString());
    const YDbConnectionPtr check = db.connect();
    const int rows = queryValue(check->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS")).toInt();
    const int distinct =
        queryValue(check->getDatabase(), QStringLiteral("SELECT COUNT(DISTINCT EXTRA_DATA) FROM TNV_AUDIT_PROGRESS"))
            .toInt();
    std::cout << "cluster: node killed inside a write of three rows: " << rows << " rows stored; "
              << (errors.isEmpty() ? "no failure logged" : "logged: " + errors.join(' ').toStdString()) << std::endl;
    EXPECT_EQ(rows, distinct) << "a row doubled";
    if (errors.isEmpty())
        EXPECT_EQ(rows, 3) << "the write reported nothing, but rows are missing";
}

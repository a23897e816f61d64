// A relay between the library and the tests' MariaDB server cuts connections
// at chosen points of a statement. A statement whose answer is lost after the
// server ran it must not run a second time unless running it twice is
// harmless; one that never reached the server must still land exactly once.

#include "db_relay.h"
#include "log_capture.h"
#include "mariadb_test_env.h"
#include "qtprinters.h"

#include "QSafeSqlQuery.h"
#include "TNVAuditItem.h"
#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YNotificationEntry.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <iostream>
#include <vector>

namespace {

const YDebug::StreamId stream = YDebug::create(QStringLiteral("relay-test"), YDebug::MaxLevel);
const QString unknownOutcome = QStringLiteral("may or may not have been applied");

/** What a write through the relay did: its failure in words (empty: none) and the rows it left. */
struct Outcome
{
    QString failure;
    int rows = -1;
};

/** A database with the daemon's tables and K, reached directly and through a relay. */
class RelayedDatabase
{
public:
    RelayedDatabase()
        : relay(MariaDbTestServer::info().port)
    {
        YDb db(&direct);
        check = db.getTemporaryConnection();
        applySchema(check->getDatabase(), QStringLiteral("tnv"));
        queryValue(check->getDatabase(), QStringLiteral("CREATE TABLE K (ID INT NOT NULL AUTO_INCREMENT PRIMARY "
                                                        "KEY, MARKER VARCHAR(64), N INT NOT NULL DEFAULT 0)"));
        queryValue(check->getDatabase(), QStringLiteral("INSERT INTO K (MARKER, N) VALUES ('existing', 5)"));
    }

    /** A fresh connection through the relay, already used once so that it is idle now. */
    YDbConnectionPtr relayedConnection()
    {
        const TestDbInitData init = relay.through(direct);
        const YDbConnectionPtr connection = YDb(&init).getTemporaryConnection();
        queryValue(connection->getDatabase(), QStringLiteral("SELECT 1"));
        return connection;
    }

    int count(const QString &sql) { return queryValue(check->getDatabase(), sql).toInt(); }

    ScratchMariaDb scratch;
    const TestDbInitData direct = scratch.initData();
    DbRelay relay;
    YDbConnectionPtr check;
};

/** Runs write, catching its YException and the level-0 lines it logged. */
QString failureOf(const std::function<void()> &write)
{
    LogCapture log;
    try {
        write();
    } catch (const YException &e) {
        return e.message();
    }
    return log.lines(stream, 0).join(QLatin1Char('\n'));
}

void runStatement(const YDbConnectionPtr &connection, const QString &sql)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(sql);
    query.bindValue(QStringLiteral(":MARKER"), QStringLiteral("existing"));
    query.exec(stream, 3);
}

} // namespace

TEST(MariaDbRelayTest, AStatementCutAfterTheServerRanItIsRunAgainOnlyWhenThatIsHarmless)
{
    TNV_SKIP_WITHOUT_MARIADB();
    RelayedDatabase database;
    ASSERT_TRUE(database.relay.startError().isEmpty()) << database.relay.startError().toStdString();

    struct Row
    {
        const char *what;
        /** Which execute of the write to cut after (the notification looks for its type first). */
        int execute;
        std::function<void(const YDbConnectionPtr &)> write;
        /** Counts what the write left: 1 when it was applied once. */
        QString applied;
        bool repeatable;
        /** What applied counts afterwards: 0 where the statement ran in a transaction that the cut rolled back. */
        int expected = 1;
    };
    const std::vector<Row> rows = {
        {"an INSERT", 1,
         [](const YDbConnectionPtr &c) { runStatement(c, QStringLiteral("INSERT INTO K (MARKER) VALUES ('insert')")); },
         QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = 'insert'"), false},
        {"a REPLACE", 1,
         [](const YDbConnectionPtr &c) {
             runStatement(c, QStringLiteral("REPLACE INTO K (ID, MARKER) VALUES (NULL, 'replace')"));
         },
         QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = 'replace'"), false},
        {"an UPDATE that adds to a column", 1,
         [](const YDbConnectionPtr &c) {
             runStatement(c, QStringLiteral("UPDATE K SET N = N + 1 WHERE MARKER = :MARKER"));
         },
         QStringLiteral("SELECT N - 5 FROM K WHERE MARKER = 'existing'"), false},
        {"an UPDATE that sets a bound value", 1,
         [](const YDbConnectionPtr &c) {
             QSafeSqlQuery query(c->getDatabase());
             query.prepare(QStringLiteral("UPDATE K SET N = :N WHERE MARKER = 'existing'"));
             query.bindValue(QStringLiteral(":N"), 1);
             query.exec(stream, 3);
         },
         QStringLiteral("SELECT N FROM K WHERE MARKER = 'existing'"), true},
        {"a DELETE", 1,
         [](const YDbConnectionPtr &c) { runStatement(c, QStringLiteral("DELETE FROM K WHERE MARKER = 'insert'")); },
         QStringLiteral("SELECT 1 - COUNT(*) FROM K WHERE MARKER = 'insert'"), true},
        {"a SELECT", 1,
         [](const YDbConnectionPtr &c) {
             QSafeSqlQuery query(c->getDatabase());
             query.prepare(QStringLiteral("SELECT COUNT(*) FROM K"));
             query.exec(stream, 3);
             if (!query.next())
                 throw YException("the SELECT gave no row");
         },
         QStringLiteral("SELECT 1"), true},
        {"a task insert", 1,
         [](const YDbConnectionPtr &c) {
             TNVTaskInserter task(stream);
             task.setExtraData("relay-task");
             task.insert(c, false, 0);
         },
         QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS WHERE EXTRA_DATA = 'relay-task'"), false},
        {"an audit entry", 1,
         [](const YDbConnectionPtr &c) {
             TNVAuditItem item(stream);
             item.setKey(QStringLiteral("relay-audit"));
             item.save(c);
         },
         QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'relay-audit'"), false},
        {"an audit progress row", 1,
         [](const YDbConnectionPtr &c) {
             TNVAuditWriter writer(stream);
             writer.setDbConnection(c);
             TNVAuditProgress progress;
             progress.setExtraData(QStringLiteral("relay-progress"));
             writer.write(progress);
         },
         QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS WHERE EXTRA_DATA = 'relay-progress'"), false, 0},
        {"a new notification", 2,
         [](const YDbConnectionPtr &c) {
             YNotificationEntry entry(1, stream);
             entry.setType(4711);
             entry.update(c);
         },
         QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS WHERE TYPE = 4711"), false},
    };

    int fired = 0;
    for (const Row &row : rows) {
        const YDbConnectionPtr connection = database.relayedConnection();
        ASSERT_EQ(database.relay.command(QStringLiteral("cut-after 0x17 %1").arg(row.execute)), QStringLiteral("ok"));
        const QString failure = failureOf([&] { row.write(connection); });
        ASSERT_EQ(database.relay.command(QStringLiteral("fired")), QStringLiteral("fired %1").arg(++fired))
            << row.what << ": the relay never cut";
        if (row.repeatable)
            EXPECT_EQ(failure, QString()) << row.what;
        else
            EXPECT_TRUE(failure.contains(unknownOutcome)) << row.what << ": " << failure.toStdString();
        EXPECT_EQ(database.count(row.applied), row.expected) << row.what;
    }
}

TEST(MariaDbRelayTest, AStatementWhoseConnectionWasCutBeforeItWentOutLandsOnce)
{
    TNV_SKIP_WITHOUT_MARIADB();
    RelayedDatabase database;
    ASSERT_TRUE(database.relay.startError().isEmpty()) << database.relay.startError().toStdString();

    struct Row
    {
        const char *what;
        /** Cuts the connection, idle between prepare and execute. */
        std::function<void(const YDbConnectionPtr &)> cut;
    };
    const std::vector<Row> rows = {
        {"the server killed the idle connection",
         [&](const YDbConnectionPtr &c) {
             const int id = queryValue(c->getDatabase(), QStringLiteral("SELECT CONNECTION_ID()")).toInt();
             queryValue(database.check->getDatabase(), QStringLiteral("KILL %1").arg(id));
             // KILL returns before the victim's socket is closed.
             while (database.count(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                                  "WHERE ID = %1").arg(id)) != 0)
                 QThread::msleep(20);
         }},
        {"the network cut the idle connection",
         [&](const YDbConnectionPtr &) {
             EXPECT_EQ(database.relay.command(QStringLiteral("drop-all")), QStringLiteral("dropped 1"));
         }},
        {"the connection was cut at the statement reset that precedes the execute",
         [&](const YDbConnectionPtr &) {
             EXPECT_EQ(database.relay.command(QStringLiteral("cut-before 0x1a")), QStringLiteral("ok"));
         }},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const YDbConnectionPtr connection = database.relayedConnection();
        const QString marker = QStringLiteral("before/%1").arg(i);
        const QString failure = failureOf([&] {
            QSafeSqlQuery query(connection->getDatabase());
            query.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES (:MARKER)"));
            query.bindValue(QStringLiteral(":MARKER"), marker);
            rows[i].cut(connection);
            query.exec();
        });
        EXPECT_EQ(failure, QString()) << rows[i].what;
        EXPECT_EQ(database.count(QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = '%1'").arg(marker)), 1)
            << rows[i].what;
    }
    EXPECT_EQ(database.relay.command(QStringLiteral("fired")), QStringLiteral("fired 1"));
}

TEST(MariaDbRelayTest, ASilentServerIsGivenUpOnOnceTheTimeOutsRunOut)
{
    TNV_SKIP_WITHOUT_MARIADB();
    RelayedDatabase database;
    ASSERT_TRUE(database.relay.startError().isEmpty()) << database.relay.startError().toStdString();

    // Every server connection gets the time-outs unless its options set them.
    const YDbConnectionPtr defaults = database.relayedConnection();
    const QStringList options = defaults->getDatabase().connectOptions().split(QLatin1Char(';'));
    for (const char *option :
         {"MYSQL_OPT_CONNECT_TIMEOUT=10", "MYSQL_OPT_READ_TIMEOUT=30", "MYSQL_OPT_WRITE_TIMEOUT=30"})
        EXPECT_TRUE(options.contains(QLatin1String(option))) << option;

    TestDbInitData quick = database.relay.through(database.direct);
    quick.connectOptions = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=2;MYSQL_OPT_READ_TIMEOUT=2;"
                                          "MYSQL_OPT_WRITE_TIMEOUT=2");
    struct Row
    {
        const char *what;
        /** Makes the relay go silent at the right moment. */
        const char *fault;
        /** Runs into the silence; throws YException unless a second run may cure it. */
        std::function<void()> run;
        /** What the failure says (empty: no failure). */
        QString failure;
    };
    const std::vector<Row> rows = {
        {"a server that accepts the connection and never greets", "greet off",
         [&] { YDb(&quick).getTemporaryConnection(); }, QStringLiteral("Failed to open database")},
        {"a server that stops answering an INSERT", "stall 0x17",
         [&] {
             const YDbConnectionPtr connection = YDb(&quick).getTemporaryConnection();
             TNVAuditItem item(stream);
             item.setKey(QStringLiteral("stalled"));
             item.save(connection);
         },
         unknownOutcome},
        {"a server that stops answering a SELECT, run again on a new connection", "stall 0x17",
         [&] {
             const YDbConnectionPtr connection = YDb(&quick).getTemporaryConnection();
             queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM K"));
         },
         QString()},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(database.relay.command(QString::fromLatin1(row.fault)), QStringLiteral("ok"));
        QElapsedTimer clock;
        clock.start();
        const QString failure = failureOf(row.run);
        const qint64 elapsed = clock.elapsed();
        ASSERT_EQ(database.relay.command(QStringLiteral("greet on")), QStringLiteral("ok"));
        if (row.failure.isEmpty())
            EXPECT_EQ(failure, QString()) << row.what;
        else
            EXPECT_TRUE(failure.contains(row.failure)) << row.what << ": " << failure.toStdString();
        // The figure for docs/RELIABILITY.md; the bound itself is the ctest time-out.
        std::cout << "[  waited  ] " << row.what << ": " << elapsed << " ms with 2 s time-outs\n";
    }
    EXPECT_EQ(database.count(QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'stalled'")), 1);
}

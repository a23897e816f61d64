// SPDX-License-Identifier: MIT
// A relay between the library and the tests' MariaDB server cuts connections
// at chosen points of a statement. A statement whose answer is lost after the
// server ran it must not run a second time unless its caller declared that
// harmless; one that never reached the server must still land exactly once; a
// host's transaction is never split across two connections; and a reopen never
// frees the connection under another query's rows.

#include "db_relay.h"
#include "log_capture.h"
#include "mariadb_test_env.h"
#include "qtprinters.h"

#include "AppRule.h"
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
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

const YDebug::StreamId stream = YDebug::create(QStringLiteral("relay-test"), YDebug::MaxLevel);
const QString unknownOutcome = QStringLiteral("may or may not have been applied");
const QString lostInTransaction = QStringLiteral("lost inside a transaction, which the server rolled back");
const QString lostUnderResultSet = QStringLiteral("lost while another query's result set was open");

/** Runs statements that the prepared-statement protocol refuses (routines, triggers) as plain text. */
void runText(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw YException(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
}

/** K and the daemon's tables, with rows for the shapes below to work on, in either dialect. */
void createTables(const QSqlDatabase &db)
{
    const bool server = db.driverName() != QLatin1String("QSQLITE");
    applySchema(db, QStringLiteral("tnv"));
    runText(db, server ? QStringLiteral("CREATE TABLE K (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, MARKER "
                                        "VARCHAR(64), N INT NOT NULL DEFAULT 0, CLAIMED INT NOT NULL DEFAULT 0, "
                                        "A VARCHAR(64), B VARCHAR(64))")
                       : QStringLiteral("CREATE TABLE K (ID INTEGER PRIMARY KEY, MARKER TEXT, N INT NOT NULL "
                                        "DEFAULT 0, CLAIMED INT NOT NULL DEFAULT 0, A TEXT, B TEXT)"));
    runText(db, QStringLiteral("INSERT INTO K (MARKER, N) VALUES ('existing', 5)"));
    for (int i = 0; i < 20; ++i)
        runText(db, QStringLiteral("INSERT INTO K (MARKER) VALUES ('queue')"));
    runText(db, QStringLiteral("INSERT INTO TNV_NOTIFICATIONS (TYPE, SEVERITY, CREATION_TIME, REPEATS, SHOW_AT, "
                               "NOTIFIED, NODE_ID) VALUES (4712, 1, 0, 5, 0, 0, 1), (4713, 1, 0, 0, 0, 0, 1), "
                               "(4714, 1, 0, 0, 0, 0, 7)"));
    runText(db, QStringLiteral("INSERT INTO TNV_MONITOR_RULES (RULE_ID, APP_ID) VALUES (1, 1)"));
    runText(db, QStringLiteral("INSERT INTO TNV_MONITOR_RULE_TRIGGERS (TRIGGER_ID, RULE_ID) VALUES (1, 1)"));
    runText(db, QStringLiteral("INSERT INTO TNV_MONITOR_ACTIONS (ACTION_ID, TRIGGER_ID) VALUES (1, 1)"));
    if (!server)
        return;
    runText(db, QStringLiteral("CREATE TABLE KLOG (WHAT VARCHAR(16))"));
    runText(db, QStringLiteral("CREATE TRIGGER K_UPDATED AFTER UPDATE ON K FOR EACH ROW "
                               "INSERT INTO KLOG (WHAT) VALUES ('trigger')"));
    runText(db, QStringLiteral("CREATE FUNCTION K_LOGGED() RETURNS INT MODIFIES SQL DATA "
                               "BEGIN INSERT INTO KLOG (WHAT) VALUES ('function'); RETURN 1; END"));
    runText(db, QStringLiteral("CREATE SEQUENCE KS START WITH 1 INCREMENT BY 1 NOCACHE"));
}

/** A database with these tables, reached directly and through a relay. */
class RelayedDatabase
{
public:
    RelayedDatabase()
        : relay(MariaDbTestServer::info().port)
    {
        YDb db(&direct);
        check = db.getTemporaryConnection();
        createTables(check->getDatabase());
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

/** One statement; ":V" is bound when the text names it; declared: setRepeatable(true). */
void runStatement(const YDbConnectionPtr &connection, const QString &sql, bool declared)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(sql);
    query.setRepeatable(declared);
    if (sql.contains(QLatin1String(":V")))
        query.bindValue(QStringLiteral(":V"), QStringLiteral("bound"));
    query.exec(stream, 3);
}

/** Kills a connection from the server's side and waits until its socket is closed. */
void killFromTheServer(RelayedDatabase &database, const YDbConnectionPtr &victim)
{
    const int id = queryValue(victim->getDatabase(), QStringLiteral("SELECT CONNECTION_ID()")).toInt();
    queryValue(database.check->getDatabase(), QStringLiteral("KILL %1").arg(id));
    // KILL returns before the victim's socket is closed.
    while (database.count(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id))
           != 0)
        QThread::msleep(20);
}

/** A way for a connection to go. */
struct Cut
{
    const char *what;
    std::function<void(const YDbConnectionPtr &)> cut;
};

/** The server kills the idle connection; the network cuts it; the relay cuts it with the given command. */
std::vector<Cut> cuts(RelayedDatabase &database, const char *what, const char *relayCommand)
{
    return {
        {"the server killed the idle connection", [&database](const YDbConnectionPtr &c) { killFromTheServer(database, c); }},
        {"the network cut the idle connection",
         [&database](const YDbConnectionPtr &) {
             EXPECT_EQ(database.relay.command(QStringLiteral("drop-all")), QStringLiteral("dropped 1"));
         }},
        {what,
         [&database, relayCommand](const YDbConnectionPtr &) {
             EXPECT_EQ(database.relay.command(QString::fromLatin1(relayCommand)), QStringLiteral("ok"));
         }},
    };
}

void insertMarker(const YDbConnectionPtr &connection, const QString &marker, bool declared)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES (:M)"));
    query.setRepeatable(declared);
    query.bindValue(QStringLiteral(":M"), marker);
    query.exec();
}

/** What a cut after the server ran the statement must lead to. */
enum class Outcome {
    RunAgain,       // declared repeatable: exec() returns, the statement applied once
    Unknown,        // not declared: "may or may not have been applied", applied once
    RolledBack,     // inside a transaction: not run again, nothing of it applied
};

struct Shape
{
    const char *what;
    bool serverOnly;
    /** Which execute of the write the relay cuts after (a notification looks for its type first). */
    int execute;
    std::function<void(const YDbConnectionPtr &)> write;
    /** A number that grows by one each time the statement takes effect; empty when nothing shows it. */
    QString applied;
    Outcome outcome;
};

Shape plain(const char *what, bool serverOnly, const char *sql, const char *applied, bool declared = false)
{
    return {what, serverOnly, 1,
            [sql = QString::fromLatin1(sql), declared](const YDbConnectionPtr &c) { runStatement(c, sql, declared); },
            QString::fromLatin1(applied), declared ? Outcome::RunAgain : Outcome::Unknown};
}

/** A task insert; with wait, the wait's one count follows it and is the statement cut. */
Shape task(const char *what, bool wait, Outcome outcome)
{
    const QByteArray marker = wait ? "relay-wait" : "relay-task";
    return {what, false, wait ? 2 : 1,
            [marker, wait](const YDbConnectionPtr &c) {
                TNVTaskInserter inserter(stream);
                inserter.setExtraData(marker);
                inserter.insert(c, wait, 1);
            },
            QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS WHERE HEX(EXTRA_DATA) = HEX('%1')")
                .arg(QString::fromLatin1(marker)),
            outcome};
}

/** An audit entry saved, or looked for (which shows nothing in the table). */
Shape auditEntry(const char *what, bool save, Outcome outcome)
{
    return {what, false, 1,
            [save](const YDbConnectionPtr &c) {
                TNVAuditItem item(stream);
                item.setKey(QStringLiteral("relay-audit"));
                save ? item.save(c) : void(item.exists(c));
            },
            save ? QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'relay-audit'") : QString(),
            outcome};
}

/** A notification posted: its type looked for, then the row inserted or its count raised (the statement cut). */
Shape notificationPosted(const char *what, int type, const char *applied, Outcome outcome)
{
    return {what, false, 2,
            [type](const YDbConnectionPtr &c) {
                YNotificationEntry entry(1, stream);
                entry.setType(type);
                entry.update(c);
            },
            QString::fromLatin1(applied), outcome};
}

// The shapes that a text classifier misjudged, the library's own statements,
// and the plain ones. Each runs on a connection of its own.
std::vector<Shape> shapes()
{
    const char *existingN = "SELECT N FROM K WHERE MARKER = 'existing'";
    const char *popped = "SELECT -COUNT(*) FROM K WHERE MARKER = 'queue'";
    return {
        plain("an INSERT", false, "INSERT INTO K (MARKER) VALUES ('insert')",
              "SELECT COUNT(*) FROM K WHERE MARKER = 'insert'"),
        plain("a REPLACE", false, "REPLACE INTO K (ID, MARKER) VALUES (NULL, 'replace')",
              "SELECT COUNT(*) FROM K WHERE MARKER = 'replace'"),
        plain("an INSERT ... SELECT", false, "INSERT INTO K (MARKER) SELECT 'copied' FROM K WHERE MARKER = 'existing'",
              "SELECT COUNT(*) FROM K WHERE MARKER = 'copied'"),
        plain("an UPDATE that adds to a column", false, "UPDATE K SET N = N + 1 WHERE MARKER = 'existing'", existingN),
        plain("an upsert that counts", true,
              "INSERT INTO K (ID, MARKER) VALUES (1, 'existing') ON DUPLICATE KEY UPDATE N = N + 1", existingN),
        plain("a queue pop", true, "DELETE FROM K WHERE MARKER = 'queue' ORDER BY ID LIMIT 1", popped),
        plain("a pop through a subquery", false,
              "DELETE FROM K WHERE ID = (SELECT MIN(ID) FROM K WHERE MARKER = 'queue')", popped),
        plain("a claim of one row", true,
              "UPDATE K SET CLAIMED = 1 WHERE CLAIMED = 0 AND MARKER = 'queue' ORDER BY ID LIMIT 1",
              "SELECT SUM(CLAIMED) FROM K"),
        plain("an UPDATE of a bound value under an AFTER UPDATE trigger", true,
              "UPDATE K SET A = :V WHERE MARKER = 'existing'", "SELECT COUNT(*) FROM KLOG WHERE WHAT = 'trigger'"),
        plain("SELECT NEXTVAL", true, "SELECT NEXTVAL(KS)", "SELECT next_not_cached_value - 1 FROM KS"),
        plain("a SELECT of a function that writes", true, "SELECT K_LOGGED()",
              "SELECT COUNT(*) FROM KLOG WHERE WHAT = 'function'"),
        plain("a quoted backslash that hides an increment", true,
              "UPDATE K SET A = 'p\\', B = ', N = N + 1 -- '\nWHERE MARKER = 'existing'", existingN),
        plain("a locking read", true, "SELECT N FROM K WHERE MARKER = 'existing' FOR UPDATE", ""),
        plain("a SELECT", false, "SELECT COUNT(*) FROM K", ""),
        plain("a SELECT, declared", false, "SELECT COUNT(*) FROM K", "", true),
        plain("an UPDATE that sets a bound value, declared", false, "UPDATE K SET B = :V WHERE MARKER = 'existing'",
              "", true),
        plain("a DELETE by value, declared", false, "DELETE FROM K WHERE MARKER = 'insert'",
              "SELECT -COUNT(*) FROM K WHERE MARKER = 'insert'", true),
        task("a task insert", false, Outcome::Unknown),
        task("the count of a task wait", true, Outcome::RunAgain),
        auditEntry("an audit entry", true, Outcome::Unknown),
        auditEntry("the look for an audit entry", false, Outcome::RunAgain),
        {"an audit progress row, in the writer's one commit", false, 1,
         [](const YDbConnectionPtr &c) {
             TNVAuditWriter writer(stream);
             writer.setDbConnection(c);
             TNVAuditProgress progress;
             progress.setExtraData(QStringLiteral("relay-progress"));
             writer.write(progress);
         },
         QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS WHERE EXTRA_DATA = 'relay-progress'"),
         Outcome::RolledBack},
        notificationPosted("a new notification", 4711, "SELECT COUNT(*) FROM TNV_NOTIFICATIONS WHERE TYPE = 4711",
                           Outcome::Unknown),
        notificationPosted("a notification's repeat count", 4712,
                           "SELECT REPEATS FROM TNV_NOTIFICATIONS WHERE TYPE = 4712", Outcome::RunAgain),
        {"a notification deleted by type", false, 1,
         [](const YDbConnectionPtr &c) { YNotificationEntry(1, stream).deleteByType(c, 4713, 1); },
         QStringLiteral("SELECT -COUNT(*) FROM TNV_NOTIFICATIONS WHERE TYPE = 4713"), Outcome::RunAgain},
        {"a node's notifications deleted", false, 1,
         [](const YDbConnectionPtr &c) { YNotificationEntry::deleteAllByNodeId(c, 7, stream); },
         QStringLiteral("SELECT -COUNT(*) FROM TNV_NOTIFICATIONS WHERE NODE_ID = 7"), Outcome::RunAgain},
        {"an application's rules deleted, in one commit (cut at the first DELETE)", false, 3,
         [](const YDbConnectionPtr &c) { AppRule::deleteByAppId(1, c); },
         QStringLiteral("SELECT -COUNT(*) FROM TNV_MONITOR_ACTIONS WHERE TRIGGER_ID = 1"), Outcome::RolledBack},
    };
}

/** The relayed database of each test; skipped where no server runs. */
class MariaDbRelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TNV_SKIP_WITHOUT_MARIADB();
        database = std::make_unique<RelayedDatabase>();
        ASSERT_TRUE(database->relay.startError().isEmpty()) << database->relay.startError().toStdString();
    }

    std::unique_ptr<RelayedDatabase> database;
};

} // namespace

TEST_F(MariaDbRelayTest, AStatementCutAfterTheServerRanItRunsAgainOnlyWhenItsCallerDeclaredIt)
{

    int fired = 0;
    int appliedTwice = 0;
    int repeated = 0;
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.what);
        const YDbConnectionPtr connection = database->relayedConnection();
        const int before = shape.applied.isEmpty() ? 0 : database->count(shape.applied);
        ASSERT_EQ(database->relay.command(QStringLiteral("cut-after 0x17 %1").arg(shape.execute)), QStringLiteral("ok"));
        const QString failure = failureOf([&] { shape.write(connection); });
        ASSERT_EQ(database->relay.command(QStringLiteral("fired")), QStringLiteral("fired %1").arg(++fired))
            << "the relay never cut";
        switch (shape.outcome) {
        case Outcome::RunAgain:
            EXPECT_EQ(failure, QString());
            break;
        case Outcome::Unknown:
            EXPECT_TRUE(failure.contains(unknownOutcome)) << failure.toStdString();
            break;
        case Outcome::RolledBack:
            EXPECT_TRUE(failure.contains(lostInTransaction)) << failure.toStdString();
            break;
        }
        repeated += failure.isEmpty() ? 1 : 0;
        if (shape.applied.isEmpty())
            continue;
        const int applied = database->count(shape.applied) - before;
        appliedTwice += applied > 1 ? 1 : 0;
        EXPECT_EQ(applied, shape.outcome == Outcome::RolledBack ? 0 : 1);
    }
    EXPECT_EQ(appliedTwice, 0);
    // The figures for docs/RELIABILITY.md.
    std::cout << "[  relay   ] " << fired << " shapes cut after the server ran them: applied twice " << appliedTwice
              << ", run again " << repeated << " (each declared repeatable by its caller)\n";
}

// The same shapes on an SQLite file, where no connection is lost: each lands
// once and no statement opens the connection again (a reopen would drop the
// connection's temporary table).
TEST(RepeatRuleOnSqliteTest, EveryShapeLandsOnceWithoutAReopen)
{
    QTemporaryDir dir;
    const TestDbInitData init = TestDbInitData::sqlite(dir.filePath(QStringLiteral("shapes.db")));
    const YDbConnectionPtr connection = YDb(&init).getTemporaryConnection();
    createTables(connection->getDatabase());
    runText(connection->getDatabase(), QStringLiteral("CREATE TEMP TABLE SAME_CONNECTION (X INT)"));
    for (const Shape &shape : shapes()) {
        if (shape.serverOnly)
            continue;
        SCOPED_TRACE(shape.what);
        const int before = shape.applied.isEmpty() ? 0 : queryValue(connection->getDatabase(), shape.applied).toInt();
        EXPECT_EQ(failureOf([&] { shape.write(connection); }), QString());
        if (!shape.applied.isEmpty())
            EXPECT_EQ(queryValue(connection->getDatabase(), shape.applied).toInt() - before, 1);
        EXPECT_EQ(queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM SAME_CONNECTION")),
                  QVariant(0));
    }
}

TEST_F(MariaDbRelayTest, AStatementWhoseConnectionWasCutBeforeItWentOutLandsOnce)
{

    // Each cuts the connection while it is idle between prepare and execute.
    const std::vector<Cut> rows = cuts(*database, "the connection was cut at the statement reset that precedes the execute",
                                       "cut-before 0x1a");
    for (size_t i = 0; i < rows.size(); ++i) {
        const YDbConnectionPtr connection = database->relayedConnection();
        const QString marker = QStringLiteral("before/%1").arg(i);
        const QString failure = failureOf([&] {
            QSafeSqlQuery query(connection->getDatabase());
            query.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES (:M)"));
            query.bindValue(QStringLiteral(":M"), marker);
            rows[i].cut(connection);
            query.exec();
        });
        EXPECT_EQ(failure, QString()) << rows[i].what;
        EXPECT_EQ(database->count(QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = '%1'").arg(marker)), 1)
            << rows[i].what;
    }
    EXPECT_EQ(database->relay.command(QStringLiteral("fired")), QStringLiteral("fired 1"));
}

TEST_F(MariaDbRelayTest, ASilentServerIsGivenUpOnOnceTheTimeOutsRunOut)
{

    // Every server connection gets the time-outs unless its options set them.
    const YDbConnectionPtr defaults = database->relayedConnection();
    const QStringList options = defaults->getDatabase().connectOptions().split(QLatin1Char(';'));
    for (const char *option :
         {"MYSQL_OPT_CONNECT_TIMEOUT=10", "MYSQL_OPT_READ_TIMEOUT=30", "MYSQL_OPT_WRITE_TIMEOUT=30"})
        EXPECT_TRUE(options.contains(QLatin1String(option))) << option;

    TestDbInitData quick = database->relay.through(database->direct);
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
        {"a server that stops answering a declared SELECT, run again on a new connection", "stall 0x17",
         [&] {
             const YDbConnectionPtr connection = YDb(&quick).getTemporaryConnection();
             runStatement(connection, QStringLiteral("SELECT COUNT(*) FROM K"), true);
         },
         QString()},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(database->relay.command(QString::fromLatin1(row.fault)), QStringLiteral("ok"));
        QElapsedTimer clock;
        clock.start();
        const QString failure = failureOf(row.run);
        const qint64 elapsed = clock.elapsed();
        ASSERT_EQ(database->relay.command(QStringLiteral("greet on")), QStringLiteral("ok"));
        if (row.failure.isEmpty())
            EXPECT_EQ(failure, QString()) << row.what;
        else
            EXPECT_TRUE(failure.contains(row.failure)) << row.what << ": " << failure.toStdString();
        // The figure for docs/RELIABILITY.md; the bound itself is the ctest time-out.
        std::cout << "[  waited  ] " << row.what << ": " << elapsed << " ms with 2 s time-outs\n";
    }
    EXPECT_EQ(database->count(QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'stalled'")), 1);
}

// A host's own transaction through QSafeSqlQuery: a loss inside it is never
// cured by a new connection, whether the statement was cut after it ran or the
// connection died while idle, and whether or not the statement was declared
// repeatable. Nothing of the transaction is committed, the host's commit() and
// rollback() say false, and the next statement runs on a new connection.
TEST_F(MariaDbRelayTest, AHostTransactionLostOnTheWayIsNeverSplitAcrossTwoConnections)
{

    const std::vector<Cut> scenarios = cuts(*database, "the UPDATE after the INSERT was cut after the server ran it",
                                            "cut-after 0x17");
    int n = 0;
    for (const Cut &scenario : scenarios) {
        for (const bool declared : {false, true}) {
            SCOPED_TRACE(scenario.what);
            SCOPED_TRACE(declared ? "declared repeatable" : "not declared");
            const QString marker = QStringLiteral("transaction/%1").arg(++n);
            const YDbConnectionPtr connection = database->relayedConnection();
            QSqlDatabase db = connection->getDatabase();
            ASSERT_TRUE(db.transaction());
            insertMarker(connection, marker, declared);
            scenario.cut(connection);
            const QString failure = failureOf([&] {
                QSafeSqlQuery second(db);
                second.prepare(QStringLiteral("UPDATE K SET MARKER = :M WHERE MARKER = :M"));
                second.setRepeatable(declared);
                second.bindValue(QStringLiteral(":M"), marker);
                second.exec();
            });
            EXPECT_TRUE(failure.contains(lostInTransaction)) << failure.toStdString();
            EXPECT_FALSE(db.isOpen()) << "the connection is left closed";
            EXPECT_FALSE(declared ? db.commit() : db.rollback());
            EXPECT_EQ(database->count(QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = '%1'").arg(marker)), 0);
            // The next statement opens a new connection, outside any transaction.
            EXPECT_EQ(failureOf([&] { insertMarker(connection, marker, false); }), QString());
            EXPECT_EQ(database->count(QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = '%1'").arg(marker)), 1);
        }
    }
    database->relay.command(QStringLiteral("fired"));
}

// A host reads rows with one query and writes per row with another on the
// same connection. When the connection goes under the loop, the write says so
// and leaves the connection alone while the rows are still being read (a
// reopen would free them: a crash in the client library before); once the
// rows are finished, the next write reopens, and a query prepared before the
// loss prepares again on its own.
TEST_F(MariaDbRelayTest, ALossUnderAnOpenResultSetFailsTheStatementAndReopensOnlyOnceTheRowsAreDone)
{

    const std::vector<Cut> losses = cuts(*database, "the connection was cut after the server ran the UPDATE",
                                         "cut-after 0x17");
    for (const Cut &loss : losses) {
        SCOPED_TRACE(loss.what);
        const YDbConnectionPtr connection = database->relayedConnection();
        QSafeSqlQuery rows(connection->getDatabase());
        rows.prepare(QStringLiteral("SELECT ID FROM K WHERE MARKER = 'queue' ORDER BY ID LIMIT 5"));
        rows.setRepeatable(true);
        QSafeSqlQuery update(connection->getDatabase());
        update.prepare(QStringLiteral("UPDATE K SET B = 'seen' WHERE ID = :ID"));
        update.setRepeatable(true);
        rows.exec();
        int read = 0;
        QStringList failures;
        while (rows.next()) {
            if (++read == 2)
                loss.cut(connection);
            update.bindValue(QStringLiteral(":ID"), rows.value(0));
            const QString failure = failureOf([&] { update.exec(); });
            if (!failure.isEmpty())
                failures << failure;
        }
        EXPECT_EQ(read, 5) << "the loop read every row";
        ASSERT_EQ(failures.size(), 4) << failures.join(QLatin1Char('\n')).toStdString();
        for (const QString &failure : failures)
            EXPECT_TRUE(failure.contains(lostUnderResultSet)) << failure.toStdString();
        rows.finish();
        // No result set open any more: the write reopens, and the read,
        // prepared on the old connection, prepares again. Used in turns.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(failureOf([&] { update.exec(); }), QString());
            EXPECT_EQ(failureOf([&] { rows.exec(); }), QString());
            EXPECT_TRUE(rows.next());
            rows.finish();
        }
    }
    database->relay.command(QStringLiteral("fired"));
}

// Two queries on one connection, used in turns: after one of them reopened a
// lost connection, the other prepares again instead of failing on the old one.
TEST_F(MariaDbRelayTest, QueriesPreparedBeforeAReopenKeepWorkingInTurns)
{
    const YDbConnectionPtr connection = database->relayedConnection();
    QSafeSqlQuery first(connection->getDatabase());
    first.prepare(QStringLiteral("INSERT INTO K (MARKER) VALUES ('turns')"));
    QSafeSqlQuery second(connection->getDatabase());
    second.prepare(QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = 'turns'"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        killFromTheServer(*database, connection);
        EXPECT_EQ(failureOf([&] { first.exec(); }), QString());
        EXPECT_EQ(failureOf([&] { second.exec(); }), QString());
        ASSERT_TRUE(second.next());
        EXPECT_EQ(second.value(0).toInt(), round);
        second.finish();
    }
}

TEST_F(MariaDbRelayTest, TheClientLibrarysOwnReconnectIsLeftOutWithAWarning)
{
    TestDbInitData init = MariaDbTestServer::initData();
    init.connectOptions = QStringLiteral("MYSQL_OPT_RECONNECT=1;MYSQL_OPT_READ_TIMEOUT=20");
    LogCapture log;
    const YDbConnectionPtr connection = YDb(&init).getTemporaryConnection();
    const QStringList options = connection->getDatabase().connectOptions().split(QLatin1Char(';'));
    EXPECT_FALSE(options.contains(QStringLiteral("MYSQL_OPT_RECONNECT=1")));
    EXPECT_TRUE(options.contains(QStringLiteral("MYSQL_OPT_READ_TIMEOUT=20")));
    const QStringList warnings = log.lines(YDebug::STDERR, 0);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QLatin1String("MYSQL_OPT_RECONNECT is left out"))) << warnings[0].toStdString();
}

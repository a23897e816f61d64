// SPDX-License-Identifier: MIT
#include "ini_dir.h"
#include "mariadb_test_env.h"
#include "test_db.h"
#include "tnvctl_runner.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <memory>

namespace {

// Each test gets a fresh scratch database holding table K, where ID is auto-increment and MARKER
// lets a test count only the rows it wrote.
class MariaDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TNV_SKIP_WITHOUT_MARIADB();
        scratch = std::make_unique<ScratchMariaDb>();
        // YDb is given the parameters by address, so init is kept as a member that outlives every
        // YDb built from it in these tests.
        init = scratch->initData();
        YDb db(&init);
        // Because ID is AUTO_INCREMENT, inserts pass NULL for it and each run of an insert adds a
        // new row; a statement applied twice therefore shows up as two rows with the same marker.
        queryValue(db.getConnection()->getDatabase(),
                   QStringLiteral("CREATE TABLE K (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, MARKER VARCHAR(64))"));
    }

    // Returns the server's id for this session. If the client has silently reconnected, the same
    // YDbConnectionPtr reports a different id afterwards.
    qint64 connectionId(const YDbConnectionPtr &connection)
    {
        return queryValue(connection->getDatabase(), QStringLiteral("SELECT CONNECTION_ID()")).toLongLong();
    }

    // Has the server kill the connection from another one, and waits until the
    // server has let it go. The killed client notices only on its next use.
    void killConnection(qint64 id, const TestDbInitData &as)
    {
        // The KILL comes from a temporary connection of a separate YDb, so the session being
        // killed is never the one that issues the KILL. The as parameter chooses the login for it.
        YDb db(&as);
        const YDbConnectionPtr other = db.getTemporaryConnection();
        queryValue(other->getDatabase(), QStringLiteral("KILL CONNECTION %1").arg(id));
        // Polls up to 200 times with a 50 ms pause between checks, about 10 s in all, until the
        // killed id no longer appears in the process list.
        for (int i = 0; i < 200; ++i) {
            if (queryValue(other->getDatabase(),
                           QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id))
                    .toInt()
                == 0)
                return;
            QThread::msleep(50);
        }
        // FAIL() returns only from this helper, since gtest fatal failures end just the current
        // function. The calling test then goes on with a connection that may still be alive.
        FAIL() << "connection " << id << " still there after KILL";
    }

    // The marker is spliced into the SQL text, so it must not contain a quote. The markers these
    // tests use are plain text such as "case-1".
    int markerCount(const QString &marker)
    {
        YDb db(&init);
        return queryValue(db.getConnection()->getDatabase(),
                          QStringLiteral("SELECT COUNT(*) FROM K WHERE MARKER = '%1'").arg(marker))
            .toInt();
    }

    // Created in SetUp. init is taken from it, so every connection made through init reaches this
    // scratch database.
    std::unique_ptr<ScratchMariaDb> scratch;
    TestDbInitData init;
};

} // namespace

// Checks both ways of connecting: TCP with init's host and port, and the local socket, reached
// through host localhost, port 0 and a UNIX_SOCKET connect option that names the server's socket.
TEST_F(MariaDbTest, ConnectsWithThePasswordOverTcpAndTheSocket)
{
    TestDbInitData overSocket = init;
    overSocket.hostName = QStringLiteral("localhost");
    overSocket.port = 0;
    overSocket.connectOptions = QStringLiteral("UNIX_SOCKET=") + MariaDbTestServer::info().socket;
    for (const TestDbInitData *parameters : {&init, &overSocket}) {
        YDb db(parameters);
        const YDbConnectionPtr connection = db.getConnection();
        EXPECT_FALSE(connection->isSQlite());
        EXPECT_EQ(connection->getDatabase().driverName(), QStringLiteral("QMYSQL"));
        // CURRENT_USER() returns the account as user@host, which is why the check uses startsWith
        // rather than equality.
        EXPECT_TRUE(queryValue(connection->getDatabase(), QStringLiteral("SELECT CURRENT_USER()"))
                        .toString()
                        .startsWith(MariaDbTestServer::info().user));
        EXPECT_EQ(queryValue(connection->getDatabase(), QStringLiteral("SELECT DATABASE()")).toString(),
                  scratch->name());
    }
}

TEST_F(MariaDbTest, RefusedLoginNeverShowsThePassword)
{
    const QString rightPassword = init.password;
    // Each copy of init differs from it in a single field, so each case fails its login for only
    // one reason.
    TestDbInitData wrongPassword = init;
    wrongPassword.password = QStringLiteral("Wr0ng;Pass,word");
    TestDbInitData wrongUser = init;
    wrongUser.userName = QStringLiteral("nobody_here");
    // wrongUser keeps the right password. In that case the checks at 106 and 107 look for the same
    // string.
    for (const TestDbInitData *parameters : {&wrongPassword, &wrongUser}) {
        YDb db(parameters);
        try {
            db.getConnection();
            // Reached only if getConnection did not throw. ADD_FAILURE does not stop the test, so
            // the loop still goes on to the second case.
            ADD_FAILURE() << "connected as " << parameters->userName.toStdString();
        } catch (const YException &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("Access denied"))) << e.what();
            EXPECT_FALSE(e.message().contains(parameters->password)) << e.what();
            // The message must leak neither the password that was tried nor the real one.
            EXPECT_FALSE(e.message().contains(rightPassword)) << e.what();
        }
    }
}

// The four cases cover SQL with a literal value and SQL with a bound value, each prepared either
// before or after the kill. A single exec must reconnect, run the insert exactly once and leave
// the connection with a new server id.
TEST_F(MariaDbTest, KilledConnectionIsReopenedAndTheStatementLandsOnce)
{
    const struct
    {
        const char *what;
        bool bound;
        bool preparedBeforeKill;
    } cases[] = {
        {"without placeholders, prepared before the kill", false, true},
        {"without placeholders, prepared after the kill", false, false},
        {"with bound values, prepared after the kill", true, false},
        {"with bound values, prepared before the kill and run after it", true, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The markers run "case-1" to "case-4". All cases share table K, so each case counts only
        // its own rows.
        const QString marker = QStringLiteral("case-%1").arg(++n);
        YDb db(&init);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        const qint64 before = connectionId(connection);
        {
            QSafeSqlQuery query(connection->getDatabase());
            // Kept in a lambda so the same preparation can run on either side of the kill, chosen
            // by c.preparedBeforeKill.
            const auto prepare = [&] {
                if (c.bound) {
                    query.prepare(QStringLiteral("INSERT INTO K (ID, MARKER) VALUES (NULL, :MARKER)"));
                    query.bindValue(QStringLiteral(":MARKER"), marker);
                } else {
                    query.prepare(QStringLiteral("INSERT INTO K (ID, MARKER) VALUES (NULL, '%1')").arg(marker));
                }
            };
            if (c.preparedBeforeKill)
                prepare();
            killConnection(before, init);
            if (!c.preparedBeforeKill)
                prepare();
            // A false return fails through EXPECT_TRUE. A throw is caught and reported together
            // with the case text, so the loop goes on with the remaining cases.
            try {
                EXPECT_TRUE(query.exec()) << c.what;
            } catch (const YException &e) {
                ADD_FAILURE() << c.what << ": " << e.what();
            }
        }
        // Counted from a fresh connection after the query has gone out of scope. A count of 0
        // means the insert was not run again after the reconnect; a count of 2 means it was
        // applied twice.
        EXPECT_EQ(markerCount(marker), 1) << c.what;
        // Asked on the same connection object. A different id shows that the reconnect happened
        // underneath it.
        EXPECT_NE(connectionId(connection), before) << c.what << ": the connection was not reopened";
    }
}

TEST_F(MariaDbTest, SecondFailureAfterTheReopenSurfacesWithItsOwnText)
{
    {
        YDb db(&init);
        // Takes ID 1, so the duplicate-key case fails after the reopen for a reason of its own.
        queryValue(db.getConnection()->getDatabase(), QStringLiteral("INSERT INTO K (ID, MARKER) VALUES (1, 'taken')"));
    }
    const struct
    {
        const char *what;
        const char *statement;
        const char *error;
    } cases[] = {
        {"a duplicate key", "INSERT INTO K (ID, MARKER) VALUES (1, 'again')", "Duplicate entry"},
        {"a missing table, whose prepare failed before the kill", "INSERT INTO MISSING VALUES (1)", "doesn't exist"},
    };
    for (const auto &c : cases) {
        YDb db(&init);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        QSafeSqlQuery query(connection->getDatabase());
        // For the MISSING table this prepare itself fails before the kill. The exec must still
        // report the server's text for that failure.
        query.prepare(QString::fromLatin1(c.statement));
        killConnection(connectionId(connection), init);
        try {
            query.exec();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const YException &e) {
            // The message starts with "QSafeSqlQuery::exec -> error in query: ", then the
            // statement, then ". [".
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [").arg(QString::fromLatin1(c.statement))))
                << c.what << ": " << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.error))) << c.what << ": " << e.what();
            // The last error must be the second failure, not the lost connection caused by the
            // kill.
            EXPECT_FALSE(isLostConnectionError(query.lastError())) << c.what << ": " << e.what();
        }
    }
}

TEST_F(MariaDbTest, ReopenThatFailsIsThrownWithTheConnectionError)
{
    // A user of this test's own, dropped while its connection is killed.
    const QString user = QStringLiteral("tnv_test_gone_%1").arg(QCoreApplication::applicationPid());
    const QString password = QStringLiteral("G0ne;pw,%1").arg(QCoreApplication::applicationPid());
    const TestDbInitData admin = MariaDbTestServer::adminInitData();
    YDb adminDb(&admin);
    const YDbConnectionPtr adminConnection = adminDb.getConnection();
    // Runs SQL on the admin connection and ignores the result.
    const auto asAdmin = [&](const QString &sql) { queryValue(adminConnection->getDatabase(), sql); };
    // The host part '%' matches a client from any host.
    asAdmin(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(user, password));
    asAdmin(QStringLiteral("GRANT ALL PRIVILEGES ON `%1`.* TO '%2'@'%'").arg(scratch->name(), user));

    TestDbInitData goner = init;
    goner.userName = user;
    goner.password = password;
    YDb db(&goner);
    // Opened while the user still exists. Only the reconnect after the kill has to log in again.
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    {
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(QStringLiteral("INSERT INTO K (ID, MARKER) VALUES (NULL, 'gone')"));
        // The user is dropped while the session stays open, so the missing account is met only by
        // the reconnect.
        asAdmin(QStringLiteral("DROP USER '%1'@'%'").arg(user));
        // Passes admin because killConnection opens a new connection with these parameters, and
        // the dropped user could no longer log in.
        killConnection(connectionId(connection), admin);
        try {
            query.exec();
            ADD_FAILURE() << "no exception";
        } catch (const YException &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("INSERT INTO K"))) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String("Access denied"))) << e.what();
            EXPECT_FALSE(e.message().contains(password)) << e.what();
        }
    }
    // 0 rows: the insert never ran under the refused login.
    EXPECT_EQ(markerCount(QStringLiteral("gone")), 0);
}

TEST_F(MariaDbTest, TnvctlShowsAndInitialisesTheConfiguredServer)
{
    const MariaDbServerInfo server = MariaDbTestServer::info();
    IniDir product;
    // Takes the password exactly as it is written into the ini, so each caller decides whether it
    // is quoted.
    const auto writeIni = [&](const QString &passwordValue) {
        product.write(QStringLiteral("[database]\n"
                                     "yorv.database.type = DRIZZLE\n"
                                     "yorv.database.host_name = %1\n"
                                     "yorv.database.port = %2\n"
                                     "yorv.database.user = %3\n"
                                     "yorv.database.password = %4\n"
                                     "yorv.database.name = %5\n")
                          .arg(server.host, QString::number(server.port), server.user, passwordValue, scratch->name())
                          .toUtf8());
    };
    const QStringList dirs{QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"),
                           product.dataDir()};
    // Puts the base and data directory options before every command. Every run, passing or
    // failing, is also checked for the password in stdout and stderr.
    const auto tnvctl = [&](const QStringList &args) {
        const TnvctlResult r = runTnvctl(dirs + args);
        EXPECT_FALSE(r.out.contains(server.password) || r.err.contains(server.password)) << r.out.toStdString();
        return r;
    };

    // Quoted, so the whole password reaches the tool. The unquoted form is tried at the end of the
    // test.
    writeIni(QLatin1Char('"') + server.password + QLatin1Char('"'));
    const TnvctlResult config = tnvctl({QStringLiteral("db"), QStringLiteral("config")});
    EXPECT_EQ(config.exitCode, 0) << config.err.toStdString();
    EXPECT_TRUE(config.err.isEmpty()) << config.err.toStdString();
    // "***" stands where the configured password is shown.
    EXPECT_TRUE(config.out.contains(QStringLiteral("***"))) << config.out.toStdString();
    EXPECT_TRUE(config.out.contains(QStringLiteral("DRIZZLE (Qt driver QMYSQL)"))) << config.out.toStdString();
    // The server itself, no proxy in between, no cluster.
    EXPECT_TRUE(config.out.contains(QStringLiteral("listening on port %1\n").arg(server.port))) << config.out.toStdString();
    EXPECT_TRUE(config.out.contains(QStringLiteral("none (not a Galera cluster node)"))) << config.out.toStdString();

    // Connects to the same scratch database that the ini names, so tables seen here are the ones
    // tnvctl works on.
    YDb db(&init);
    const QSqlDatabase tables = db.getConnection()->getDatabase();
    // A table as an earlier schema made it: case-blind, blank-blind and cut at 255 characters.
    queryValue(tables, QStringLiteral("CREATE TABLE TNV_AUDIT (AUDIT_ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                      "USERNAME VARCHAR(255), REQUEST_INTERFACE INT, REMOTE_ADDR VARCHAR(255), "
                                      "AUDIT_TYPE INT, BASE_URL TEXT, CREATION_TIME INT, EXTRA_DATA MEDIUMTEXT, "
                                      "AUDIT_KEY VARCHAR(255), INDEX TNV_AUDIT_KEY_TIME (AUDIT_KEY, CREATION_TIME)) "
                                      "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"));
    // The row 'Deploy-1' is used below to test case and trailing-blank comparisons once the table
    // has been converted.
    queryValue(tables, QStringLiteral("INSERT INTO TNV_AUDIT (AUDIT_KEY, CREATION_TIME) VALUES ('Deploy-1', 1)"));

    // The data directory is made too: the node's own SQLite file lives there.
    const TnvctlResult first = tnvctl({QStringLiteral("db"), QStringLiteral("init"), QStringLiteral("--create")});
    // ASSERT rather than EXPECT, because every check below needs the init to have run.
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("GUI_WEBAPI_KEYS"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("changed to exact text comparison: TNV_AUDIT\n")))
        << first.out.toStdString();
    // Run again without --create, nothing is created or converted: "created: (none)" appears three
    // times and "changed to" does not appear at all.
    const TnvctlResult second = tnvctl({QStringLiteral("db"), QStringLiteral("init")});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out.count(QStringLiteral("created: (none)")), 3) << second.out.toStdString();
    EXPECT_FALSE(second.out.contains(QStringLiteral("changed to"))) << second.out.toStdString();

    // In SQL the pattern reads TNV\_%, so the underscore is matched literally. Ten such tables
    // must carry the utf8mb4_nopad_bin collation.
    EXPECT_EQ(queryValue(tables,
                         QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '%1' "
                                        "AND (TABLE_NAME LIKE 'TNV\\_%' OR TABLE_NAME = 'GUI_WEBAPI_KEYS') "
                                        "AND TABLE_COLLATION = 'utf8mb4_nopad_bin'")
                             .arg(scratch->name()))
                  .toInt(),
              10);
    // Under the binary no-pad collation, 'deploy-1 ' differs in case and in a trailing blank and
    // finds 0 rows, while the exact key still finds its 1 row.
    EXPECT_EQ(queryValue(tables, QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'deploy-1 '")).toInt(),
              0);
    EXPECT_EQ(queryValue(tables, QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY = 'Deploy-1'")).toInt(),
              1);
    // The message-center classes write the node's own SQLite file whatever the ini names.
    ASSERT_TRUE(QFile::exists(product.dataDir() + QStringLiteral("/db/tnv.db")));
    // Opens the node's own SQLite file directly, apart from the server named in the ini.
    const TestDbInitData local = TestDbInitData::sqlite(product.dataDir() + QStringLiteral("/db/tnv.db"));
    YDb localDb(&local);
    // TNV_NOTIFICATIONS is expected to be there and to hold no rows.
    EXPECT_EQ(queryValue(localDb.getConnection()->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS"))
                  .toInt(),
              0);

    // Unquoted, the ';' in the password starts a comment: a warning, then a refused login.
    writeIni(server.password);
    const TnvctlResult unquoted = tnvctl({QStringLiteral("db"), QStringLiteral("init")});
    // Exit code 2, with stderr carrying both a warning that mentions quotes and the server's
    // refusal.
    EXPECT_EQ(unquoted.exitCode, 2);
    EXPECT_TRUE(unquoted.err.contains(QStringLiteral("warning:")) && unquoted.err.contains(QStringLiteral("quotes")))
        << unquoted.err.toStdString();
    EXPECT_TRUE(unquoted.err.contains(QStringLiteral("Access denied"))) << unquoted.err.toStdString();
}

// SPDX-License-Identifier: MIT
// With every log stream at level 5, the database password and the Web API key
// hash reach no log line, no exception text and no tnvctl output: not on the
// paths that use them (connecting to the daemon's database on a server,
// writing its tables, loading the key, signing requests) and not on the paths
// where they fail (a wrong password, a missing table).

#include "clientfixture.h"
#include "mariadb_test_env.h"
#include "qtprinters.h"
#include "test_db.h"
#include "tnvctl_runner.h"

#include "AppRule.h"
#include "QSafeSqlQuery.h"
#include "TNVAuditItem.h"
#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVDatabaseConfig.h"
#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YNotificationEntry.h"
#include "YorvDbInitData.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace {

// A second password, registered as a secret in SetUp, so the refused paths are checked for it as
// well. Its ';' and ',' are why writeIni quotes the value.
const QString WrongPassword = QStringLiteral("Wr0ng;pass,word-55");

// Keeps the base fixture's SQLite product directory and peer, then points the ini at a scratch
// MariaDB database. That database holds the tnv and gui schemas and the same KeyName/KeyHash row
// that the peer verifies signatures with.
class SecretsTest : public ConsoleClientTest
{
protected:
    void SetUp() override
    {
        TNV_SKIP_WITHOUT_MARIADB();
        ConsoleClientTest::SetUp();
        server = MariaDbTestServer::info();
        // Joins the base fixture's KeyHash and DbPassword on the log's list, so TearDown's pass
        // over every captured line also looks for both passwords.
        log.addSecret(server.password);
        log.addSecret(WrongPassword);
        // The scratch database is held in a member so it stays alive for the whole test, beyond
        // this method.
        scratch = std::make_unique<ScratchMariaDb>();
        const TestDbInitData init = scratch->initData();
        YDb db(&init);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        applySchema(connection->getDatabase(), QStringLiteral("tnv"));
        applySchema(connection->getDatabase(), QStringLiteral("gui"));
        // The key goes onto the server too, because once the ini names the server, key lookups
        // read GUI_WEBAPI_KEYS there and not the local gui.db.
        insertWebApiKeys(connection->getDatabase(), {{KeyName, KeyHash}});
        // The message center writes into the local file whatever the ini names.
        const TestDbInitData local = TestDbInitData::sqlite(dataDir() + QStringLiteral("/db/tnv.db"));
        // The local tnv schema has to exist because the message center still writes to this file
        // even when the ini names a server.
        applySchema(YDb(&local).getTemporaryConnection()->getDatabase(), QStringLiteral("tnv"));
        // This must follow ConsoleClientTest::SetUp, which wrote a SQLite ini to the same path;
        // this call replaces it, so every later config reads the server.
        writeIni(server.password);
    }

    /** The daemon's and the console's database on the server, reached with password (quoted: it holds ';' and ','). */
    void writeIni(const QString &password)
    {
        // The five arg values fill %1..%5 in order: host, port, user, password, database name. The
        // tests call it again mid-run with WrongPassword; writeFile truncates, so the old settings
        // are gone.
        writeFile(QStringLiteral("etc/yorv_database.ini"),
                  QStringLiteral("[database]\nyorv.database.type=DRIZZLE\nyorv.database.host_name=%1\n"
                                 "yorv.database.port=%2\nyorv.database.user=%3\nyorv.database.password=\"%4\"\n"
                                 "yorv.database.name=%5\n")
                      .arg(server.host, QString::number(server.port), server.user, password, scratch->name())
                      .toUtf8());
    }

    /** Fails the test where text holds a secret, as it is or percent-encoded. */
    void expectNoSecret(const QString &text, const std::string &where) const
    {
        // Covers all three secrets, each in raw and percent-encoded form; for example, ';' becomes
        // %3B and ',' becomes %2C, as they would in a URL or form body. DbPassword is covered only
        // through the log's list.
        for (const QString &secret : {server.password, WrongPassword, KeyHash}) {
            EXPECT_FALSE(text.contains(secret)) << where << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))))
                << where << ": " << text.toStdString();
        }
    }

    static QString example(const char *name)
    {
        // TNV_SOURCE_DIR is a string literal here, so the prefix is joined with the rest at
        // compile time.
        return QStringLiteral(TNV_SOURCE_DIR "/examples/rules/") + QLatin1String(name);
    }

    MariaDbServerInfo server;
    std::unique_ptr<ScratchMariaDb> scratch;
};

} // namespace

TEST_F(SecretsTest, LibraryLogsAndErrorsNeverCarryThePasswordOrTheKeyHash)
{
    QStringList errors;
    // Collects the YException messages instead of letting them end the test. Any other exception
    // type still escapes and fails it.
    const auto attempt = [&errors](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const YException &e) {
            errors << e.message();
        }
    };
    TNVAuditProgress progress;
    progress.setExtraData(QStringLiteral("secrets"));
    const TNVAuditWriterIniData writerIni{dir.path(), dataDir(), 1, QStringLiteral("10.0.0.1")};

    // Every path that uses the password, working.
    {
        // The block scope ends the connection and the YDb before the Web API calls below run.
        const TNVDatabaseConfig config(stream, dir.path(), dataDir());
        const YorvDbInitData daemonDb(&config);
        YDb db(&daemonDb);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        TNVTaskInserter task(stream);
        task.insert(connection, false, 0);
        TNVAuditItem item(stream);
        item.save(connection);
        YNotificationEntry entry(1, stream);
        entry.setType(5);
        entry.update(connection);
        AppRule::deleteByAppId(1, connection);
        TNVAuditWriter(stream, writerIni).write(progress);
        // The first expected error, a query on a table the schema lacks; its message must not echo
        // the connection settings.
        attempt([&] {
            QSafeSqlQuery missing(connection->getDatabase());
            missing.prepare(QStringLiteral("SELECT * FROM MISSING_TABLE"));
            missing.exec(stream, 3);
        });
    }
    const auto client = makeClient();
    client->sendEmail(QStringLiteral("welcome"), QStringLiteral("a@example.com"), QString(), QString(), QString(),
                      QStringLiteral("Hello"), QString(), QString(), {{"user", "a"}});
    EXPECT_EQ(client->applicationSynchronize(1, 2), 200);
    EXPECT_EQ(client->applyPageCacheRule(example("pagecache_rules.xml"), 3, true), 2u);
    // The next answer is a 500, so applying the monitor rules also runs the client's error path
    // under signing.
    peer.queue({PeerAnswer::apiError(500, QStringLiteral("rejected"))});
    EXPECT_GT(client->applyMonitorRule(example("monitor_rules.xml"), 3, false), 0u);
    // Signed with the hash, which itself never travels.
    for (const PeerRequest &request : peer.requests()) {
        EXPECT_TRUE(request.signatureOk) << request.path.toStdString();
        expectNoSecret(QString::fromUtf8(request.rawBody), "request body");
    }

    // The same paths with a password the server refuses.
    writeIni(WrongPassword);
    // The second expected error, a connection the server refuses.
    attempt([&] {
        const TNVDatabaseConfig config(stream, dir.path(), dataDir());
        const YorvDbInitData daemonDb(&config);
        YDb(&daemonDb).getTemporaryConnection();
    });
    TNVAuditWriter(stream, writerIni).write(progress);
    // The third expected error: the client reads its key from the server, so building it fails
    // with the wrong password.
    attempt([&] { makeClient(); });

    // Expects exactly three errors: the missing table, the refused connection and the refused
    // client.
    EXPECT_EQ(errors.size(), 3) << errors.join(QLatin1Char('\n')).toStdString();
    for (const QString &error : errors)
        expectNoSecret(error, "exception");
    EXPECT_FALSE(log.at(0).isEmpty()) << "the refused audit write was not logged";
    // TearDown checks every line that every stream wrote.
}

TEST_F(SecretsTest, TnvctlNeverPrintsThePasswordOrTheKeyHash)
{
    const QStringList dirs{QStringLiteral("--base-dir"), dir.path(), QStringLiteral("--data-dir"), dataDir()};
    const QStringList console{QStringLiteral("--console"), peer.url(), QStringLiteral("--key-name"), KeyName};
    const struct
    {
        QStringList args;
        bool withConsole;
    } commands[] = {
        {{"db", "config"}, false},
        {{"db", "config", "--json"}, false},
        {{"db", "init"}, false},
        {{"task", "insert", "--type", "1", "--data", "x"}, false},
        {{"audit", "add", "--key", "k"}, false},
        {{"audit", "progress", "--audit-id", "1", "--progress", "2"}, false},
        {{"notify", "post", "--type", "3"}, false},
        {{"monitor-rules", "delete", "--app", "1"}, false},
        {{"console", "email", "welcome", "--to", "a@example.com"}, true},
        {{"console", "sync", "--app", "1", "--server", "2"}, true},
        {{"pagecache-rules", "apply", example("pagecache_rules.xml")}, true},
        {{"monitor-rules", "apply", example("monitor_rules.xml"), "--app", "1"}, true},
    };
    // Each command runs twice, once with the server's password and once with one it refuses.
    for (const bool refused : {false, true}) {
        writeIni(refused ? WrongPassword : server.password);
        for (const auto &command : commands) {
            // -vvvvv comes first so tnvctl logs at its most verbose level, and the widest output
            // gets checked.
            const QStringList args = QStringList{QStringLiteral("-vvvvv")} + dirs + command.args
                + (command.withConsole ? console : QStringList());
            const std::string what =
                (refused ? "refused: tnvctl " : "tnvctl ") + command.args.join(QLatin1Char(' ')).toStdString();
            const TnvctlResult result = runTnvctl(args);
            expectNoSecret(result.out, what + " (stdout)");
            expectNoSecret(result.err, what + " (stderr)");
            // Each ran the path it names: it worked, or, refused, it said why.
            const bool usesServer = command.args.first() != QLatin1String("notify")
                && !(command.args.first() == QLatin1String("db") && command.args.at(1) == QLatin1String("config"));
            // "notify" and "db config" read only local files, so they exit 0 even when refused.
            // For example, "db config --json" is expected to exit 0 both times, while "db init"
            // refused is expected to exit non-zero.
            if (refused && usesServer)
                EXPECT_NE(result.exitCode, 0) << what << "\n" << result.err.toStdString();
            else
                EXPECT_EQ(result.exitCode, 0) << what << "\n" << result.err.toStdString();
        }
    }
}

// The console's keys live on the server when the settings name one: key add
// writes them there, where the library looks them up.
TEST_F(SecretsTest, KeysAreKeptOnTheConfiguredServerAndNeverPrinted)
{
    const QStringList dirs{QStringLiteral("-vvvvv"), QStringLiteral("--base-dir"), dir.path(),
                           QStringLiteral("--data-dir"), dataDir()};
    // This hash differs from KeyHash but contains it, so any leak of it is caught by
    // expectNoSecret's KeyHash check.
    const QString hash = QStringLiteral("server-side-%1").arg(KeyHash);
    const auto tnvctl = [&](const QStringList &args, const QByteArray &input = QByteArray()) {
        // The hash reaches tnvctl only on standard input, never as an argument.
        const TnvctlResult r = runTnvctl(TnvctlRun{dirs + args, input});
        expectNoSecret(r.out + r.err, "tnvctl " + args.join(QLatin1Char(' ')).toStdString());
        return r;
    };
    // This is the target label that tnvctl names in its errors: database name, host and port.
    const QString label = QStringLiteral("%1 on %2:%3").arg(scratch->name(), server.host).arg(server.port);
    EXPECT_EQ(tnvctl({"key", "add", "ops"}, hash.toUtf8()).out, QStringLiteral("added  ops\n"));
    // KeyName followed by ops, with no "other": the listing comes from the server, not from the
    // local gui.db that SetUp filled.
    EXPECT_EQ(tnvctl({"key", "list"}).out, KeyName + QStringLiteral("\nops\n"));
    // The empty address is enough for loading a key, which reads the configured server.
    TNVWebApiClient client(stream, QString(), QStringLiteral("ops"), configDir(), dataDir());
    EXPECT_TRUE(client.loadWebApiKey());
    // Adding the same name again without --replace is expected to exit 2 and leave the row alone.
    const TnvctlResult again = tnvctl({"key", "add", "ops"}, "x");
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_TRUE(again.err.endsWith(QStringLiteral("tnvctl: %1: a Web API key named \"ops\" exists already; nothing "
                                                  "was changed (--replace gives it the new hash)\n")
                                       .arg(label)))
        << again.err.toStdString();
    EXPECT_EQ(tnvctl({"key", "remove", "ops"}).exitCode, 0);
    // After the remove, loading fails, which shows that tnvctl and the library use the same server
    // table.
    EXPECT_FALSE(client.loadWebApiKey());

    writeIni(WrongPassword);
    const TnvctlResult refused = tnvctl({"key", "add", "ops"}, hash.toUtf8());
    // The refused password also gives exit 2, the same code as the duplicate add.
    EXPECT_EQ(refused.exitCode, 2);
}

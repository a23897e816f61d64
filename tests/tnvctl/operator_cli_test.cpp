// SPDX-License-Identifier: MIT
// What an operator does on a first day with the tool alone: keys, looking at
// the queue and the audit trail, refusals that say what did not happen, and
// the directory defaults.

#include "other_connection.h"
#include "scratch_product.h"
#include "test_db.h"
#include "tnvctl_runner.h"

#include "TNVWebApiClient.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh ScratchProduct, and run() points every tnvctl call at its base and data
// directories rather than at those from the environment.
class OperatorCliTest : public ::testing::Test
{
protected:
    QStringList directories() const
    {
        return {QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"), product.dataDir()};
    }
    // The directory flags come after args, input is written to standard input, and environment
    // entries are NAME=VALUE strings such as "TZ=Asia/Kolkata".
    TnvctlResult run(const QStringList &args, const QByteArray &input = QByteArray(),
                     const QStringList &environment = {}) const
    {
        return runTnvctl(TnvctlRun{args + directories(), input, environment});
    }
    // Reads one value straight from the product database, not through tnvctl, to check what a
    // command wrote.
    QVariant value(const QString &sql) const { return queryValue(product.connect()->getDatabase(), sql); }
    // The GUI database below the data directory, where the key commands store keys and which their
    // messages name.
    QString guiDb() const { return product.dataDir() + QStringLiteral("/db/gui.db"); }

    ScratchProduct product;
};

// stdout and stderr are compared whole, so an extra line or a missing trailing newline fails the
// case.
struct Expected
{
    QStringList args;
    QByteArray input;
    int exitCode;
    QString out;
    QString err;
};

// The cases run in order against the same product, so later cases see what earlier ones wrote; the
// second "key add deploy", for example, finds the first.
void expectRuns(const std::function<TnvctlResult(const Expected &)> &run,
                const std::vector<Expected> &cases)
{
    for (const Expected &c : cases) {
        const TnvctlResult r = run(c);
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

TEST_F(OperatorCliTest, KeysAreStoredWhereTheLibraryReadsThemAndTheHashIsNeverShown)
{
    // The key commands need the GUI database, so db init runs first.
    ASSERT_EQ(run({QStringLiteral("db"), QStringLiteral("init")}).exitCode, 0);
    const QByteArray hash = "0123456789abcdef-secret";
    const QString exists = QStringLiteral("tnvctl: %1: a Web API key named \"deploy\" exists already; nothing was "
                                          "changed (--replace gives it the new hash)\n")
                               .arg(guiDb());
    // Run at -vvvvv so the exact stderr comparisons show that even at that verbosity only the
    // listed messages are printed, which leaves no room for the hash.
    expectRuns([this](const Expected &c) { return run(c.args + QStringList{"-vvvvv"}, c.input); },
               {
                   {{"key", "add", "deploy"}, hash + "\n", 0, "added  deploy\n", ""},
                   {{"key", "add", "deploy"}, "other", 2, "", exists},
                   {{"key", "add", "ops"}, "", 64, "", "tnvctl: no hash given on standard input; nothing was changed\n"},
                   {{"key", "add", "ops", "--hash", "x"}, "", 64, "",
                    "tnvctl: Unknown option 'hash'.; see 'tnvctl help key add'\n"},
                   {{"key", "add", "ops"}, "ops-hash", 0, "added  ops\n", ""},
                   {{"key", "list"}, "", 0, "deploy\nops\n", ""},
                   {{"key", "list", "--json"}, "", 0, "{\"keys\":[\"deploy\",\"ops\"]}\n", ""},
                   {{"key", "remove", "ops"}, "", 0, "removed  ops\n", ""},
                   {{"key", "remove", "ops"}, "", 2, "",
                    QStringLiteral("tnvctl: %1: no Web API key named \"ops\"; nothing was removed\n").arg(guiDb())},
               });

    // The library finds the key under its name, and the console commands' "no key" error says how to add one.
    TNVWebApiClient client(YDebug::STDERR, QString(), QStringLiteral("deploy"),
                           product.baseDir() + QStringLiteral("/etc"), product.dataDir());
    // The library loads the key named "deploy" from the same etc and data directories, which shows
    // tnvctl stored it where the library reads it.
    EXPECT_TRUE(client.loadWebApiKey());
    // --replace overwrites the existing hash; reading the HASH column back directly shows the
    // standard input "rotated" was stored as given.
    EXPECT_EQ(run({"key", "add", "deploy", "--replace"}, "rotated").out, QStringLiteral("replaced  deploy\n"));
    const TestDbInitData gui = TestDbInitData::sqlite(guiDb(), 0);
    EXPECT_EQ(queryValue(YDb(&gui).getTemporaryConnection()->getDatabase(),
                         QStringLiteral("SELECT HASH FROM GUI_WEBAPI_KEYS WHERE NAME = 'deploy'"))
                  .toString(),
              QStringLiteral("rotated"));
    // A key name that was never added must end console sync with exit 2, and the message gives
    // both remedies.
    const TnvctlResult noKey = run({"console", "sync", "--app", "1", "--server", "1", "--key-name", "nobody"});
    EXPECT_EQ(noKey.exitCode, 2);
    EXPECT_EQ(noKey.err, QStringLiteral("tnvctl: no Web API key named \"nobody\" in the console's GUI_WEBAPI_KEYS; "
                                        "nothing was sent ('tnvctl key add nobody' stores one, --key-name names "
                                        "another)\n"));
}

TEST_F(OperatorCliTest, TaskListShowsWhatIsQueuedOldestFirst)
{
    // The three tasks get sequences 1, 2 and 3 in insertion order; "abc" is 3 data bytes, "12345"
    // is 5 and no --data is 0, as the last column below shows.
    for (const QStringList &task : {QStringList{"--type", "7", "--node", "1", "--data", "abc"},
                                    QStringList{"--type", "8", "--node", "2"},
                                    QStringList{"--type", "7", "--node", "2", "--data", "12345"}})
        ASSERT_EQ(run(QStringList{"task", "insert"} + task).exitCode, 0);
    // Every column is right-aligned to the width of its header, so "  sequence" and "         1"
    // are both 10 characters.
    const QString header = QStringLiteral("  sequence   node   type  data bytes\n");
    expectRuns([this](const Expected &c) { return run(c.args); },
               {
                   {{"task", "list"}, "", 0,
                    header + "         1      1      7           3\n"
                             "         2      2      8           0\n"
                             "         3      2      7           5\n",
                    ""},
                   {{"task", "list", "--type", "7", "--node", "2"}, "", 0,
                    header + "         3      2      7           5\n", ""},
                   {{"task", "list", "--type", "7", "--json"}, "", 0,
                    "{\"tasks\":[{\"sequence\":1,\"node\":1,\"type\":7,\"dataBytes\":3},"
                    "{\"sequence\":3,\"node\":2,\"type\":7,\"dataBytes\":5}]}\n",
                    ""},
                   {{"task", "list", "--node", "9"}, "", 0, "no task queued\n", ""},
                   {{"task", "list", "--node", "x"}, "", 64, "",
                    "tnvctl: --node needs a decimal integer, not \"x\"\n"},
               });
}

TEST_F(OperatorCliTest, AuditShowGivesTheEntryWithItsProgressAndProgressOfNoEntryIsRefused)
{
    // audit add prints the new id; trimmed() drops the newline, and in the empty scratch database
    // the first id is 1.
    const QString auditId =
        run({"audit", "add", "--user", "bob", "--key", "deploy-1", "--base-url", "/shop"}).out.trimmed();
    ASSERT_EQ(auditId, QStringLiteral("1"));
    // The audit id comes last so each use can append its own id and options.
    const QStringList progress{"audit", "progress", "--progress", "4", "--node-id", "2", "--audit-id"};
    ASSERT_EQ(run(progress + QStringList{auditId, "--extra", "ok"}).exitCode, 0);

    // A row of no entry is refused, and written only when forced.
    expectRuns([this](const Expected &c) { return run(c.args); },
               {
                   {progress + QStringList{"999"}, "", 2, "",
                    QStringLiteral("tnvctl: %1: no audit entry 999; nothing was written (--force writes the row "
                                   "anyway)\n")
                        .arg(product.dbPath())},
                   {{"audit", "show", "999"}, "", 1, "", "tnvctl: no audit entry 999\n"},
                   {{"audit", "show", "--key", "none"}, "", 1, "", "tnvctl: no audit entry with the key \"none\"\n"},
                   {{"audit", "show"}, "", 64, "",
                    "tnvctl: give either an audit id or --key KEY; usage: tnvctl audit show (ID | --key KEY)\n"},
                   {{"audit", "show", "1", "--key", "deploy-1"}, "", 64, "",
                    "tnvctl: give either an audit id or --key KEY; usage: tnvctl audit show (ID | --key KEY)\n"},
               });
    // The refused progress call left no row for entry 999.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS WHERE AUDIT_ID = 999")).toInt(), 0);
    // --force writes the row although entry 999 does not exist, so the count goes from 0 to 1.
    EXPECT_EQ(run(progress + QStringList{"999", "--force"}).exitCode, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TNV_AUDIT_PROGRESS WHERE AUDIT_ID = 999")).toInt(), 1);

    // Times in local time with the offset, or in UTC with --utc; the same in text and in JSON.
    const TnvctlResult shown = run({"audit", "show", "--key", "deploy-1", "--json"}, {}, {"TZ=Asia/Kolkata"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(shown.out.toUtf8()).object().value("entries").toArray();
    ASSERT_EQ(entries.size(), 1) << shown.out.toStdString();
    const QJsonObject entry = entries[0].toObject();
    EXPECT_EQ(entry.value("user").toString(), QStringLiteral("bob"));
    EXPECT_TRUE(entry.value("created").toString().endsWith(QLatin1String("+05:30"))) << shown.out.toStdString();
    const QJsonArray rows = entry.value("progress").toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("progress").toInt(), 4);
    EXPECT_EQ(rows[0].toObject().value("extraData").toString(), QStringLiteral("ok"));

    // With --utc the created line must equal CREATION_TIME, read as seconds since the epoch and
    // formatted as an ISO date in UTC.
    const TnvctlResult utc = run({"audit", "show", auditId, "--utc"}, {}, {"TZ=Asia/Kolkata"});
    EXPECT_EQ(utc.exitCode, 0);
    const QString created = QDateTime::fromSecsSinceEpoch(
                                value(QStringLiteral("SELECT CREATION_TIME FROM TNV_AUDIT")).toLongLong(), Qt::UTC)
                                .toString(Qt::ISODate);
    EXPECT_TRUE(utc.out.contains(QStringLiteral("created     %1\n").arg(created))) << utc.out.toStdString();
    // nodeIp and nodeName are empty because the progress call gave only --node-id 2.
    EXPECT_TRUE(utc.out.contains(QStringLiteral("progress rows:\n  id=1 nodeId=2 nodeIp= nodeName= created=")))
        << utc.out.toStdString();

    // notify show uses the same format.
    run({"notify", "post", "--type", "3"});
    const TnvctlResult notification = run({"notify", "show", "--type", "3"}, {}, {"TZ=Asia/Kolkata"});
    EXPECT_TRUE(notification.out.contains(QLatin1String("+05:30\n"))) << notification.out.toStdString();
}

TEST_F(OperatorCliTest, ALockWaitIsAnnouncedAfterASecondAndErrorsNameTheDatabase)
{
    // A second connection runs BEGIN EXCLUSIVE at 0 ms and COMMIT at 2000 ms, so the insert below
    // has to wait for the lock for about two seconds.
    OtherConnection holder(product.initData(), {{0ms, QStringLiteral("BEGIN EXCLUSIVE")},
                                                {2000ms, QStringLiteral("COMMIT")}});
    // Waits until the lock is taken; without this the insert could finish before the lock and
    // print no waiting message.
    holder.waitForSteps(1);
    const TnvctlResult waited = run({"task", "insert", "--type", "1"});
    EXPECT_EQ(holder.finish(), QString());
    EXPECT_EQ(waited.exitCode, 0) << waited.err.toStdString();
    // The message appears once, after 1 s, even though the lock is held for about 2 s.
    EXPECT_EQ(waited.err, QStringLiteral("tnvctl: still waiting for %1 after 1 s, most likely for a lock that another "
                                         "connection holds on it\n")
                              .arg(product.dbPath()));
    // Quick work says nothing.
    EXPECT_EQ(run({"task", "list"}).err, QString());

    // Dropping TNV_TASKS behind tnvctl's back makes both the write and the read fail in the
    // database.
    QSqlQuery(product.connect()->getDatabase()).exec(QStringLiteral("DROP TABLE TNV_TASKS"));
    for (const QStringList &args : {QStringList{"task", "insert", "--type", "1"}, QStringList{"task", "list"}}) {
        const TnvctlResult failed = run(args);
        EXPECT_EQ(failed.exitCode, 2);
        // Each database failure is a single line that starts with the database path, so the
        // operator sees which file is meant.
        EXPECT_TRUE(failed.err.startsWith(QStringLiteral("tnvctl: %1: ").arg(product.dbPath())))
            << failed.err.toStdString();
        EXPECT_EQ(failed.err.count(QLatin1Char('\n')), 1) << failed.err.toStdString();
    }
}

TEST(OperatorDefaultsTest, BaseDirAloneMovesTheDataAndTheEnvironmentFillsInWhatNoFlagGives)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("tnv"));
    // Only --base-dir is given, and both databases must appear under base/var/db, so the data
    // directory defaults to base/var.
    const TnvctlResult init = runTnvctl({"db", "init", "--create", "--base-dir", base});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/var/db/tnv.db")));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/var/db/gui.db")));

    // Returns the value of db config's "database" line, or stderr when there is no such line, so a
    // failed comparison shows why.
    const auto databaseOf = [](const TnvctlResult &r) {
        for (const QString &line : r.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("database ")))
                return line.mid(QStringLiteral("database").size()).trimmed();
        }
        return r.err;
    };
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    // In order: TNV_BASE_DIR alone gives base/var; TNV_DATA_DIR moves the databases to
    // elsewhere/db; --base-dir beats TNV_BASE_DIR; --data-dir beats TNV_DATA_DIR.
    const struct
    {
        QStringList args;
        QStringList environment;
        QString database;
    } cases[] = {
        {{"db", "config"}, {"TNV_BASE_DIR=" + base}, base + "/var/db/tnv.db"},
        {{"db", "config"}, {"TNV_BASE_DIR=" + base, "TNV_DATA_DIR=" + elsewhere}, elsewhere + "/db/tnv.db"},
        {{"db", "config", "--base-dir", base}, {"TNV_BASE_DIR=/nonexistent"}, base + "/var/db/tnv.db"},
        {{"db", "config", "--data-dir", base + "/var"},
         {"TNV_BASE_DIR=" + base, "TNV_DATA_DIR=" + elsewhere},
         base + "/var/db/tnv.db"},
    };
    for (const auto &c : cases) {
        const TnvctlResult r = runTnvctl(TnvctlRun{c.args, {}, c.environment});
        EXPECT_EQ(r.exitCode, 0) << c.environment.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(databaseOf(r), c.database) << c.environment.join(' ').toStdString();
    }
}

TEST(OperatorConventionsTest, ShortFlagsHealthAndEnvironmentAreDescribed)
{
    EXPECT_EQ(runTnvctl({"-V"}).out, runTnvctl({"--version"}).out);
    // -q removes the message but not the usage exit code 64 for an unknown subcommand.
    const TnvctlResult quiet = runTnvctl({"-q", "task", "frobnicate"});
    EXPECT_EQ(quiet.exitCode, 64);
    EXPECT_EQ(quiet.err, QString());

    // The missing --to is reported as a usage error with exit 64, even though the base directory
    // given does not exist.
    const TnvctlResult email = runTnvctl({"console", "email", "welcome", "--base-dir", "/nonexistent"});
    EXPECT_EQ(email.exitCode, 64);
    EXPECT_EQ(email.err, QStringLiteral("tnvctl: --to ADDRESS is required; see 'tnvctl help console email'\n"));

    // help and the generated man page must carry the same sentence about which states count as
    // healthy.
    const QString healthy = QStringLiteral("Healthy are STATUS_OK, STATUS_STARTING_UP and STATUS_SHUTTING_DOWN");
    EXPECT_TRUE(runTnvctl({"help", "status"}).out.contains(healthy));
    const QString man = runTnvctl({"--generate", "man"}).out;
    EXPECT_TRUE(man.contains(healthy));
    // The man page escapes hyphens as \-, so the flags are searched for in that form, together
    // with the ENVIRONMENT section and its two variables.
    for (const char *expected : {".SH ENVIRONMENT\n", ".B TNV_BASE_DIR\n", ".B TNV_DATA_DIR\n", "\\-V, \\-\\-version",
                                 "\\-q, \\-\\-quiet", "\\-\\-utc"})
        EXPECT_TRUE(man.contains(QLatin1String(expected))) << expected;
}

} // namespace

// SPDX-License-Identifier: MIT
#include "other_connection.h"
#include "scratch_product.h"
#include "test_db.h"
#include "tnvctl_runner.h"

#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>

#include <iostream>

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh ScratchProduct. `run` points tnvctl at its base and data directories, and
// `value` reads one result from its database, so a test can check the row a command wrote.
class DaemonTablesCliTest : public ::testing::Test
{
protected:
    // `args` is taken by value, so appending the directory options leaves the caller's list
    // untouched. The options come after the subcommand's own arguments, so tnvctl must accept them
    // in that place.
    TnvctlResult run(QStringList args) const
    {
        args << QStringLiteral("--base-dir") << product.baseDir() << QStringLiteral("--data-dir")
             << product.dataDir();
        return runTnvctl(args);
    }
    QVariant value(const QString &sql) const { return queryValue(product.connect()->getDatabase(), sql); }

    ScratchProduct product;
};

// stdout holds only the sequence key. `toInt` gives 0 for anything that is not a number, which
// EXPECT_GT then catches. The row is checked as one concatenated string: type 12, node 3 and data
// "rebuild" give "12 3 rebuild".
TEST_F(DaemonTablesCliTest, TaskInsertPrintsTheSequenceKeyAndWritesTheRow)
{
    const TnvctlResult r = run({QStringLiteral("task"), QStringLiteral("insert"), QStringLiteral("--type"),
                                QStringLiteral("12"), QStringLiteral("--node"), QStringLiteral("3"),
                                QStringLiteral("--data"), QStringLiteral("rebuild")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int sequence = r.out.trimmed().toInt();
    EXPECT_GT(sequence, 0) << r.out.toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT TASK_ID || ' ' || NODE_ID || ' ' || CAST(EXTRA_DATA AS TEXT) FROM TNV_TASKS "
                                   "WHERE TNV_TASKS_SEQUENCE = %1")
                        .arg(sequence))
                  .toString(),
              QStringLiteral("12 3 rebuild"));
}

// 200 * 1024 = 204800 bytes of 'x' are written to a file and passed with `--data-file`. The stored
// EXTRA_DATA must have exactly that length.
TEST_F(DaemonTablesCliTest, TaskDataFromAFileMayExceedWhatOneArgumentCarries)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray data(200 * 1024, 'x');
    file.write(data);
    file.close();
    const QStringList insert{QStringLiteral("task"), QStringLiteral("insert"), QStringLiteral("--type"),
                             QStringLiteral("2")};
    const TnvctlResult r = run(insert + QStringList{QStringLiteral("--data-file"), file.fileName()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The key printed on stdout is put into the query as it stands, after trimming.
    EXPECT_EQ(value(QStringLiteral("SELECT LENGTH(EXTRA_DATA) FROM TNV_TASKS WHERE TNV_TASKS_SEQUENCE = %1")
                        .arg(r.out.trimmed()))
                  .toInt(),
              data.size());
    // A data file that does not exist is a run-time failure (2). Giving both `--data-file` and
    // `--data` is a usage error (64).
    EXPECT_EQ(run(insert + QStringList{QStringLiteral("--data-file"), dir.filePath(QStringLiteral("none"))}).exitCode,
              2);
    EXPECT_EQ(run(insert + QStringList{QStringLiteral("--data-file"), file.fileName(), QStringLiteral("--data"),
                                       QStringLiteral("x")})
                  .exitCode,
              64);
}

TEST_F(DaemonTablesCliTest, TaskInsertWithWaitEndsByTheDaemonOrByTheTimeout)
{
    const QStringList insert{QStringLiteral("task"), QStringLiteral("insert"), QStringLiteral("--type"),
                             QStringLiteral("1"), QStringLiteral("--wait")};
    // With nothing consuming the task, `--wait 1` ends with exit code 3. The key is still printed,
    // because the insert itself succeeded.
    const TnvctlResult timedOut = run(insert + QStringList{QStringLiteral("1")});
    EXPECT_EQ(timedOut.exitCode, 3) << timedOut.err.toStdString();
    EXPECT_GT(timedOut.out.trimmed().toInt(), 0);
    // One look right after the insert and none after it: no second has passed, so none is claimed.
    EXPECT_EQ(timedOut.err, QStringLiteral("tnvctl: the daemon had not consumed the task when looked at right after the "
                                           "insert (--wait 1); the task stays queued\n"));

    // A second connection deletes every TNV_TASKS row after 1500 ms, doing what the daemon would.
    // With `--wait 5` the task is gone before the time-out, so the run exits with 0 and the JSON
    // holds the sequence.
    OtherConnection daemon(product.initData(5000), {{1500ms, QStringLiteral("DELETE FROM TNV_TASKS")}});
    const TnvctlResult consumed = run(insert + QStringList{QStringLiteral("5"), QStringLiteral("--json")});
    EXPECT_EQ(consumed.exitCode, 0) << consumed.err.toStdString();
    EXPECT_GT(QJsonDocument::fromJson(consumed.out.toUtf8()).object().value(QStringLiteral("sequence")).toInt(), 0)
        << consumed.out.toStdString();
    // `finish` is expected to return no error text, meaning the DELETE ran.
    EXPECT_EQ(daemon.finish(), QString());
}

// Another process locks the database right after the insert: the wait still
// ends by its time-out, within a second of it, saying that the file was locked.
TEST_F(DaemonTablesCliTest, TaskInsertWaitingOnALockedDatabaseTimesOutSayingSo)
{
    // tnvctl runs as its own process so that the database can be locked while it is waiting, after
    // the insert.
    QProcess tnvctl;
    tnvctl.start(QStringLiteral(TNVCTL_PATH),
                 {QStringLiteral("task"), QStringLiteral("insert"), QStringLiteral("--type"), QStringLiteral("1"),
                  QStringLiteral("--wait"), QStringLiteral("2"), QStringLiteral("--base-dir"), product.baseDir(),
                  QStringLiteral("--data-dir"), product.dataDir()});
    // The key is printed once the insert has returned, before the wait.
    ASSERT_TRUE(tnvctl.waitForReadyRead(30000)) << tnvctl.readAllStandardError().toStdString();
    // Timing starts once the key has been read, so it measures the wait alone.
    QElapsedTimer sinceInsert;
    sinceInsert.start();
    // The lock is taken at once and held for 5000 ms, longer than `--wait 2`, so the wait has to
    // end by its time-out while the file is still locked.
    OtherConnection locker(product.initData(), {{0ms, QStringLiteral("BEGIN EXCLUSIVE")}, {5000ms, QStringLiteral("ROLLBACK")}});
    // Waits until BEGIN EXCLUSIVE has run, so the lock is surely held during tnvctl's wait.
    locker.waitForSteps(1);
    // Before, the wait took 15 s per count and a retry; the bound of N + 1 s is the figure printed.
    ASSERT_TRUE(tnvctl.waitForFinished(15000));
    // The elapsed time is printed for the record; the test itself only bounds it by the 15000 ms
    // given to waitForFinished.
    std::cout << "[  waited  ] tnvctl task insert --wait 2 on a locked database: " << sinceInsert.elapsed()
              << " ms after the insert\n";
    // Exit code 3 means the wait timed out. The message must say the task stays queued, say that
    // the file was locked, and name the data directory.
    EXPECT_EQ(tnvctl.exitCode(), 3);
    const QString err = QString::fromLocal8Bit(tnvctl.readAllStandardError());
    EXPECT_TRUE(err.contains(QLatin1String("the task stays queued"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("was locked"))) << err.toStdString();
    EXPECT_TRUE(err.contains(product.dataDir())) << err.toStdString();
    EXPECT_EQ(locker.finish(), QString());
}

TEST_F(DaemonTablesCliTest, AuditAddAndProgressWriteTheirRows)
{
    const TnvctlResult added =
        run({QStringLiteral("audit"), QStringLiteral("add"), QStringLiteral("--user"), QStringLiteral("bob"),
             QStringLiteral("--interface"), QStringLiteral("2"), QStringLiteral("--remote-addr"),
             QStringLiteral("10.0.0.8"), QStringLiteral("--type"), QStringLiteral("5"), QStringLiteral("--base-url"),
             QStringLiteral("/shop"), QStringLiteral("--key"), QStringLiteral("deploy-1"), QStringLiteral("--extra"),
             QStringLiteral("v2")});
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const QString auditId = added.out.trimmed();
    EXPECT_EQ(value(QStringLiteral("SELECT USERNAME || REQUEST_INTERFACE || REMOTE_ADDR || AUDIT_TYPE || BASE_URL || "
                                   "AUDIT_KEY || EXTRA_DATA FROM TNV_AUDIT WHERE AUDIT_ID = %1")
                        .arg(auditId))
                  .toString(),
              QStringLiteral("bob210.0.0.85/shopdeploy-1v2"));

    const TnvctlResult progress =
        run({QStringLiteral("audit"), QStringLiteral("progress"), QStringLiteral("--audit-id"), auditId,
             QStringLiteral("--progress"), QStringLiteral("4"), QStringLiteral("--node-id"), QStringLiteral("2"),
             QStringLiteral("--node-ip"), QStringLiteral("10.0.0.2"), QStringLiteral("--extra"), QStringLiteral("ok")});
    EXPECT_EQ(progress.exitCode, 0) << progress.err.toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT AUDIT_ID || ' ' || PROGRESS || ' ' || NODE_ID || ' ' || NODE_IP || ' ' || "
                                   "EXTRA_DATA FROM TNV_AUDIT_PROGRESS"))
                  .toString(),
              auditId + QStringLiteral(" 4 2 10.0.0.2 ok"));
}

// The writer only logs a failed row; the tool still has to say so.
TEST_F(DaemonTablesCliTest, AuditProgressThatIsNotWrittenExitsWithAnError)
{
    // Dropping the table makes the progress write fail.
    QSqlQuery(product.connect()->getDatabase()).exec(QStringLiteral("DROP TABLE TNV_AUDIT_PROGRESS"));
    // The loop runs once plain and once with `--quiet`. Both runs must exit with 2, and stderr may
    // be empty only when `--quiet` is given.
    for (const QStringList &extra : {QStringList(), QStringList{QStringLiteral("--quiet")}}) {
        const TnvctlResult r = run(QStringList{QStringLiteral("audit"), QStringLiteral("progress"),
                                               QStringLiteral("--audit-id"), QStringLiteral("1"),
                                               QStringLiteral("--progress"), QStringLiteral("1")} +
                                   extra);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.isEmpty(), !extra.isEmpty()) << r.err.toStdString();
    }
}

// A database made before the message center, or by hand: every reading and
// deleting command names the missing table instead of reporting nothing.
TEST_F(DaemonTablesCliTest, NotifyShowAndDeleteOnADatabaseWithoutTheTableSayWhy)
{
    // Every case must exit with 2 and show the error text given for it. The `show --type` case
    // checks only the "no such table" part of its message.
    QSqlQuery(product.connect()->getDatabase()).exec(QStringLiteral("DROP TABLE TNV_NOTIFICATIONS"));
    const struct
    {
        QStringList args;
        const char *error;
    } cases[] = {
        {{QStringLiteral("show")}, "tnvctl: Cannot list the notifications: no such table: TNV_NOTIFICATIONS"},
        {{QStringLiteral("show"), QStringLiteral("--type"), QStringLiteral("1")}, "no such table: TNV_NOTIFICATIONS"},
        {{QStringLiteral("delete"), QStringLiteral("--type"), QStringLiteral("1"), QStringLiteral("--node"),
          QStringLiteral("1")},
         "tnvctl: Cannot count the rows of TNV_NOTIFICATIONS: no such table: TNV_NOTIFICATIONS"},
        {{QStringLiteral("delete"), QStringLiteral("--all"), QStringLiteral("--node"), QStringLiteral("1")},
         "tnvctl: Cannot count the rows of TNV_NOTIFICATIONS: no such table: TNV_NOTIFICATIONS"},
    };
    for (const auto &c : cases) {
        const TnvctlResult r = run(QStringList{QStringLiteral("notify")} + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.error))) << r.err.toStdString();
    }
}

TEST_F(DaemonTablesCliTest, NotifyPostShowAndDelete)
{
    const QStringList post{QStringLiteral("notify"), QStringLiteral("post"), QStringLiteral("--type"),
                           QStringLiteral("7"), QStringLiteral("--severity"), QStringLiteral("2"),
                           QStringLiteral("--node"), QStringLiteral("3"), QStringLiteral("--extra"),
                           QStringLiteral("disk")};
    // The same type, severity, node and extra are posted twice. The first post makes a row and the
    // second only counts a repeat on it.
    EXPECT_EQ(run(post).out, QStringLiteral("new entry\n"));
    EXPECT_EQ(run(post).out, QStringLiteral("repeat counted\n"));

    const QStringList show{QStringLiteral("notify"), QStringLiteral("show"), QStringLiteral("--type"),
                           QStringLiteral("7")};
    const TnvctlResult shown = run(show + QStringList{QStringLiteral("--json")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    const QJsonArray notifications =
        QJsonDocument::fromJson(shown.out.toUtf8()).object().value(QStringLiteral("notifications")).toArray();
    // The two posts left one row with `repeats` 1, its other fields as posted and a creation time
    // that parses as ISO 8601.
    ASSERT_EQ(notifications.size(), 1) << shown.out.toStdString();
    const QJsonObject json = notifications.first().toObject();
    EXPECT_EQ(json.value(QStringLiteral("repeats")).toInt(), 1);
    EXPECT_TRUE(QDateTime::fromString(json.value(QStringLiteral("creationTime")).toString(), Qt::ISODate).isValid())
        << shown.out.toStdString();
    EXPECT_EQ(json.value(QStringLiteral("severity")).toInt(), 2);
    EXPECT_EQ(json.value(QStringLiteral("nodeId")).toInt(), 3);
    EXPECT_EQ(json.value(QStringLiteral("extraData")).toString(), QStringLiteral("disk"));
    // Plain output names the repeat count as well.
    EXPECT_TRUE(run(show).out.contains(QLatin1String("repeats")));

    // Without --type every stored type is shown.
    run({QStringLiteral("notify"), QStringLiteral("post"), QStringLiteral("--type"), QStringLiteral("9")});
    // The type-9 row is posted without a node or severity, and the listing is expected in the
    // order 7, then 9.
    const TnvctlResult all = run({QStringLiteral("notify"), QStringLiteral("show"), QStringLiteral("--json")});
    QList<int> types;
    for (const QJsonValue item :
         QJsonDocument::fromJson(all.out.toUtf8()).object().value(QStringLiteral("notifications")).toArray())
        types << item.toObject().value(QStringLiteral("type")).toInt();
    EXPECT_EQ(types, (QList<int>{7, 9})) << all.out.toStdString();

    // Deleting type 7 for node 4 matches nothing. It still succeeds with a count of 0, and the
    // node-3 row stays, so `show` still exits with 0.
    const TnvctlResult otherNode = run({QStringLiteral("notify"), QStringLiteral("delete"), QStringLiteral("--type"),
                                        QStringLiteral("7"), QStringLiteral("--node"), QStringLiteral("4")});
    EXPECT_EQ(otherNode.exitCode, 0);
    EXPECT_EQ(otherNode.out, QStringLiteral("deleted 0 notifications\n"));
    EXPECT_EQ(run(show).exitCode, 0) << "another node's row stays";
    // `--all --node 3` deletes exactly one row, the type-7 one. After that, `show --type 7` exits
    // with 1 because it finds nothing.
    const TnvctlResult ofNode = run({QStringLiteral("notify"), QStringLiteral("delete"), QStringLiteral("--all"),
                                     QStringLiteral("--node"), QStringLiteral("3"), QStringLiteral("--json")});
    EXPECT_EQ(ofNode.exitCode, 0);
    EXPECT_EQ(ofNode.out, QStringLiteral("{\"deleted\":1}\n"));
    EXPECT_EQ(run(show).exitCode, 1);
}

TEST_F(DaemonTablesCliTest, WrongUsageExitsWith64)
{
    // Each of these is a usage error: no subcommand, an unknown one, `--type` missing or not a
    // number, progress without `--audit-id`, delete without `--type` or `--all`, `--all` together
    // with `--type`, and a stray positional argument.
    const QStringList cases[] = {
        {QStringLiteral("task")},
        {QStringLiteral("task"), QStringLiteral("remove")},
        {QStringLiteral("task"), QStringLiteral("insert")},
        {QStringLiteral("task"), QStringLiteral("insert"), QStringLiteral("--type"), QStringLiteral("x")},
        {QStringLiteral("audit"), QStringLiteral("progress"), QStringLiteral("--progress"), QStringLiteral("1")},
        {QStringLiteral("notify"), QStringLiteral("delete"), QStringLiteral("--node"), QStringLiteral("1")},
        {QStringLiteral("notify"), QStringLiteral("delete"), QStringLiteral("--all"), QStringLiteral("--type"),
         QStringLiteral("1"), QStringLiteral("--node"), QStringLiteral("1")},
        {QStringLiteral("notify"), QStringLiteral("show"), QStringLiteral("--type"), QStringLiteral("1"),
         QStringLiteral("extra")},
    };
    for (const QStringList &args : cases) {
        const TnvctlResult r = run(args);
        EXPECT_EQ(r.exitCode, 64) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// The file watch behind a task wait, against real commits of another
// connection in every journal mode SQLite has, and real neighbours.

#include "sqlitefile.h"

#include "tasks/databasefilewatch_p.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int LongWaitMs = 10000;

/** <dir>/db/tnv.db with one row in T, or a link there to <dir>/elsewhere/tnv.db. */
class DatabaseDir
{
public:
    DatabaseDir(bool linked, const QByteArray &journalMode)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
        QDir(m_dir.path()).mkpath(QStringLiteral("elsewhere"));
        QByteArray file = path();
        if (linked) {
            file = QFile::encodeName(m_dir.filePath(QStringLiteral("elsewhere/tnv.db")));
            QFile::link(QString::fromLocal8Bit(file), QString::fromLocal8Bit(path()));
        }
        SqliteFile db(file, journalMode);
        db.exec("CREATE TABLE T (X INTEGER); INSERT INTO T VALUES (1)");
    }

    QByteArray path() const { return QFile::encodeName(m_dir.filePath(QStringLiteral("db/tnv.db"))); }
    QByteArray neighbour(const char *name) const { return QFile::encodeName(m_dir.filePath(QStringLiteral("db/"))) + name; }

private:
    QTemporaryDir m_dir;
};

} // namespace

// Whatever the journal mode, once another connection has committed, the
// watch says to look (it would otherwise wait out its ten seconds and say no),
// and the look finds the commit.
TEST(DatabaseFileWatchTest, ACommitInAnyJournalModeIsSeen)
{
    for (const bool linked : {false, true}) {
        for (const QByteArray mode : {"DELETE", "TRUNCATE", "PERSIST", "WAL", "MEMORY", "OFF"}) {
            SCOPED_TRACE(mode.toStdString() + (linked ? " through a link" : ""));
            const DatabaseDir dir(linked, mode);
            TNVPrivate::DatabaseFileWatch watch(QString::fromLocal8Bit(dir.path()));
            ASSERT_TRUE(watch.isValid());
            SqliteFile daemon(dir.path(), mode);
            ASSERT_TRUE(daemon.exec("DELETE FROM T"));
            EXPECT_TRUE(watch.waitForNextLook(LongWaitMs)) << "the commit went unseen";
            EXPECT_EQ(SqliteFile(dir.path(), mode).count("SELECT COUNT(*) FROM T"), 0);
        }
    }
}

// Nothing but the database's own files is a reason to look: neither the
// console's database beside it nor a log written without pause.
TEST(DatabaseFileWatchTest, BusyNeighboursNeverEndAWait)
{
    const DatabaseDir dir(false, "DELETE");
    TNVPrivate::DatabaseFileWatch watch(QString::fromLocal8Bit(dir.path()));
    ASSERT_TRUE(watch.isValid());
    SqliteFile console(dir.neighbour("gui.db"), "DELETE");
    ASSERT_TRUE(console.exec("CREATE TABLE G (X INTEGER)"));
    QFile log(QString::fromLocal8Bit(dir.neighbour("tnv.db.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const BusyNeighbour consoleWriter([&] { console.exec("INSERT INTO G VALUES (1)"); });
    const BusyNeighbour logWriter([&] { log.write("a line of the log\n"); });

    const QDeadlineTimer second(1000);
    int looks = 0;
    while (!second.hasExpired()) {
        EXPECT_FALSE(watch.waitForNextLook(int(second.remainingTime())));
        ++looks;
    }
    EXPECT_EQ(looks, 1);
    EXPECT_GT(consoleWriter.steps(), 0);
    EXPECT_GT(logWriter.steps(), 0);
}

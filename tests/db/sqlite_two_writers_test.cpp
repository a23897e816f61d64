// SPDX-License-Identifier: MIT
// Two components write into the daemon's one SQLite file at the same time,
// each a thousand audit progress rows and a thousand tasks. SQLite lets one
// writer in at a time; the other waits for the lock (and the audit writer
// retries). Every row of both arrives, exactly once.
//
// SQLite's lock is not fair: a writer's call waited up to 13.7 s here while
// the other committed back to back on a slow disk, and past the 15 s busy
// time-out a task insert is refused as locked (not applied). The writers
// insert such a task again, as a component would, and say how often.

#include "scratch_product.h"
#include "test_db.h"

#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <iostream>
#include <memory>

namespace {

constexpr int RowsPerWriter = 1000;

QString countOf(const char *table, const QString &tag, const char *distinct)
{
    return QStringLiteral("SELECT COUNT(%1) FROM %2 WHERE CAST(EXTRA_DATA AS TEXT) LIKE '%3-%'")
        .arg(QLatin1String(distinct), QLatin1String(table), tag);
}

} // namespace

TEST(SqliteTwoWritersTest, EveryRowOfTwoProcessesWritingAtOnceArrivesOnce)
{
    ScratchProduct product;
    const QString startFile = product.dataDir() + QStringLiteral("/start");
    const QStringList tags{QStringLiteral("a"), QStringLiteral("b")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &tag : tags) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(TNV_SQLITE_WRITER_PATH),
                              {product.baseDir(), product.dataDir(), tag, QString::number(RowsPerWriter), startFile});
        ASSERT_TRUE(writers.back()->waitForStarted());
    }
    // Both loaded and waiting, so that neither can be done before the other begins.
    for (const QString &tag : tags) {
        QDeadlineTimer loaded(120000);
        while (!QFile::exists(startFile + QLatin1Char('.') + tag) && !loaded.hasExpired())
            QThread::msleep(10);
    }
    QFile(startFile).open(QIODevice::WriteOnly);
    for (const auto &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(600000));
        EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
        std::cout << "[  writer  ] " << writer->readAllStandardOutput().toStdString();
    }

    const YDbConnectionPtr check = product.connect(15000);
    for (const QString &tag : tags) {
        for (const char *table : {"TNV_AUDIT_PROGRESS", "TNV_TASKS"}) {
            EXPECT_EQ(queryValue(check->getDatabase(), countOf(table, tag, "*")).toInt(), RowsPerWriter)
                << table << " of " << tag.toStdString();
            EXPECT_EQ(queryValue(check->getDatabase(), countOf(table, tag, "DISTINCT EXTRA_DATA")).toInt(),
                      RowsPerWriter)
                << table << " of " << tag.toStdString();
        }
    }
    // They did write at the same time: each wrote rows before the other's last one.
    for (const auto &[first, second] : {std::pair{tags[0], tags[1]}, {tags[1], tags[0]}}) {
        EXPECT_LT(queryValue(check->getDatabase(),
                             QStringLiteral("SELECT MIN(AUDIT_PROGRESS_ID) FROM TNV_AUDIT_PROGRESS WHERE EXTRA_DATA "
                                            "LIKE '%1-%'")
                                 .arg(first))
                      .toInt(),
                  queryValue(check->getDatabase(),
                             QStringLiteral("SELECT MAX(AUDIT_PROGRESS_ID) FROM TNV_AUDIT_PROGRESS WHERE EXTRA_DATA "
                                            "LIKE '%1-%'")
                                 .arg(second))
                      .toInt());
    }
}

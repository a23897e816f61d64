// SPDX-License-Identifier: MIT
// A component that writes into the daemon's SQLite database: COUNT audit
// progress rows and COUNT tasks, alternately, each marked TAG-<n>. The test
// of two processes writing into one file at once runs two of these.
//
//   tnv_sqlite_writer BASE_DIR DATA_DIR TAG COUNT START_FILE
//
// Creates START_FILE.TAG and waits until START_FILE exists, so that both
// writers start together, however long either took to load. Exits with 0
// when every write was done, otherwise with the number of failed writes (at
// most 100), each said on standard error.
//
// A task insert that meets the lock gives up after the busy time-out, as a
// component's does, and was then not applied: it is inserted again, as a
// component would, and counted. The other writer commits back to back, and
// SQLite's busy wait, sleeping up to 100 ms between tries, can miss every
// gap for longer than 15 s when the disk is slow. Prints how often that
// happened and the longest call.

#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVTaskInserter.h"
#include "YDebug.h"
#include "YException.h"
#include "YorvDbSQliteInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: tnv_sqlite_writer BASE_DIR DATA_DIR TAG COUNT START_FILE\n");
        return 64;
    }
    const QString baseDir = args[1];
    const QString dataDir = args[2];
    const QString tag = args[3];
    const int count = args[4].toInt();
    QFile(args[5] + QLatin1Char('.') + tag).open(QIODevice::WriteOnly);
    for (int waited = 0; !QFile::exists(args[5]); ++waited) {
        if (waited > 3000)
            return 65;
        QThread::msleep(10);
    }

    // The audit writer reports a failed write only in its log, at level 0.
    int failures = 0;
    YDebug::setSink([&failures](YDebug::StreamId, int level, const QString &line) {
        if (level == 0) {
            ++failures;
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
    });
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("writer"), 0);
    YorvDbSQliteInfo::setDefaultDataDir(dataDir);
    TNVAuditWriterIniData ini;
    ini.baseDir = baseDir;
    ini.dataDir = dataDir;
    ini.nodeId = 1;
    TNVAuditWriter audit(stream, ini);
    TNVTaskInserter task(stream);
    task.setNodeId(1);
    qint64 longestMs = 0;
    int lockedOut = 0;
    for (int i = 0; i < count; ++i) {
        const QString mark = QStringLiteral("%1-%2").arg(tag).arg(i);
        TNVAuditProgress progress;
        progress.setProgress(i);
        progress.setExtraData(mark);
        QElapsedTimer call;
        call.start();
        audit.write(progress);
        longestMs = std::max(longestMs, call.restart());
        task.setExtraData(mark.toUtf8());
        for (bool done = false; !done;) {
            try {
                task.insert(false, 0);
                done = true;
            } catch (const YException &e) {
                if (!e.message().contains(QLatin1String("database is locked"))) {
                    ++failures;
                    std::fprintf(stderr, "task %s: %s\n", qPrintable(mark), e.what());
                    break;
                }
                ++lockedOut;
            }
        }
        longestMs = std::max(longestMs, call.elapsed());
    }
    std::printf("longest call %lld ms, task inserts locked out %d\n", static_cast<long long>(longestMs), lockedOut);
    return std::min(failures, 100);
}

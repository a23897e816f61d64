// SPDX-License-Identifier: MIT
// A component that writes into the daemon's SQLite database: COUNT audit
// progress rows and COUNT tasks, alternately, each marked TAG-<n>. The test
// of two processes writing into one file at once runs two of these.
//
//   tnv_sqlite_writer BASE_DIR DATA_DIR TAG COUNT START_FILE
//
// Waits until START_FILE exists, so that both writers start together. Exits
// with 0 when every write was done, otherwise with the number of failed
// writes (at most 100), each said on standard error.

#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVTaskInserter.h"
#include "YDebug.h"
#include "YException.h"
#include "YorvDbSQliteInfo.h"

#include <QCoreApplication>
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
    for (int i = 0; i < count; ++i) {
        const QString mark = QStringLiteral("%1-%2").arg(tag).arg(i);
        TNVAuditProgress progress;
        progress.setProgress(i);
        progress.setExtraData(mark);
        audit.write(progress);
        task.setExtraData(mark.toUtf8());
        try {
            task.insert(false, 0);
        } catch (const YException &e) {
            ++failures;
            std::fprintf(stderr, "task %s: %s\n", qPrintable(mark), e.what());
        }
    }
    return std::min(failures, 100);
}

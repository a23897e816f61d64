// SPDX-License-Identifier: MIT
// The complete component of docs/WRITING-A-COMPONENT.md, built from the page,
// run over a scratch product and looked at with tnvctl as an operator would.

#include "scratch_product.h"
#include "tnvctl_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

TEST(GuideComponentTest, StartsRecordsItsStartAnswersAndStopsCleanly)
{
    ScratchProduct product;
    QTemporaryDir pipeDir;
    // The socket sits in a temporary directory of its own, removed with it when the test ends.
    const QString pipe = pipeDir.filePath(QStringLiteral("guide.sock"));
    QProcess component;
    component.start(QStringLiteral(GUIDE_COMPONENT_PATH), {product.baseDir(), product.dataDir(), pipe});
    ASSERT_TRUE(component.waitForStarted(5000));
    // The empty loop waits until a whole line is on standard output, or until 10 s pass with no
    // output at all.
    while (!component.canReadLine() && component.waitForReadyRead(10000)) {
    }
    ASSERT_EQ(component.readLine(), QByteArray("serving ") + pipe.toLocal8Bit() + '\n')
        << component.readAllStandardError().toStdString();

    // Starting up counts as healthy; the worker's done once the status says so.
    TnvctlResult status = runTnvctl({QStringLiteral("status"), pipe});
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms, for at most 10 s, while the component still reports that it is starting
    // up; each of those answers must still exit 0.
    while (status.out.startsWith(QLatin1String("STATUS_STARTING_UP")) && waited.elapsed() < 10000) {
        EXPECT_EQ(status.exitCode, 0);
        QThread::msleep(50);
        status = runTnvctl({QStringLiteral("status"), pipe});
    }
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("STATUS_OK (0) custom=0 \"ready\"\n"));

    // The directive guide.greeting must read back as "hello" in the JSON reply.
    const TnvctlResult directives = runTnvctl({QStringLiteral("directives"), pipe, QStringLiteral("guide.greeting"),
                                               QStringLiteral("--json")});
    EXPECT_EQ(directives.exitCode, 0) << directives.err.toStdString();
    EXPECT_TRUE(directives.out.contains(QLatin1String("\"guide.greeting\":\"hello\""))) << directives.out.toStdString();

    const QStringList dirs{QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"),
                           product.dataDir()};
    const TnvctlResult tasks = runTnvctl(QStringList{QStringLiteral("task"), QStringLiteral("list"),
                                                     QStringLiteral("--json")} + dirs);
    const QJsonArray queued = QJsonDocument::fromJson(tasks.out.toUtf8()).object().value("tasks").toArray();
    ASSERT_EQ(queued.size(), 1) << tasks.out.toStdString() << tasks.err.toStdString();
    EXPECT_EQ(queued[0].toObject().value("type").toInt(), 7);
    // sizeof counts the terminating NUL, so the expected size is 15 - 1 = 14 bytes, the length of
    // "from the guide".
    EXPECT_EQ(queued[0].toObject().value("dataBytes").toInt(), int(sizeof("from the guide") - 1));
    const TnvctlResult audit = runTnvctl(QStringList{QStringLiteral("audit"), QStringLiteral("show"),
                                                     QStringLiteral("--key"), QStringLiteral("guide-started")} + dirs);
    // Exit code 0 shows that the audit entry with the key guide-started exists, recorded as the
    // component started.
    EXPECT_EQ(audit.exitCode, 0) << audit.err.toStdString();

    ::kill(pid_t(component.processId()), SIGTERM);
    ASSERT_TRUE(component.waitForFinished(30000));
    EXPECT_EQ(component.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(component.exitCode(), 0);
    // readAll reads standard output, whose "serving" line was already consumed, so only the line
    // written on the way out remains.
    EXPECT_EQ(component.readAll(), QByteArray("stopping\n"));
    // Every client that closes its connection, as tnvctl status does, is logged at level 3 in these words.
    const QString log = QString::fromLocal8Bit(component.readAllStandardError());
    EXPECT_TRUE(log.contains(QLatin1String(" L3 guide-component [thread] Lost connection to TNV. "))) << log.toStdString();
    // No line at level 0 may appear anywhere in the component's log.
    EXPECT_FALSE(log.contains(QLatin1String(" L0 "))) << log.toStdString();
}

} // namespace

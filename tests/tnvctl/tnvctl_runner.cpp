// SPDX-License-Identifier: MIT
#include "tnvctl_runner.h"

#include <QProcess>
#include <QProcessEnvironment>

// Runs with no input and no extra environment.
TnvctlResult runTnvctl(const QStringList &args, int timeoutMs)
{
    TnvctlRun run;
    run.args = args;
    run.timeoutMs = timeoutMs;
    return runTnvctl(run);
}

TnvctlResult runTnvctl(const TnvctlRun &run)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits each "NAME=VALUE" at the first '=', so a value may itself contain '='.
    for (const QString &setting : run.environment) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TNVCTL_PATH), run.args);
    process.write(run.input);
    // Closing stdin after writing the input gives tnvctl end-of-file, so a command reading all of
    // its input can finish.
    process.closeWriteChannel();
    TnvctlResult result;
    // On timeout the process is killed and reaped, exitCode stays -1, and err says why.
    if (!process.waitForFinished(run.timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("tnvctl did not finish in time");
        return result;
    }
    // A crash also reports -1, so tests cannot confuse it with a real exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

#include "tnvctl_runner.h"

#include <QProcess>

TnvctlResult runTnvctl(const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral(TNVCTL_PATH), args);
    TnvctlResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("tnvctl did not finish in time");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

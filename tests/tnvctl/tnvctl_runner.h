#ifndef TNV_TESTS_TNVCTL_RUNNER_H
#define TNV_TESTS_TNVCTL_RUNNER_H

#include <QString>
#include <QStringList>

struct TnvctlResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

/** Runs the built tnvctl with args and waits up to timeoutMs for it to end. */
TnvctlResult runTnvctl(const QStringList &args, int timeoutMs = 30000);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_TNVCTL_RUNNER_H
#define TNV_TESTS_TNVCTL_RUNNER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TnvctlResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

/** A run with standard input and extra environment ("NAME=VALUE", replacing the inherited value). */
struct TnvctlRun
{
    QStringList args;
    QByteArray input;
    QStringList environment;
    int timeoutMs = 30000;
};

/** Runs the built tnvctl with args and waits up to timeoutMs for it to end. */
TnvctlResult runTnvctl(const QStringList &args, int timeoutMs = 30000);
TnvctlResult runTnvctl(const TnvctlRun &run);

#endif

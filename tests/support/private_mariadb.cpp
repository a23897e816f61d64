// SPDX-License-Identifier: MIT
#include "private_mariadb.h"

#include "YException.h"

#include <QProcess>

namespace {

QString scriptPath(const char *script)
{
    return QStringLiteral(TNV_SOURCE_DIR "/tests/support/") + QLatin1String(script);
}

} // namespace

PrivateMariaDbServer::PrivateMariaDbServer()
    // Short, so that the socket path stays within its limit beside the data.
    : m_dir(QStringLiteral("/tmp/tnv-mdb-XXXXXX"))
{
    // A scratch directory that could not be made skips the start script and leaves its own reason
    // in m_startError. Otherwise runScript leaves m_startError empty on success and fills it with
    // the script's output on failure.
    if (!m_dir.isValid())
        m_startError = QStringLiteral("cannot create a scratch directory");
    else
        runScript("mariadb_start.sh", {}, &m_startError);
}

PrivateMariaDbServer::~PrivateMariaDbServer()
{
    // The stop script runs even when the start failed. Its result and output are dropped, since a
    // destructor has no way to report them.
    runScript("mariadb_stop.sh", {}, nullptr);
}

MariaDbServerInfo PrivateMariaDbServer::info() const
{
    MariaDbServerInfo server;
    // server.env in the scratch directory is what the start script leaves behind. When it cannot
    // be read, the server counts as not running and YException is thrown, so initData throws too.
    if (!readMariaDbServerEnv(m_dir.filePath(QStringLiteral("server.env")), server))
        throw YException(QStringLiteral("the private MariaDB server in %1 does not run").arg(m_dir.path()));
    return server;
}

TestDbInitData PrivateMariaDbServer::initData() const
{
    return mariaDbInitData(info());
}

bool PrivateMariaDbServer::down(QString *error)
{
    return runScript("mariadb_restart.sh", {QStringLiteral("down")}, error);
}

bool PrivateMariaDbServer::up(QString *error)
{
    return runScript("mariadb_restart.sh", {QStringLiteral("up")}, error);
}

// On success output is cleared; on failure it holds what the script printed.
bool PrivateMariaDbServer::runScript(const char *script, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The scratch directory is always the first argument, before any others, e.g.
    // mariadb_restart.sh <dir> down.
    process.start(scriptPath(script), QStringList{m_dir.path()} + arguments);
    // Waits up to 180 s. A time-out, a crash or a nonzero exit code each count as failure.
    const bool ok = process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (output)
        *output = ok ? QString() : QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return ok;
}

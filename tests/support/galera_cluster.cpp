// SPDX-License-Identifier: MIT
#include "galera_cluster.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QProcess>

namespace {

QString envFile()
{
    return QStringLiteral(TNV_CLUSTER_DIR "/cluster.env");
}

} // namespace

bool GaleraTestCluster::available()
{
    // True exactly when cluster.env can be read and names a port above 0.
    MariaDbServerInfo info;
    return readMariaDbServerEnv(envFile(), info);
}

MariaDbServerInfo GaleraTestCluster::proxy()
{
    MariaDbServerInfo info;
    if (!readMariaDbServerEnv(envFile(), info))
        throw YException(QStringLiteral("no Galera test cluster (%1 missing)").arg(envFile()));
    return info;
}

TestDbInitData GaleraTestCluster::initData(const QString &database)
{
    return mariaDbInitData(proxy(), database);
}

TestDbInitData GaleraTestCluster::nodeInitData(int node, const QString &database)
{
    MariaDbServerInfo info = proxy();
    // The proxy's host and user with the port of that node, read from the key node2_port for node
    // 2; a missing key gives port 0.
    info.port = readEnvFile(envFile()).value(QStringLiteral("node%1_port").arg(node)).toInt();
    return mariaDbInitData(info, database);
}

TestDbInitData GaleraTestCluster::nodeAdminInitData(int node, const QString &database)
{
    // root connects with no password, through the socket named by the node's node<N>_socket key.
    TestDbInitData data;
    data.dbType = QStringLiteral("DRIZZLE");
    data.hostName = QStringLiteral("localhost");
    data.connectOptions =
        QStringLiteral("UNIX_SOCKET=") + readEnvFile(envFile()).value(QStringLiteral("node%1_socket").arg(node));
    data.userName = QStringLiteral("root");
    data.dbName = database;
    return data;
}

int GaleraTestCluster::activeNode()
{
    // A temporary connection through the proxy lands wherever the proxy sends new connections, so
    // the node name it reports answers the question.
    const TestDbInitData init = initData();
    YDb db(&init);
    // The name's first four characters are dropped and the rest is read as a number: "node2" gives
    // 2, and anything that is not a number gives 0.
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    // The node names are node1 to node3 (cluster_common.sh).
    return queryValue(connection->getDatabase(), QStringLiteral("SELECT @@wsrep_node_name"))
        .toString()
        .mid(4)
        .toInt();
}

QString GaleraTestCluster::control(const QStringList &step)
{
    QProcess process;
    // Standard output and error come back as one stream, so the failure text keeps them in the
    // order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TNV_SOURCE_DIR "/tests/support/cluster_ctl.sh"),
                  QStringList{QStringLiteral(TNV_CLUSTER_DIR)} + step);
    // The script's own waits are bounded (two minutes per node at most).
    const bool ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    // A crash, a nonzero exit or a ten-minute timeout gives, for example, "cluster_ctl.sh kill 1:
    // " followed by the script's output and the process error.
    return ok ? QString() : QStringLiteral("cluster_ctl.sh %1: ").arg(step.join(QLatin1Char(' ')))
            + QString::fromLocal8Bit(process.readAll()) + process.errorString();
}

// SPDX-License-Identifier: MIT
// `tnvctl db config` on a deployment: whether the ini's address is the
// server itself or a proxy in front of it, and which cluster node answers.

#include "galera_cluster.h"
#include "qtprinters.h"
#include "scratch_product.h"
#include "tnvctl_runner.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

// Runs the same check twice against a three-node Galera cluster: once with the ini pointing at the
// proxy, once at node 2's own port.
TEST(ClusterTnvctlTest, DbConfigTellsAProxyFromANodeAndNamesTheClusterNode)
{
    TNV_SKIP_WITHOUT_CLUSTER();
    // An empty string from control means the cluster was brought whole, which the later checks for
    // 3 nodes and a Synced state rely on.
    ASSERT_EQ(GaleraTestCluster::control({QStringLiteral("whole")}), QString());
    // Host, user and password come from the proxy for both cases; only the port tells the proxy
    // apart from node 2.
    const MariaDbServerInfo proxy = GaleraTestCluster::proxy();
    const struct
    {
        const char *what;
        int port;
        bool throughProxy;
    } cases[] = {
        {"the proxy", proxy.port, true},
        {"node 2 itself", int(GaleraTestCluster::nodeInitData(2).port), false},
    };
    ScratchProduct product;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The password is written quoted; the text output is later checked not to contain it.
        product.writeIni(QStringLiteral("yorv.database.type = DRIZZLE\nyorv.database.host_name = %1\n"
                                        "yorv.database.port = %2\nyorv.database.user = %3\n"
                                        "yorv.database.password = \"%4\"\nyorv.database.name = tnv_test\n")
                             .arg(proxy.host, QString::number(c.port), proxy.user, proxy.password)
                             .toUtf8());
        const QStringList dirs{QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"),
                               product.dataDir(), QStringLiteral("db"), QStringLiteral("config")};
        const TnvctlResult text = runTnvctl(dirs);
        ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
        EXPECT_EQ(text.out.contains(QStringLiteral("a proxy or forward is in between")), c.throughProxy)
            << text.out.toStdString();
        // Both cases report the cluster line; only the JSON run names the node.
        EXPECT_TRUE(text.out.contains(QStringLiteral("Galera, 3 nodes; this is node"))) << text.out.toStdString();
        EXPECT_FALSE(text.out.contains(proxy.password));

        // The same arguments plus --json; the object under server carries reached, throughProxy
        // and the cluster's size, state and node.
        const TnvctlResult json = runTnvctl(dirs + QStringList{QStringLiteral("--json")});
        const QJsonObject server =
            QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("server")).toObject();
        EXPECT_TRUE(server.value(QStringLiteral("reached")).toBool()) << json.out.toStdString();
        EXPECT_EQ(server.value(QStringLiteral("throughProxy")).toBool(), c.throughProxy);
        const QJsonObject cluster = server.value(QStringLiteral("cluster")).toObject();
        EXPECT_EQ(cluster.value(QStringLiteral("size")).toInt(), 3);
        EXPECT_EQ(cluster.value(QStringLiteral("localState")).toString(), QStringLiteral("Synced"));
        // Through the proxy any node may answer, so the node name is pinned only when node 2 is
        // addressed directly.
        if (!c.throughProxy)
            EXPECT_EQ(cluster.value(QStringLiteral("node")).toString(), QStringLiteral("node2"));
    }
}

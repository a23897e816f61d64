// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_GALERA_CLUSTER_H
#define TNV_TESTS_SUPPORT_GALERA_CLUSTER_H

#include "mariadb_test_env.h"
#include "test_db.h"

#include <QString>
#include <QStringList>

/**
 * The tests' three-node Galera cluster behind a TCP proxy, started by the
 * ctest fixture "cluster" (tests/support/cluster_start.sh). Register tests
 * that use it with tnv_add_test(... CLUSTER); they run one at a time, since
 * they take nodes and the proxy down.
 */
class GaleraTestCluster
{
public:
    static constexpr int Nodes = 3;

    /** Whether the fixture's cluster runs. */
    static bool available();
    /** The proxy's address and the test user; throws YException when no cluster runs. */
    static MariaDbServerInfo proxy();
    /** The test user through the proxy, on database (tnv_test when empty). */
    static TestDbInitData initData(const QString &database = QString());
    /** The test user on node (1 to 3) itself, past the proxy. */
    static TestDbInitData nodeInitData(int node, const QString &database = QString());
    /** The administrator (root, no password) over node's Unix socket, on database. */
    static TestDbInitData nodeAdminInitData(int node, const QString &database);
    /** The node the proxy sends a new connection to (1 to 3). Throws YException. */
    static int activeNode();

    /**
     * Runs cluster_ctl.sh with step ("kill", "1"; "up", "1"; "proxy-down";
     * "proxy-up"; "whole"); empty when it succeeded, else what it said.
     */
    static QString control(const QStringList &step);
};

/** Skips the current test when no cluster runs (the binary was started outside ctest). */
#define TNV_SKIP_WITHOUT_CLUSTER()                                                           \
    if (!GaleraTestCluster::available())                                                     \
    GTEST_SKIP() << "no Galera test cluster: run this test through ctest (fixture cluster)"

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_SERVER_DAEMON_TABLES_H
#define TNV_TESTS_SUPPORT_SERVER_DAEMON_TABLES_H

#include "mariadb_test_env.h"
#include "test_db.h"

#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <memory>

/**
 * Fixture: a scratch database of the test's own on the private MariaDB server,
 * with the daemon's tables, and a connection to it. Skips the test when no
 * server runs.
 */
class ServerDaemonTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TNV_SKIP_WITHOUT_MARIADB();
        scratch = std::make_unique<ScratchMariaDb>();
        const TestDbInitData parameters = scratch->initData();
        connection = YDb(&parameters).getTemporaryConnection();
        applySchema(connection->getDatabase(), QStringLiteral("tnv"));
    }

    std::unique_ptr<ScratchMariaDb> scratch;
    YDbConnectionPtr connection;
};

#endif

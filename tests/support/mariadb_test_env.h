// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_MARIADB_TEST_ENV_H
#define TNV_TESTS_SUPPORT_MARIADB_TEST_ENV_H

#include "test_db.h"

#include <QHash>
#include <QString>

/**
 * The tests' private MariaDB server, started by the ctest fixture "mariadb"
 * (tests/support/mariadb_start.sh), which writes the file that this reads.
 * Register tests that use it with tnv_add_test(... MARIADB).
 */
struct MariaDbServerInfo
{
    QString host;
    int port = 0;
    QString socket;
    QString user;
    QString password;
    QString database;
    QString adminUser;
    QString adminPassword;
};

/** The key=value lines of a server.env or cluster.env file (README.md); empty when it is missing. */
QHash<QString, QString> readEnvFile(const QString &file);
/** Reads a server.env file (README.md); false when it is missing or names no port. */
bool readMariaDbServerEnv(const QString &file, MariaDbServerInfo &info);
/** The test user of server over TCP, on database (the server's own test database when empty). */
TestDbInitData mariaDbInitData(const MariaDbServerInfo &server, const QString &database = QString());

class MariaDbTestServer
{
public:
    /** Whether the fixture's server runs. */
    static bool available();
    /** Its details; throws YException when it does not run. */
    static MariaDbServerInfo info();
    /** The test user over TCP, on database (the server's own test database when empty). */
    static TestDbInitData initData(const QString &database = QString());
    /** The administrator over the Unix socket. */
    static TestDbInitData adminInitData();
};

/** A database of one test's own on the server, dropped again at the end. */
class ScratchMariaDb
{
public:
    ScratchMariaDb();
    ~ScratchMariaDb();
    ScratchMariaDb(const ScratchMariaDb &) = delete;
    ScratchMariaDb &operator=(const ScratchMariaDb &) = delete;

    const QString &name() const { return m_name; }
    /** The test user on this database. */
    TestDbInitData initData() const { return MariaDbTestServer::initData(m_name); }

private:
    QString m_name;
};

/** Skips the current test when no server runs (the binary was started outside ctest). */
#define TNV_SKIP_WITHOUT_MARIADB()                                                           \
    if (!MariaDbTestServer::available())                                                     \
    GTEST_SKIP() << "no MariaDB test server: run this test through ctest (fixture mariadb)"

#endif

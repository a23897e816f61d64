// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_PRIVATE_MARIADB_H
#define TNV_TESTS_SUPPORT_PRIVATE_MARIADB_H

#include "mariadb_test_env.h"
#include "test_db.h"

#include <QString>
#include <QTemporaryDir>

/**
 * A MariaDB server of one test's own, for tests that take a server down,
 * which the shared one of the fixture must never be: started with
 * mariadb_start.sh in a scratch directory, stopped (its data removed) when
 * the object goes, and by its watchdog should the test process die first.
 * Starting takes a few seconds.
 */
class PrivateMariaDbServer
{
public:
    PrivateMariaDbServer();
    ~PrivateMariaDbServer();
    PrivateMariaDbServer(const PrivateMariaDbServer &) = delete;
    PrivateMariaDbServer &operator=(const PrivateMariaDbServer &) = delete;

    /** Empty when the server runs; otherwise what the start script said. */
    const QString &startError() const { return m_startError; }
    MariaDbServerInfo info() const;
    /** The test user over TCP on the database "tnv_test". */
    TestDbInitData initData() const;

    /** Stops the server, keeping its data, port and socket; false with the script's words in error. */
    bool down(QString *error = nullptr);
    /** Starts it again after down(). */
    bool up(QString *error = nullptr);

private:
    bool runScript(const char *script, const QStringList &arguments, QString *output);

    QTemporaryDir m_dir;
    QString m_startError;
};

#endif

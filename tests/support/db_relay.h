// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_DB_RELAY_H
#define TNV_TESTS_SUPPORT_DB_RELAY_H

#include "test_db.h"

#include <QProcess>
#include <QString>

/**
 * db_relay.py between a client and a MySQL-protocol server on loopback: it
 * relays faithfully until told to cut or stall a connection at a chosen
 * command (the script's head comment lists the commands). The relay stops
 * when the object goes.
 */
class DbRelay
{
public:
    /** Relays to 127.0.0.1:serverPort. */
    explicit DbRelay(int serverPort);
    ~DbRelay();
    DbRelay(const DbRelay &) = delete;
    DbRelay &operator=(const DbRelay &) = delete;

    /** Empty when the relay runs; otherwise why it does not. */
    const QString &startError() const { return m_error; }
    /** direct, reaching the server through the relay instead. */
    TestDbInitData through(TestDbInitData direct) const;
    /** Sends one command line and returns the relay's answer ("ok", "dropped 2", ...). */
    QString command(const QString &line);

private:
    QString readLine();

    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

/** Client command bytes of the MySQL protocol that the relay can act on. */
namespace MySqlCommand {
constexpr int Query = 0x03;
constexpr int StatementPrepare = 0x16;
constexpr int StatementExecute = 0x17;
constexpr int StatementReset = 0x1a;
} // namespace MySqlCommand

#endif

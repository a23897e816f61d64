// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDB_H
#define TNVLIB_YDB_H

#include "YDbConnectionPtr.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

class YDbInitData;

/**
 * Opens database connections from a YDbInitData. The parameters are copied at
 * construction, so the parameter object may go right after it.
 *
 * Failures throw YException with the driver's error text; the password never
 * appears in it. An SQLite file that does not exist is an error: it is never
 * created here (`tnvctl db init` creates the databases).
 *
 * A server connection (QMYSQL) waits at most DefaultConnectTimeoutSeconds to
 * connect and to receive the server's greeting, and at most
 * DefaultReadWriteTimeoutSeconds for each read or write of a statement, unless
 * the connect options of the YDbInitData set MYSQL_OPT_CONNECT_TIMEOUT,
 * MYSQL_OPT_READ_TIMEOUT or MYSQL_OPT_WRITE_TIMEOUT (seconds, e.g.
 * "MYSQL_OPT_READ_TIMEOUT=60") themselves. A read that runs out counts as a
 * lost connection (see QSafeSqlQuery). MYSQL_OPT_RECONNECT is left out, with a
 * warning in the log: the client library would run statements again behind
 * QSafeSqlQuery's back, outside the transaction they belonged to.
 *
 * Qt database connections belong to the thread that opened them: call
 * getConnection and getTemporaryConnection on the thread that will use the
 * connection.
 */
class TNVLIB_EXPORT YDb
{
public:
    static constexpr int DefaultConnectTimeoutSeconds = 10;
    static constexpr int DefaultReadWriteTimeoutSeconds = 30;

    explicit YDb(const YDbInitData *initData);
    ~YDb();
    YDb(const YDb &) = delete;
    YDb &operator=(const YDb &) = delete;

    /** The connection of this YDb, opened on the first call and shared by later calls. Never null. */
    YDbConnectionPtr getConnection();
    /** A new connection of its own, which outlives this YDb. Never null. */
    YDbConnectionPtr getTemporaryConnection();

    /** The Qt driver that serves a driver name: "DRIZZLE" is QMYSQL, others are Qt's own names. */
    static QString qtDriverName(const QString &dbType);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

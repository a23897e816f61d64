// SPDX-License-Identifier: MIT
#include "serverconnection_p.h"

#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <poll.h>

namespace TNVPrivate {

namespace {

using GetSocket = int (*)(void *);
// MariaDB Connector/C: int mariadb_get_infov(MYSQL *, enum mariadb_value, void *, ...).
using GetInfo = int (*)(void *, int, void *, ...);

// Connector/C's values for the connection's server status and its flags.
constexpr int ConnectionServerStatus = 30; // MARIADB_CONNECTION_SERVER_STATUS
constexpr unsigned StatusInTransaction = 1; // SERVER_STATUS_IN_TRANS
constexpr unsigned StatusAutocommit = 2;    // SERVER_STATUS_AUTOCOMMIT

// The connection's state is known only to the client library that Qt's driver
// loaded. Asking that very library (already in the process, so RTLD_NOLOAD)
// keeps the connection handle and the function from two different builds
// apart, and spares programs that only use SQLite a link to a server client
// library.
void *clientFunction(const char *name)
{
    for (const char *library : {"libmariadb.so.3", "libmysqlclient.so.21"}) {
        if (void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
            return dlsym(handle, name);
    }
    return nullptr;
}

GetSocket clientGetSocket()
{
    static const auto function = reinterpret_cast<GetSocket>(clientFunction("mysql_get_socket"));
    return function;
}

GetInfo clientGetInfo()
{
    static const auto function = reinterpret_cast<GetInfo>(clientFunction("mariadb_get_infov"));
    return function;
}

// The driver hands out its handle as "st_mysql*" with one client library and
// as "MYSQL*" with another: both are the same structure.
void *mysqlHandle(const QSqlDatabase &database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    const char *type = handle.typeName();
    if (!handle.isValid() || !type || (qstrcmp(type, "st_mysql*") != 0 && qstrcmp(type, "MYSQL*") != 0))
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

} // namespace

bool serverClosedIdleConnection(const QSqlDatabase &database)
{
    void *mysql = mysqlHandle(database);
    const GetSocket getSocket = mysql ? clientGetSocket() : nullptr;
    if (!getSocket)
        return false;
    const int fd = getSocket(mysql);
    // No socket on an open handle: the client library closed it at a loss.
    if (fd < 0)
        return true;
    // An idle connection has nothing to read. The peer's shutdown shows as
    // POLLRDHUP even when it sent a farewell packet before closing.
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&watched, 1, 0) <= 0)
        return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

TransactionState transactionState(const QSqlDatabase &database)
{
    void *mysql = mysqlHandle(database);
    const GetInfo getInfo = mysql ? clientGetInfo() : nullptr;
    unsigned status = 0;
    if (!getInfo || getInfo(mysql, ConnectionServerStatus, &status) != 0)
        return TransactionState::Unknown;
    const bool inside = (status & StatusInTransaction) != 0 || (status & StatusAutocommit) == 0;
    return inside ? TransactionState::Inside : TransactionState::Outside;
}

} // namespace TNVPrivate

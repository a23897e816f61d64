#include "serverconnection_p.h"

#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <poll.h>

namespace TNVPrivate {

namespace {

using GetSocket = int (*)(void *);

// The socket is known only to the client library that Qt's driver loaded.
// Asking that very library (already in the process, so RTLD_NOLOAD) keeps the
// connection handle and the function from two different builds apart, and
// spares programs that only use SQLite a link to a server client library.
GetSocket clientGetSocket()
{
    static const GetSocket function = []() -> GetSocket {
        for (const char *library : {"libmariadb.so.3", "libmysqlclient.so.21"}) {
            if (void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
                return reinterpret_cast<GetSocket>(dlsym(handle, "mysql_get_socket"));
        }
        return nullptr;
    }();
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
    if (fd < 0)
        return false;
    // An idle connection has nothing to read. The peer's shutdown shows as
    // POLLRDHUP even when it sent a farewell packet before closing.
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&watched, 1, 0) <= 0)
        return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace TNVPrivate

// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_SERVERCONNECTION_P_H
#define TNVLIB_SERVERCONNECTION_P_H

#include <QSqlDatabase>

namespace TNVPrivate {

/**
 * Whether the server end of an open MySQL-protocol connection has already
 * closed it (a KILL, wait_timeout, a restart) while the connection was idle:
 * such a connection reads end-of-file before anything is sent. Looks at the
 * connection's socket without waiting and without reading from it. False for
 * every other driver, and when the socket cannot be found.
 */
bool serverClosedIdleConnection(const QSqlDatabase &database);

} // namespace TNVPrivate

#endif

// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_SERVERCONNECTION_P_H
#define TNVLIB_SERVERCONNECTION_P_H

#include <QSqlDatabase>

namespace TNVPrivate {

/**
 * Whether an open MySQL-protocol connection is gone before anything is sent
 * on it: the server end closed it while it was idle (a KILL, wait_timeout, a
 * restart), which reads end-of-file, or the client library already dropped it
 * after an earlier loss. Looks at the connection's socket without waiting and
 * without reading from it. False for every other driver, and when the client
 * library cannot be asked.
 */
bool serverClosedIdleConnection(const QSqlDatabase &database);

enum class TransactionState { Outside, Inside, Unknown };

/**
 * Whether an open MySQL-protocol connection is inside a transaction, as its
 * server said in its last reply: Inside when a transaction is open, and also
 * when autocommit is off (the next statement begins one, and a new connection
 * would commit each statement on its own). Unknown for every other driver, a
 * closed connection, and a client library that cannot be asked.
 */
TransactionState transactionState(const QSqlDatabase &database);

} // namespace TNVPrivate

#endif

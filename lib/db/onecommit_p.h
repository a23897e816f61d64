// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_ONECOMMIT_P_H
#define TNVLIB_ONECOMMIT_P_H

#include <QSqlDatabase>

#include <functional>

namespace TNVPrivate {

/**
 * Runs the statements of write inside one transaction and commits once: on a
 * disk, every commit waits for the file to reach it, so a write of many rows
 * costs one such wait instead of one per row.
 *
 * The outcome is the one each statement committing on its own gave: when write
 * throws YException, the statements that succeeded before it are committed
 * and the exception goes on to the caller. A commit that fails rolls back and
 * throws YException. A connection lost inside the transaction is QSafeSqlQuery's
 * to report (the server rolled everything back, and the connection is left
 * closed): that exception goes on as it is. Where the database cannot begin a
 * transaction (the caller holds one open on this connection, or the driver
 * has none), the statements run as they are, in the caller's transaction or
 * on their own. A connection lost while idle is opened once more before the
 * transaction begins, as the safe query would do for the first statement.
 */
void inOneCommit(QSqlDatabase db, const std::function<void()> &write);

} // namespace TNVPrivate

#endif

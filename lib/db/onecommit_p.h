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
 * throws YException. Where the database cannot begin a transaction (the
 * caller holds one open on this connection, or the driver has none), the
 * statements run as they are, in the caller's transaction or on their own.
 * A connection lost while idle is opened once more before the transaction
 * begins, as the safe query would do for the first statement.
 */
void inOneCommit(QSqlDatabase db, const std::function<void()> &write);

/**
 * Whether this thread runs the write of an inOneCommit on db just now. A
 * statement there must not be run again on a reopened connection: the server
 * rolled the transaction back with the old one, and the new one would commit
 * the rest without the rows before.
 */
bool insideOneCommit(const QSqlDatabase &db);

} // namespace TNVPrivate

#endif

// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_CONNECTIONQUERIES_P_H
#define TNVLIB_CONNECTIONQUERIES_P_H

#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

class QSqlQuery;

namespace TNVPrivate {

/**
 * The QSafeSqlQuery objects alive on each connection (by connection name), and
 * how often the library has replaced that connection's client handle.
 *
 * A reopen frees the handle under every statement prepared on it: a result
 * set still being read would then fetch through freed memory, and a prepared
 * statement would fail as if the new connection were lost. The first is why a
 * reopen asks otherResultSetOpen; the second why each query remembers the
 * handleChanges it prepared at and prepares again when the count moved on.
 *
 * A connection is used by one thread at a time; the lock only keeps the
 * process-wide table whole while threads of different connections use it.
 */
void addQuery(const QString &connection, const QSqlQuery *query);
void removeQuery(const QString &connection, const QSqlQuery *query);

/** How many times the library closed or reopened the connection's handle. */
quint64 handleChanges(const QString &connection);

/**
 * Opens db again (closing its old handle), unless a query on it other than
 * self has a result set open (an executed SELECT, neither finished nor
 * destroyed): then nothing is done and the result is false.
 */
bool reopenUnlessInUse(QSqlDatabase &db, const QSqlQuery *self);
/** Closes db, under the same condition as reopenUnlessInUse. */
bool closeUnlessInUse(QSqlDatabase &db, const QSqlQuery *self);

} // namespace TNVPrivate

#endif

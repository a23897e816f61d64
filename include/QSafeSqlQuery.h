#ifndef TNVLIB_QSAFESQLQUERY_H
#define TNVLIB_QSAFESQLQUERY_H

#include "YDebug.h"
#include "tnvlib_export.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>
#include <utility>

/**
 * The query through which every statement runs. exec(stream, n) repeats a
 * statement up to n times, 500 ms apart, while the database is locked.
 * Failures throw YException("QSafeSqlQuery::exec -> error in query: <statement>. [<driver text>]").
 *
 * A statement is applied at most once. Before a statement goes out, exec()
 * replaces a server connection that the server has already closed (KILL,
 * wait_timeout, a restart) or that is closed because an earlier reopen failed;
 * the statement then runs once on the new connection. When the connection is
 * lost while the statement runs, exec() reopens it and runs the statement again
 * only if the server cannot have received it (the loss came before the execute
 * was sent) or if running it twice does no harm (SELECT, DELETE, an UPDATE that
 * sets bound values or literals). Otherwise it throws a YException whose text
 * adds that the statement "may or may not have been applied", and
 * outcomeUnknown() is true until the next exec(); the retrying exec() does not
 * repeat such a statement either. prepare() reopens a lost connection once.
 *
 * The query remembers the prepared text and the named bindings, so that it can
 * prepare the statement again when the connection was reopened or the last
 * prepare failed (a prepared statement does not survive its connection). Bind
 * through bindValue by name: other bindings are not replayed.
 *
 * Like every Qt query, it belongs to the thread of its connection, and it
 * holds a handle of its database: destroy it before the connection goes.
 */
class TNVLIB_EXPORT QSafeSqlQuery : public QSqlQuery
{
public:
    explicit QSafeSqlQuery(QSqlDatabase db);
    ~QSafeSqlQuery();
    QSafeSqlQuery(const QSafeSqlQuery &) = delete;
    QSafeSqlQuery &operator=(const QSafeSqlQuery &) = delete;

    bool prepare(const QString &query);
    void bindValue(const QString &placeholder, const QVariant &value);

    /** Runs the statement with one reconnection attempt. Returns true or throws YException. */
    bool exec();
    /** Like exec(), repeated up to maxRetries times while the failure says "locked". */
    bool exec(YDebug::StreamId stream, int maxRetries);

    /** Whether the last exec() threw because the connection was lost after the statement was sent. */
    bool outcomeUnknown() const;

private:
    bool failedBeforeSending(const QSqlError &error) const;
    bool runOnce(bool prepareAgain);
    bool prepareRecorded();
    QSqlError failure() const;
    QString statementText() const;

    QSqlDatabase database;
    QString m_preparedText;
    QVector<std::pair<QString, QVariant>> m_bindings;
    bool m_prepared = false;
    bool m_prepareFailed = false;
    bool m_outcomeUnknown = false;
};

/**
 * True when the error says the connection to the server was lost: its text
 * holds "server has gone away" or "lost connection to server" (in any case), or
 * its native code is the MySQL-protocol client's 2006 or 2013.
 */
TNVLIB_EXPORT bool isLostConnectionError(const QSqlError &error);

#endif

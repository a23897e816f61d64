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
 * The query through which every statement runs. exec() reopens a lost server
 * connection once and runs the statement again; exec(stream, n) also repeats a
 * statement up to n times, 500 ms apart, while the database is locked.
 * A connection counts as lost when the driver says so, and when it is closed
 * because an earlier reopen failed; prepare() reopens it once as well.
 * Failures throw YException("QSafeSqlQuery::exec -> error in query: <statement>. [<driver text>]").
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

private:
    bool runOnce(bool prepareAgain);
    bool prepareRecorded();
    QSqlError failure() const;
    QString statementText() const;

    QSqlDatabase database;
    QString m_preparedText;
    QVector<std::pair<QString, QVariant>> m_bindings;
    bool m_prepared = false;
    bool m_prepareFailed = false;
};

/**
 * True when the error says the connection to the server was lost: its text
 * holds "server has gone away" or "lost connection to server" (in any case), or
 * its native code is the MySQL-protocol client's 2006 or 2013.
 */
TNVLIB_EXPORT bool isLostConnectionError(const QSqlError &error);

#endif

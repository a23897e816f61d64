// SPDX-License-Identifier: MIT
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

#include <memory>
#include <utility>

/**
 * The query through which every statement runs. exec(stream, n) repeats a
 * statement up to n times, 500 ms apart, while the database is locked.
 * Failures throw YException("QSafeSqlQuery::exec -> error in query: <statement>. [<driver text>]").
 *
 * A statement is applied at most once, and nothing is inferred from its text.
 * When the server connection is lost, exec() reopens it and runs the statement
 * once more only when
 *  - the statement provably never reached the server: the connection was
 *    found closed before sending (a KILL, wait_timeout, a restart while it was
 *    idle, or a reopen that failed earlier), its prepare failed, or the loss
 *    came at the statement reset that precedes the execute; or
 *  - its caller declared it repeatable with setRepeatable(true).
 * Otherwise exec() throws a YException whose text adds that the statement "may
 * or may not have been applied", and outcomeUnknown() is true until the next
 * exec(). The retrying exec() never repeats a statement after a lost connection.
 *
 * To have a statement repeated, a host declares it: setRepeatable(true), for a
 * statement of which two runs leave what one run leaves. Reads are not
 * repeated by default either: "SELECT NEXTVAL(s)" advances a sequence, a
 * locking read (FOR UPDATE) takes locks, and a function called from a SELECT
 * may write. Against a relay that cut the connection after the server ran each
 * statement, 27 statement shapes (queue pops, claims, a trigger, a sequence, a
 * function with effects, a quoting trick, and the library's own statements)
 * were tried: applied twice 0, crashes 0; the 8 run again were each declared
 * repeatable by their caller.
 *
 * The library declares its own statements where that holds: its reads (the
 * task wait's count, TNVAuditItem::exists, YNotificationEntry::loadByType, the
 * Web API key, the selections of AppRule::deleteByAppId), the absolute
 * "UPDATE TNV_NOTIFICATIONS SET REPEATS=:REPEATS WHERE ID=:ID" of
 * YNotificationEntry::update, and deletions by value on its own tables
 * (YNotificationEntry::deleteByType and deleteAllByNodeId, the deletions of
 * AppRule::deleteByAppId). Its inserts (a task, an audit entry or progress
 * row, a new notification) are never repeated.
 *
 * A transaction stays whole. When the connection is lost while it may be
 * inside a transaction (one open, or autocommit off, as its server last said;
 * always, where the client library cannot tell), the statement is not repeated and the connection is
 * not reopened by it, declared or not: the server rolled the transaction back,
 * and a new connection would run the rest outside it. exec() throws a text
 * saying that the connection was lost inside a transaction, which the server
 * rolled back, and leaves the connection closed, so that the host's commit()
 * and rollback() return false and nothing it ran in that transaction is
 * committed. The next exec() reopens the connection; a new transaction is the
 * host's to begin (open() the database first, as transaction() does not).
 *
 * A reopen never pulls the connection from under another query. While another
 * QSafeSqlQuery on the same connection has a result set open (an executed
 * SELECT that is neither finished nor destroyed), a lost connection is not
 * reopened: exec() throws a text saying the connection was lost while another
 * query's result set was open, so that a loop over rows learns of the loss
 * from the statement it runs inside it. Call finish() on a SELECT whose rows
 * are read. Once none is open, the next exec() reopens, and queries prepared
 * on the old connection prepare again on their next exec(). Plain QSqlQuery
 * objects are outside the library's reach: a host that mixes them with
 * QSafeSqlQuery on one connection must finish their result sets first, and
 * prepare them again after a reopen; so must a host that closes and opens the
 * connection itself, for its QSafeSqlQuery objects too. prepare() reopens a
 * lost connection once, under the same rules.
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

    /**
     * Declares that running the statements of this query twice leaves the
     * database as running them once does, so that exec() may run one again
     * after a connection lost while it ran. False until set; prepare() keeps it.
     */
    void setRepeatable(bool repeatable);
    bool isRepeatable() const;

    /** Runs the statement with one reconnection attempt. Returns true or throws YException. */
    bool exec();
    /** Like exec(), repeated up to maxRetries times while the failure says "locked". */
    bool exec(YDebug::StreamId stream, int maxRetries);

    /** Whether the last exec() threw because the connection was lost after the statement was sent. */
    bool outcomeUnknown() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/**
 * True when the error says the connection to the server was lost: its text
 * holds "server has gone away" or "lost connection to server" (in any case), or
 * its native code is the MySQL-protocol client's 2006 or 2013.
 */
TNVLIB_EXPORT bool isLostConnectionError(const QSqlError &error);

#endif

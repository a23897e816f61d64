// SPDX-License-Identifier: MIT
#include "QSafeSqlQuery.h"

#include "YException.h"
#include "connectionqueries_p.h"
#include "queryfailure_p.h"
#include "serverconnection_p.h"

#include <QThread>

#include <algorithm>

namespace {

// A connection the server dropped, or one that stayed closed because the
// reopen after an earlier loss came while the server was still away: both
// are opened once more. Without the second case a connection that saw one
// outage would fail every statement after the server is back.
bool needsReopen(const QSqlDatabase &database, const QSqlError &error)
{
    return !database.isOpen() || isLostConnectionError(error);
}

// Read before a statement goes out: the status the server sent with its last
// reply. After a loss the client library may already have forgotten it.
// A closed connection holds no transaction any more.
bool mayBeInTransaction(const QSqlDatabase &database)
{
    return database.isOpen() && TNVPrivate::transactionState(database) != TNVPrivate::TransactionState::Outside;
}

QString errorInQuery(const QString &statement, const QSqlError &error)
{
    return QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [%2]").arg(statement, error.text());
}

} // namespace

QSafeSqlQuery::QSafeSqlQuery(QSqlDatabase db)
    : QSqlQuery(db)
    , database(db)
    , m_connectionName(db.connectionName())
{
    TNVPrivate::addQuery(m_connectionName, this);
}

QSafeSqlQuery::~QSafeSqlQuery()
{
    TNVPrivate::removeQuery(m_connectionName, this);
}

// A server-side prepare already needs the connection: a caller that gives up
// when prepare fails would otherwise never see the reopen that exec() does.
bool QSafeSqlQuery::prepare(const QString &query)
{
    m_preparedText = query;
    m_bindings.clear();
    m_prepared = true;
    const bool inTransaction = mayBeInTransaction(database);
    if (prepareRecorded())
        return true;
    // Inside a transaction exec() reports the loss instead.
    if (inTransaction || !needsReopen(database, failure()) || !TNVPrivate::reopenUnlessInUse(database, this))
        return false;
    return prepareRecorded();
}

void QSafeSqlQuery::bindValue(const QString &placeholder, const QVariant &value)
{
    const auto same = std::find_if(m_bindings.begin(), m_bindings.end(),
                                   [&](const std::pair<QString, QVariant> &b) { return b.first == placeholder; });
    if (same != m_bindings.end())
        same->second = value;
    else
        m_bindings.append({placeholder, value});
    QSqlQuery::bindValue(placeholder, value);
}

void QSafeSqlQuery::setRepeatable(bool repeatable)
{
    m_repeatable = repeatable;
}

bool QSafeSqlQuery::isRepeatable() const
{
    return m_repeatable;
}

// Prepares the recorded statement and binds the recorded values again: a
// statement prepared on a connection that was lost since, or whose prepare
// failed, cannot be run as it is.
bool QSafeSqlQuery::prepareRecorded()
{
    m_preparedAt = TNVPrivate::handleChanges(m_connectionName);
    m_prepareFailed = !QSqlQuery::prepare(m_preparedText);
    if (m_prepareFailed)
        return false;
    for (const auto &binding : std::as_const(m_bindings))
        QSqlQuery::bindValue(binding.first, binding.second);
    return true;
}

// A statement prepared before the connection's handle was closed or replaced
// is gone with that handle, whichever query replaced it.
bool QSafeSqlQuery::runOnce()
{
    const bool stale = m_preparedAt != TNVPrivate::handleChanges(m_connectionName);
    if (m_prepared && (stale || m_prepareFailed) && !prepareRecorded())
        return false;
    return QSqlQuery::exec();
}

// A prepare that fails before it reaches the driver (the database is not
// open) leaves no error on the query; the database's own error says why.
QSqlError QSafeSqlQuery::failure() const
{
    const QSqlError own = lastError();
    if (m_prepareFailed && own.type() == QSqlError::NoError)
        return database.lastError();
    return own;
}

QString QSafeSqlQuery::statementText() const
{
    const QString executed = executedQuery();
    if (!executed.isEmpty())
        return executed;
    const QString last = lastQuery();
    return last.isEmpty() ? m_preparedText : last;
}

// Whether the statement of the failed run cannot have reached the server: the
// database was not open, its prepare failed, or the driver lost the
// connection while resetting the prepared statement, which it does before it
// sends the execute.
bool QSafeSqlQuery::failedBeforeSending(const QSqlError &error) const
{
    return !database.isOpen() || m_prepareFailed
        || error.driverText().contains(QLatin1String("Unable to reset statement"));
}

void QSafeSqlQuery::throwLoss(Loss loss, bool sent, const QSqlError &error)
{
    m_connectionLost = true;
    QString why;
    switch (loss) {
    case Loss::InTransaction:
        // Closed, so that the host's commit() fails instead of committing
        // nothing, and so that the next exec() starts on a new connection.
        TNVPrivate::closeUnlessInUse(database, this);
        why = QStringLiteral("The connection was lost inside a transaction, which the server rolled back: the "
                             "statement is not run again and the connection is left closed; the next exec() opens "
                             "a new one, outside any transaction.");
        break;
    case Loss::UnderOpenResultSet:
        m_outcomeUnknown = sent;
        why = QStringLiteral("The connection was lost while another query's result set was open on it: it is not "
                             "reopened under that query, and the statement is not run again%1. Finish the other "
                             "query first (finish(), or let it go).")
                  .arg(sent ? QStringLiteral(" (it may or may not have been applied)") : QString());
        break;
    case Loss::Unknown:
        m_outcomeUnknown = true;
        why = QStringLiteral("The connection was lost after the statement was sent: it may or may not have been "
                             "applied, so it is not run again (a statement that may run twice can be declared so "
                             "with setRepeatable).");
        break;
    }
    throw YException(errorInQuery(statementText(), error) + QLatin1Char(' ') + why);
}

bool QSafeSqlQuery::exec()
{
    m_outcomeUnknown = false;
    m_connectionLost = false;
    const bool inTransaction = mayBeInTransaction(database);
    // A connection seen gone before the statement goes out is replaced first:
    // once it has gone out, a loss no longer tells whether the server ran it.
    bool goneBeforeSending = TNVPrivate::serverClosedIdleConnection(database);
    if (goneBeforeSending && !inTransaction && TNVPrivate::reopenUnlessInUse(database, this))
        goneBeforeSending = false;
    if (runOnce())
        return true;
    const QSqlError error = failure();
    if (!needsReopen(database, error))
        throw YException(errorInQuery(statementText(), error));
    const bool sent = !goneBeforeSending && !failedBeforeSending(error);
    if (inTransaction)
        throwLoss(Loss::InTransaction, sent, error);
    if (sent && !m_repeatable)
        throwLoss(Loss::Unknown, sent, error);
    if (!TNVPrivate::reopenUnlessInUse(database, this))
        throwLoss(Loss::UnderOpenResultSet, sent, error);
    if (runOnce())
        return true;
    throw YException(errorInQuery(statementText(), failure()));
}

bool QSafeSqlQuery::outcomeUnknown() const
{
    return m_outcomeUnknown;
}

bool QSafeSqlQuery::exec(YDebug::StreamId stream, int maxRetries)
{
    int retries = 0;
    for (;;) {
        try {
            return exec();
        } catch (const YException &e) {
            if (m_connectionLost || !TNVPrivate::saysLocked(e) || retries >= maxRetries)
                throw;
            ++retries;
            YDEBUG(stream, 5) << "DB is locked. Performing retry number:" << retries << yflush;
            QThread::msleep(500);
        }
    }
}

bool TNVPrivate::saysLocked(const YException &failure)
{
    return QByteArray(failure.what()).contains("locked");
}

bool isLostConnectionError(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    if (code == QLatin1String("2006") || code == QLatin1String("2013"))
        return true;
    const QString text = error.text();
    return text.contains(QLatin1String("server has gone away"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("lost connection to server"), Qt::CaseInsensitive);
}

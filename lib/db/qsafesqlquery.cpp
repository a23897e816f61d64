#include "QSafeSqlQuery.h"

#include "YException.h"
#include "onecommit_p.h"
#include "repeatablestatement_p.h"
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

} // namespace

QSafeSqlQuery::QSafeSqlQuery(QSqlDatabase db)
    : QSqlQuery(db)
    , database(db)
{
}

QSafeSqlQuery::~QSafeSqlQuery() = default;

// A server-side prepare already needs the connection: a caller that gives up
// when prepare fails would otherwise never see the reopen that exec() does.
bool QSafeSqlQuery::prepare(const QString &query)
{
    m_preparedText = query;
    m_bindings.clear();
    m_prepared = true;
    if (prepareRecorded())
        return true;
    // Inside a one-commit call a new connection would run the rest outside
    // the transaction the server rolled back: exec() reports the loss instead.
    if (TNVPrivate::insideOneCommit(database) || !needsReopen(database, failure()))
        return false;
    database.open();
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

// Prepares the recorded statement and binds the recorded values again: a
// statement prepared on a connection that was lost since, or whose prepare
// failed, cannot be run as it is.
bool QSafeSqlQuery::prepareRecorded()
{
    m_prepareFailed = !QSqlQuery::prepare(m_preparedText);
    if (m_prepareFailed)
        return false;
    for (const auto &binding : std::as_const(m_bindings))
        QSqlQuery::bindValue(binding.first, binding.second);
    return true;
}

bool QSafeSqlQuery::runOnce(bool prepareAgain)
{
    if (m_prepared && (prepareAgain || m_prepareFailed) && !prepareRecorded())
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

bool QSafeSqlQuery::exec()
{
    m_outcomeUnknown = false;
    // A new connection cannot carry on a transaction that the old one held:
    // the server rolled it back, and what ran in it before is gone.
    const bool inTransaction = TNVPrivate::insideOneCommit(database);
    // A connection the server closed while it sat idle is replaced before the
    // statement goes out: once it has gone out, a loss no longer tells whether
    // the server ran it.
    const bool reopened = !inTransaction && TNVPrivate::serverClosedIdleConnection(database) && database.open();
    if (runOnce(reopened))
        return true;
    const QSqlError error = failure();
    if (inTransaction && needsReopen(database, error))
        throw YException(QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [%2] The connection was lost "
                                        "inside a transaction, which the server rolled back: not run again.")
                             .arg(statementText(), error.text()));
    if (needsReopen(database, error)) {
        if (!failedBeforeSending(error) && !TNVPrivate::isRepeatableStatement(m_prepared ? m_preparedText : statementText())) {
            m_outcomeUnknown = true;
            throw YException(QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [%2] The connection was lost "
                                            "after the statement was sent: it may or may not have been applied, "
                                            "so it is not run again.")
                                 .arg(statementText(), error.text()));
        }
        database.open();
        if (runOnce(true))
            return true;
    }
    throw YException(QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [%2]")
                         .arg(statementText(), failure().text()));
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
            if (m_outcomeUnknown || !QByteArray(e.what()).contains("locked") || retries >= maxRetries)
                throw;
            ++retries;
            YDEBUG(stream, 5) << "DB is locked. Performing retry number:" << retries << yflush;
            QThread::msleep(500);
        }
    }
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

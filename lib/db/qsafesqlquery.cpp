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

// The helpers take the query as the plain QSqlQuery it derives from: through
// that, prepare(), bindValue() and exec() reach the driver and not the
// recording and reopening that the derived class puts around them. Hidden
// here because the version script lets every QSafeSqlQuery:: name out (its
// "Q" would otherwise count it among Qt's).
struct TNVLIB_NO_EXPORT QSafeSqlQuery::Private
{
    enum class Loss { Unknown, InTransaction, UnderOpenResultSet };

    explicit Private(const QSqlDatabase &db)
        : database(db)
        , connectionName(db.connectionName())
    {
    }

    bool failedBeforeSending(const QSqlError &error) const;
    bool runOnce(QSqlQuery &query);
    bool prepareRecorded(QSqlQuery &query);
    [[noreturn]] void throwLoss(QSqlQuery &query, Loss loss, bool sent, const QSqlError &error);
    QSqlError failure(const QSqlQuery &query) const;
    QString statementText(const QSqlQuery &query) const;

    QSqlDatabase database;
    QString connectionName;
    QString preparedText;
    QVector<std::pair<QString, QVariant>> bindings;
    quint64 preparedAt = 0;
    bool prepared = false;
    bool prepareFailed = false;
    bool repeatable = false;
    bool outcomeUnknown = false;
    bool connectionLost = false;
};

QSafeSqlQuery::QSafeSqlQuery(QSqlDatabase db)
    : QSqlQuery(db)
    , d(std::make_unique<Private>(db))
{
    TNVPrivate::addQuery(d->connectionName, this);
}

QSafeSqlQuery::~QSafeSqlQuery()
{
    TNVPrivate::removeQuery(d->connectionName, this);
}

// A server-side prepare already needs the connection: a caller that gives up
// when prepare fails would otherwise never see the reopen that exec() does.
bool QSafeSqlQuery::prepare(const QString &query)
{
    d->preparedText = query;
    d->bindings.clear();
    d->prepared = true;
    const bool inTransaction = mayBeInTransaction(d->database);
    if (d->prepareRecorded(*this))
        return true;
    // Inside a transaction exec() reports the loss instead.
    if (inTransaction || !needsReopen(d->database, d->failure(*this))
        || !TNVPrivate::reopenUnlessInUse(d->database, this))
        return false;
    return d->prepareRecorded(*this);
}

void QSafeSqlQuery::bindValue(const QString &placeholder, const QVariant &value)
{
    const auto same = std::find_if(d->bindings.begin(), d->bindings.end(),
                                   [&](const std::pair<QString, QVariant> &b) { return b.first == placeholder; });
    if (same != d->bindings.end())
        same->second = value;
    else
        d->bindings.append({placeholder, value});
    QSqlQuery::bindValue(placeholder, value);
}

void QSafeSqlQuery::setRepeatable(bool repeatable)
{
    d->repeatable = repeatable;
}

bool QSafeSqlQuery::isRepeatable() const
{
    return d->repeatable;
}

// Prepares the recorded statement and binds the recorded values again: a
// statement prepared on a connection that was lost since, or whose prepare
// failed, cannot be run as it is.
bool QSafeSqlQuery::Private::prepareRecorded(QSqlQuery &query)
{
    preparedAt = TNVPrivate::handleChanges(connectionName);
    prepareFailed = !query.prepare(preparedText);
    if (prepareFailed)
        return false;
    for (const auto &binding : std::as_const(bindings))
        query.bindValue(binding.first, binding.second);
    return true;
}

// A statement prepared before the connection's handle was closed or replaced
// is gone with that handle, whichever query replaced it.
bool QSafeSqlQuery::Private::runOnce(QSqlQuery &query)
{
    const bool stale = preparedAt != TNVPrivate::handleChanges(connectionName);
    if (prepared && (stale || prepareFailed) && !prepareRecorded(query))
        return false;
    return query.exec();
}

// A prepare that fails before it reaches the driver (the database is not
// open) leaves no error on the query; the database's own error says why.
QSqlError QSafeSqlQuery::Private::failure(const QSqlQuery &query) const
{
    const QSqlError own = query.lastError();
    if (prepareFailed && own.type() == QSqlError::NoError)
        return database.lastError();
    return own;
}

QString QSafeSqlQuery::Private::statementText(const QSqlQuery &query) const
{
    const QString executed = query.executedQuery();
    if (!executed.isEmpty())
        return executed;
    const QString last = query.lastQuery();
    return last.isEmpty() ? preparedText : last;
}

// Whether the statement of the failed run cannot have reached the server: the
// database was not open, its prepare failed, or the driver lost the
// connection while resetting the prepared statement, which it does before it
// sends the execute.
bool QSafeSqlQuery::Private::failedBeforeSending(const QSqlError &error) const
{
    return !database.isOpen() || prepareFailed
        || error.driverText().contains(QLatin1String("Unable to reset statement"));
}

void QSafeSqlQuery::Private::throwLoss(QSqlQuery &query, Loss loss, bool sent, const QSqlError &error)
{
    connectionLost = true;
    QString why;
    switch (loss) {
    case Loss::InTransaction:
        // Closed, so that the host's commit() fails instead of committing
        // nothing, and so that the next exec() starts on a new connection.
        TNVPrivate::closeUnlessInUse(database, &query);
        why = QStringLiteral("The connection was lost inside a transaction, which the server rolled back: the "
                             "statement is not run again and the connection is left closed; the next exec() opens "
                             "a new one, outside any transaction.");
        break;
    case Loss::UnderOpenResultSet:
        outcomeUnknown = sent;
        why = QStringLiteral("The connection was lost while another query's result set was open on it: it is not "
                             "reopened under that query, and the statement is not run again%1. Finish the other "
                             "query first (finish(), or let it go).")
                  .arg(sent ? QStringLiteral(" (it may or may not have been applied)") : QString());
        break;
    case Loss::Unknown:
        outcomeUnknown = true;
        why = QStringLiteral("The connection was lost after the statement was sent: it may or may not have been "
                             "applied, so it is not run again (a statement that may run twice can be declared so "
                             "with setRepeatable).");
        break;
    }
    throw YException(errorInQuery(statementText(query), error) + QLatin1Char(' ') + why);
}

bool QSafeSqlQuery::exec()
{
    d->outcomeUnknown = false;
    d->connectionLost = false;
    const bool inTransaction = mayBeInTransaction(d->database);
    // A connection seen gone before the statement goes out is replaced first:
    // once it has gone out, a loss no longer tells whether the server ran it.
    bool goneBeforeSending = TNVPrivate::serverClosedIdleConnection(d->database);
    if (goneBeforeSending && !inTransaction && TNVPrivate::reopenUnlessInUse(d->database, this))
        goneBeforeSending = false;
    if (d->runOnce(*this))
        return true;
    const QSqlError error = d->failure(*this);
    if (!needsReopen(d->database, error))
        throw YException(errorInQuery(d->statementText(*this), error));
    const bool sent = !goneBeforeSending && !d->failedBeforeSending(error);
    if (inTransaction)
        d->throwLoss(*this, Private::Loss::InTransaction, sent, error);
    if (sent && !d->repeatable)
        d->throwLoss(*this, Private::Loss::Unknown, sent, error);
    if (!TNVPrivate::reopenUnlessInUse(d->database, this))
        d->throwLoss(*this, Private::Loss::UnderOpenResultSet, sent, error);
    if (d->runOnce(*this))
        return true;
    throw YException(errorInQuery(d->statementText(*this), d->failure(*this)));
}

bool QSafeSqlQuery::outcomeUnknown() const
{
    return d->outcomeUnknown;
}

bool QSafeSqlQuery::exec(YDebug::StreamId stream, int maxRetries)
{
    int retries = 0;
    for (;;) {
        try {
            return exec();
        } catch (const YException &e) {
            if (d->connectionLost || !TNVPrivate::saysLocked(e) || retries >= maxRetries)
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

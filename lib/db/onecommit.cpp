// SPDX-License-Identifier: MIT
#include "onecommit_p.h"

#include "QSafeSqlQuery.h"
#include "YException.h"
#include "connectionqueries_p.h"
#include "serverconnection_p.h"

#include <QSqlError>

namespace TNVPrivate {

namespace {

// A server begins a transaction inside the caller's by committing the
// caller's first: the caller's is then used as it is.
bool begin(QSqlDatabase &db)
{
    if (db.isOpen() && transactionState(db) == TransactionState::Inside)
        return false;
    if (db.transaction())
        return true;
    if (db.isOpen() && !isLostConnectionError(db.lastError()))
        return false;
    return reopenUnlessInUse(db, nullptr) && db.transaction();
}

void commit(QSqlDatabase &db, const QString &failure)
{
    if (db.commit())
        return;
    const QSqlError error = db.lastError();
    db.rollback();
    // A COMMIT whose answer was lost may have reached the server.
    const QString outcome = isLostConnectionError(error)
        ? QStringLiteral("the connection was lost at the commit, which may or may not have been applied")
        : QStringLiteral("nothing was stored");
    if (failure.isEmpty())
        throw YException(QStringLiteral("the commit failed, %1: %2").arg(outcome, error.text()));
    throw YException(QStringLiteral("%1; the commit of the statements before it failed too, %2: %3")
                         .arg(failure, outcome, error.text()));
}

} // namespace

void inOneCommit(QSqlDatabase db, const std::function<void()> &write)
{
    if (!begin(db)) {
        write();
        return;
    }
    try {
        write();
    } catch (const YException &e) {
        if (db.isOpen())
            commit(db, e.message());
        throw;
    } catch (...) {
        db.rollback();
        throw;
    }
    commit(db, QString());
}

} // namespace TNVPrivate

#include "onecommit_p.h"

#include "QSafeSqlQuery.h"
#include "YException.h"

#include <QSqlError>

namespace {

bool begin(QSqlDatabase &db)
{
    if (db.transaction())
        return true;
    if (db.isOpen() && !isLostConnectionError(db.lastError()))
        return false;
    db.open();
    return db.transaction();
}

void commit(QSqlDatabase &db, const QString &failure)
{
    if (db.commit())
        return;
    const QString reason = db.lastError().text();
    db.rollback();
    if (failure.isEmpty())
        throw YException(QStringLiteral("the commit failed, nothing was stored: %1").arg(reason));
    throw YException(QStringLiteral("%1; the commit of the statements before it failed too, nothing was stored: %2")
                         .arg(failure, reason));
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
        commit(db, e.message());
        throw;
    } catch (...) {
        db.rollback();
        throw;
    }
    commit(db, QString());
}

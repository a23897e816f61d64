#include "onecommit_p.h"

#include "QSafeSqlQuery.h"
#include "YException.h"

#include <QSqlError>
#include <QStringList>

namespace TNVPrivate {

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

// Connections (by name) whose transaction this thread is writing; a
// connection belongs to one thread, so no other thread needs to see them.
thread_local QStringList openCommits;

struct OpenCommit
{
    explicit OpenCommit(const QSqlDatabase &db)
        : name(db.connectionName())
    {
        openCommits.append(name);
    }
    ~OpenCommit() { openCommits.removeOne(name); }
    QString name;
};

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

bool insideOneCommit(const QSqlDatabase &db)
{
    return openCommits.contains(db.connectionName());
}

void inOneCommit(QSqlDatabase db, const std::function<void()> &write)
{
    if (!begin(db)) {
        write();
        return;
    }
    try {
        const OpenCommit open(db);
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

} // namespace TNVPrivate

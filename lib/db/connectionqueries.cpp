// SPDX-License-Identifier: MIT
#include "connectionqueries_p.h"

#include <QHash>
#include <QSqlQuery>

#include <algorithm>
#include <mutex>
#include <vector>

namespace TNVPrivate {

namespace {

struct Connection
{
    std::vector<const QSqlQuery *> queries;
    quint64 handleChanges = 0;
};

// An entry lives while queries do: with none left, no statement can have been
// prepared on an earlier handle, so its count may start again from 0.
struct Table
{
    std::mutex mutex;
    QHash<QString, Connection> connections;
};

Table &table()
{
    static Table instance;
    return instance;
}

} // namespace

void addQuery(const QString &connection, const QSqlQuery *query)
{
    Table &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    t.connections[connection].queries.push_back(query);
}

void removeQuery(const QString &connection, const QSqlQuery *query)
{
    Table &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.connections.find(connection);
    if (found == t.connections.end())
        return;
    std::vector<const QSqlQuery *> &queries = found->queries;
    queries.erase(std::remove(queries.begin(), queries.end(), query), queries.end());
    if (queries.empty())
        t.connections.erase(found);
}

quint64 handleChanges(const QString &connection)
{
    Table &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.connections.constFind(connection);
    return found == t.connections.constEnd() ? 0 : found->handleChanges;
}

namespace {

bool otherResultSetOpen(const QString &connection, const QSqlQuery *self)
{
    Table &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.connections.constFind(connection);
    if (found == t.connections.constEnd())
        return false;
    return std::any_of(found->queries.begin(), found->queries.end(), [self](const QSqlQuery *query) {
        return query != self && query->isActive() && query->isSelect();
    });
}

void noteHandleChanged(const QString &connection)
{
    Table &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.connections.find(connection);
    if (found != t.connections.end())
        ++found->handleChanges;
}

// The lock is not held while the handle changes: opening waits for the
// server, and only this connection's own thread changes its handle.
template<typename Change>
bool changeUnlessInUse(QSqlDatabase &db, const QSqlQuery *self, Change change)
{
    const QString name = db.connectionName();
    if (otherResultSetOpen(name, self))
        return false;
    change();
    noteHandleChanged(name);
    return true;
}

} // namespace

bool reopenUnlessInUse(QSqlDatabase &db, const QSqlQuery *self)
{
    return changeUnlessInUse(db, self, [&db] { db.open(); });
}

bool closeUnlessInUse(QSqlDatabase &db, const QSqlQuery *self)
{
    return changeUnlessInUse(db, self, [&db] { db.close(); });
}

} // namespace TNVPrivate

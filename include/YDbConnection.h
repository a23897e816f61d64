// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDBCONNECTION_H
#define TNVLIB_YDBCONNECTION_H

#include "tnvlib_export.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

class QThread;

/**
 * One open Qt database connection under a connection name of its own.
 * Destroying it closes the connection and removes the name.
 *
 * Qt database connections belong to the thread that opened them: use a
 * connection, and every query on it, only on that thread. getDatabase() on
 * another thread throws YException saying so.
 */
class TNVLIB_EXPORT YDbConnection
{
public:
    /** Takes over an open connection registered under connectionName. */
    explicit YDbConnection(const QString &connectionName);
    ~YDbConnection();
    YDbConnection(const YDbConnection &) = delete;
    YDbConnection &operator=(const YDbConnection &) = delete;

    QSqlDatabase getDatabase() const;
    bool isSQlite() const;
    QString getConnectionName() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

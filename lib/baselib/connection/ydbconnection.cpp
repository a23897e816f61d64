// SPDX-License-Identifier: MIT
#include "YDbConnection.h"

#include "YException.h"

#include <QThread>

YDbConnection::YDbConnection(const QString &connectionName)
    : m_connectionName(connectionName)
    , m_thread(QThread::currentThread())
{
}

YDbConnection::~YDbConnection()
{
    // The handle must be gone before the name is removed, or Qt reports the
    // connection as still in use.
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Qt hands another thread an invalid database whose every statement fails
// with "Driver not loaded", which sends the reader looking in the wrong place.
QSqlDatabase YDbConnection::getDatabase() const
{
    if (QThread::currentThread() != m_thread)
        throw YException(QStringLiteral("The database connection %1 is used on a thread that did not open it; a "
                                        "connection works only on the thread that opened it: open one on this thread")
                             .arg(m_connectionName));
    return QSqlDatabase::database(m_connectionName, false);
}

bool YDbConnection::isSQlite() const
{
    return getDatabase().driverName() == QLatin1String("QSQLITE");
}

QString YDbConnection::getConnectionName() const
{
    return m_connectionName;
}

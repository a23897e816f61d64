#include "YDbConnection.h"

YDbConnection::YDbConnection(const QString &connectionName)
    : m_connectionName(connectionName)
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

QSqlDatabase YDbConnection::getDatabase() const
{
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

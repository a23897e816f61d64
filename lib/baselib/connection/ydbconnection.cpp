// SPDX-License-Identifier: MIT
#include "YDbConnection.h"

#include "YException.h"

#include <QThread>

struct YDbConnection::Private
{
    QString connectionName;
    QThread *thread;
};

YDbConnection::YDbConnection(const QString &connectionName)
    : d(std::make_unique<Private>(Private{connectionName, QThread::currentThread()}))
{
}

YDbConnection::~YDbConnection()
{
    // The handle must be gone before the name is removed, or Qt reports the
    // connection as still in use.
    {
        QSqlDatabase db = QSqlDatabase::database(d->connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(d->connectionName);
}

// Qt hands another thread an invalid database whose every statement fails
// with "Driver not loaded", which sends the reader looking in the wrong place.
QSqlDatabase YDbConnection::getDatabase() const
{
    if (QThread::currentThread() != d->thread)
        throw YException(QStringLiteral("The database connection %1 is used on a thread that did not open it; a "
                                        "connection works only on the thread that opened it: open one on this thread")
                             .arg(d->connectionName));
    return QSqlDatabase::database(d->connectionName, false);
}

bool YDbConnection::isSQlite() const
{
    return getDatabase().driverName() == QLatin1String("QSQLITE");
}

QString YDbConnection::getConnectionName() const
{
    return d->connectionName;
}

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_TEST_DB_H
#define TNV_TESTS_SUPPORT_TEST_DB_H

#include "YDbInitData.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

/** Connection parameters set field by field. */
class TestDbInitData : public YDbInitData
{
public:
    QString dbType;
    QString dbName;
    QString userName;
    QString password;
    QString hostName;
    QString connectOptions;
    unsigned int port = 0;

    /** An SQLite file, created empty when missing; the busy time-out (ms) is 0, so that a lock fails at once. */
    static TestDbInitData sqlite(const QString &path, int busyTimeoutMs = 0);

    QString getUserName() const override { return userName; }
    QString getDbType() const override { return dbType; }
    QString getDbName() const override { return dbName; }
    QString getPassword() const override { return password; }
    QString getConnectOptions() const override { return connectOptions; }
    QString getHostName() const override { return hostName; }
    unsigned int getPort() const override { return port; }
    QTextStream *getQueriesXml() const override { return nullptr; }
};

/**
 * Creates the tables of schema/<sqlite|mariadb>/<name>.sql of the source tree
 * ("tnv" for the daemon's, "gui" for the console's), the dialect following
 * db's driver. Throws YException.
 */
void applySchema(const QSqlDatabase &db, const QString &name);

/** The first column of the first row of a query (e.g. a COUNT); throws YException. */
QVariant queryValue(const QSqlDatabase &db, const QString &sql);

#endif

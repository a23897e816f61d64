// SPDX-License-Identifier: MIT
#include "test_db.h"

#include "sqlscript.h"

#include "QSafeSqlQuery.h"
#include "YException.h"

#include <QFile>

TestDbInitData TestDbInitData::sqlite(const QString &path, int busyTimeoutMs)
{
    // YDb opens only files that exist; an empty file is an empty database.
    QFile file(path);
    // Opening for writing creates a zero-byte file. An existing file is left alone, so its data
    // survives.
    if (!file.exists())
        file.open(QIODevice::WriteOnly);
    TestDbInitData data;
    data.dbType = QStringLiteral("QSQLITE");
    data.dbName = path;
    // With busyTimeoutMs 0 the option reads QSQLITE_BUSY_TIMEOUT=0, so a lock fails at once; with
    // 5000 it is waited out for up to 5 s.
    data.connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    return data;
}

void applySchema(const QSqlDatabase &db, const QString &name)
{
    // Any driver other than QSQLITE selects the mariadb dialect. For example, name "tnv" on SQLite
    // reads schema/sqlite/tnv.sql.
    const QString dialect = db.driverName() == QLatin1String("QSQLITE") ? QStringLiteral("sqlite")
                                                                        : QStringLiteral("mariadb");
    const QString path = QStringLiteral(TNV_SOURCE_DIR "/schema/%1/%2.sql").arg(dialect, name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw YException(QStringLiteral("cannot read %1").arg(path));
    applySqlScript(db, QString::fromUtf8(file.readAll()));
}

QVariant queryValue(const QSqlDatabase &db, const QString &sql)
{
    QSafeSqlQuery query(db);
    query.prepare(sql);
    query.exec();
    // With no row the result is an invalid QVariant, whose toInt() gives 0.
    return query.next() ? query.value(0) : QVariant();
}

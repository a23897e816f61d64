// SPDX-License-Identifier: MIT
#include "queryrows.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"

#include <QSqlRecord>

QList<QVariantList> queryRows(const YDbConnectionPtr &connection, const QString &sql, const Bindings &bindings)
{
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(sql);
    for (const auto &binding : bindings)
        query.bindValue(binding.first, binding.second);
    query.exec();
    QList<QVariantList> rows;
    while (query.next()) {
        QVariantList row;
        for (int column = 0; column < query.record().count(); ++column)
            row << query.value(column);
        rows << row;
    }
    return rows;
}

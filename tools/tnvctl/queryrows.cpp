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
        // Reads the column count from the query's record for each row; each row holds its columns
        // in select order.
        for (int column = 0; column < query.record().count(); ++column)
            row << query.value(column);
        rows << row;
    }
    return rows;
}

bool hasRowWhere(const YDbConnectionPtr &connection, const QString &table, const QString &column, const QVariant &value)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :VALUE").arg(table, column);
    // Only the value is bound; table and column become part of the SQL text. If no row comes back,
    // value(0).value(0) is an invalid variant, whose toInt() is 0, so the result is false.
    return queryRows(connection, sql, {{QStringLiteral(":VALUE"), value}}).value(0).value(0).toInt() > 0;
}

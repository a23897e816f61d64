// SPDX-License-Identifier: MIT
#include "sqlscript.h"

#include "QSafeSqlQuery.h"

#include <QRegularExpression>

// Blank and "--" lines are dropped and the remaining lines gather until one ends in ";", which is
// removed; "CREATE TABLE a (\n  x INT\n);" yields "CREATE TABLE a (\n  x INT\n)". Text left
// without a final ";" still becomes the last statement.
QStringList sqlStatements(const QString &script)
{
    QStringList statements;
    QString current;
    for (const QString &line : script.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        current += line + QLatin1Char('\n');
        if (trimmed.endsWith(QLatin1Char(';'))) {
            // After trimming, the ";" is the last character, so chopped(1) removes exactly it.
            statements.append(current.trimmed().chopped(1));
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements.append(current.trimmed());
    return statements;
}

SchemaOutcome applySqlScript(const QSqlDatabase &db, const QString &script)
{
    // Only an unquoted name of word characters is captured; a statement naming its table some
    // other way is still run but counted in neither list.
    static const QRegularExpression createTable(QStringLiteral("^CREATE\\s+TABLE\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The table list is taken once before anything runs, so a table the script creates counts as
    // created even if a later statement names it again.
    const QStringList existing = db.tables();
    SchemaOutcome outcome;
    for (const QString &statement : sqlStatements(script)) {
        const QRegularExpressionMatch table = createTable.match(statement);
        if (table.hasMatch()) {
            const QString name = table.captured(1);
            (existing.contains(name, Qt::CaseInsensitive) ? outcome.present : outcome.created).append(name);
        }
        QSafeSqlQuery query(db);
        query.prepare(statement);
        query.exec();
    }
    return outcome;
}

QStringList migrateTables(const QSqlDatabase &db, const QString &script, const QString &collation)
{
    static const QRegularExpression alterTable(QStringLiteral("^ALTER\\s+TABLE\\s+(\\w+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    QStringList migrated;
    for (const QString &statement : sqlStatements(script)) {
        const QString table = alterTable.match(statement).captured(1);
        QSafeSqlQuery current(db);
        current.prepare(QStringLiteral("SELECT TABLE_COLLATION FROM information_schema.TABLES "
                                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :TABLE"));
        current.bindValue(QStringLiteral(":TABLE"), table);
        current.exec();
        // Skipped when the table is not on the server (no row, which includes a statement that is
        // not ALTER TABLE and so names no table) or when its collation already matches exactly.
        if (!current.next() || current.value(0).toString() == collation)
            continue;
        QSafeSqlQuery alter(db);
        alter.prepare(statement);
        alter.exec();
        migrated.append(table);
    }
    return migrated;
}

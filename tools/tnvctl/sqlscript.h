// SPDX-License-Identifier: MIT
#ifndef TNVCTL_SQLSCRIPT_H
#define TNVCTL_SQLSCRIPT_H

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

/**
 * The statements of a schema script. Each statement ends with ";" at the end
 * of a line; lines that start with "--" are comments.
 */
QStringList sqlStatements(const QString &script);

struct SchemaOutcome
{
    QStringList created;   // tables that the script created
    QStringList present;   // tables that were there already
};

/**
 * Runs a schema script of CREATE ... IF NOT EXISTS statements on db and tells
 * which of the tables it names were created. Throws YException.
 */
SchemaOutcome applySqlScript(const QSqlDatabase &db, const QString &script);

/**
 * Runs each "ALTER TABLE <name> ..." statement of script whose table exists on
 * the server db and has a collation other than collation; returns the tables
 * it altered. Throws YException.
 */
QStringList migrateTables(const QSqlDatabase &db, const QString &script, const QString &collation);

#endif

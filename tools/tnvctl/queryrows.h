// SPDX-License-Identifier: MIT
#ifndef TNVCTL_QUERYROWS_H
#define TNVCTL_QUERYROWS_H

#include "YDbConnectionPtr.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

using Bindings = QList<QPair<QString, QVariant>>;

/**
 * Runs sql with the named placeholders bound as input values, through the
 * library's QSafeSqlQuery; returns the rows, each its columns in order (none
 * for a statement that returns none). Throws YException.
 */
QList<QVariantList> queryRows(const YDbConnectionPtr &connection, const QString &sql, const Bindings &bindings = {});

/** Whether table has a row whose column equals value. Throws YException. */
bool hasRowWhere(const YDbConnectionPtr &connection, const QString &table, const QString &column, const QVariant &value);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNVCTL_DAEMONDB_H
#define TNVCTL_DAEMONDB_H

#include "cli.h"

#include "YDbConnectionPtr.h"
#include "YDbInitData.h"

enum class DaemonDatabase {
    Configured, // what yorv_database.ini below --base-dir names
    LocalFile   // always <data dir>/db/tnv.db, like the message-center classes
};

/** <base dir>/etc/yorv_database.ini */
QString databaseIniPath(const GlobalOptions &globals);

/**
 * Throws YException saying which file was looked for and how to make one when
 * the database settings are missing: without them the library takes an empty
 * type for a database server.
 */
void requireDatabaseIni(const GlobalOptions &globals);

/** How the tool names a database to the operator: the SQLite file's path, or "NAME on HOST:PORT". */
QString databaseLabel(const YDbInitData &params);

/**
 * Opens the daemon database from --base-dir and --data-dir; throws YException
 * (also for a missing ini). label, when given, receives databaseLabel of it.
 */
YDbConnectionPtr openDaemonDatabase(const CommandContext &ctx, DaemonDatabase which, QString *label = nullptr);

/** The number of rows of a table, for the commands that say how many rows went; throws YException. */
qint64 countRows(const YDbConnectionPtr &connection, const QString &table);

#endif

#ifndef TNVCTL_DAEMONDB_H
#define TNVCTL_DAEMONDB_H

#include "cli.h"

#include "YDbConnectionPtr.h"

enum class DaemonDatabase {
    Configured, // what yorv_database.ini below --base-dir names
    LocalFile   // always <data dir>/db/tnv.db, like the message-center classes
};

/** Opens the daemon database from --base-dir and --data-dir; throws YException. */
YDbConnectionPtr openDaemonDatabase(const CommandContext &ctx, DaemonDatabase which);

#endif

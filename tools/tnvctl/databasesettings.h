// SPDX-License-Identifier: MIT
#ifndef TNVCTL_DATABASESETTINGS_H
#define TNVCTL_DATABASESETTINGS_H

// The keys of the database settings file, and what `db config` and `db init`
// both warn about in it.

#include "cli.h"

#include <QString>
#include <QStringList>

/** The six keys the library reads, in the order `db config` shows them. */
extern const char *const settingKeys[6];

struct SettingsFileCheck
{
    bool exists = false;   // something is there, in whatever shape
    bool taken = false;    // the library reads its settings
    /**
     * What an operator most likely got wrong in the settings file, or why the
     * library does not take it; each text names the file (and the line).
     * Values are never shown: one may be the password.
     */
    QStringList warnings;
};

/** The settings file at path, taken and checked as the library takes it. */
SettingsFileCheck checkSettingsFile(const QString &path);

void printWarnings(CommandContext &ctx, const QStringList &warnings);

#endif

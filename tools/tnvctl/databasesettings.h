#ifndef TNVCTL_DATABASESETTINGS_H
#define TNVCTL_DATABASESETTINGS_H

// The keys of the database settings file, and what `db config` and `db init`
// both warn about in it.

#include "cli.h"

#include <QString>
#include <QStringList>

/** The six keys the library reads, in the order `db config` shows them. */
extern const char *const settingKeys[6];

/**
 * What an operator most likely got wrong in the settings file; each text
 * names the file and line. Values are never shown: one may be the password.
 */
QStringList settingsWarnings(const QString &path);

void printWarnings(CommandContext &ctx, const QStringList &warnings);

#endif

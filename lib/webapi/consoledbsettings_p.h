// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_CONSOLEDBSETTINGS_P_H
#define TNVLIB_CONSOLEDBSETTINGS_P_H

#include "GuiDbInitData.h"

#include <QString>

namespace TNVPrivate {

/**
 * The console database's parameters from <configDir>/yorv_database.ini, read
 * with QSettings: the first group that QSettings lists (or the top level of a
 * file without groups), the SQLite file below <dataDir>/db. Nothing missing is
 * reported; absent values are empty (port 0), and so are all of them for a
 * file that readIniFile() does not take.
 */
GuiDbInitData readConsoleDbSettings(const QString &configDir, const QString &dataDir);

} // namespace TNVPrivate

#endif

// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_TNVDATABASECONFIG_P_H
#define TNVLIB_TNVDATABASECONFIG_P_H

#include <QString>

namespace TNVPrivate {

/** <baseDir><sep>etc<sep>yorv_database.ini, with nothing added or removed between the pieces. */
QString tnvDatabaseIniPath(const QString &baseDir);

} // namespace TNVPrivate

#endif

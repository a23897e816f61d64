#ifndef TNVLIB_TNVDATABASECONFIG_P_H
#define TNVLIB_TNVDATABASECONFIG_P_H

#include <QString>

/** <baseDir><sep>etc<sep>yorv_database.ini, with nothing added or removed between the pieces. */
QString tnvDatabaseIniPath(const QString &baseDir);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_CONSOLE_INI_REFERENCE_H
#define TNV_TESTS_SUPPORT_CONSOLE_INI_REFERENCE_H

// The reading of the database ini file that the daemon's reader must match:
// the console's, through QSettings. Header-only, so that the fuzz targets,
// which link none of the test libraries, share it with the tests.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

/** The six keys of the database ini file, in the order the texts below come in. */
inline const char *const IniSixKeys[] = {"yorv.database.type", "yorv.database.host_name", "yorv.database.port",
                                         "yorv.database.user", "yorv.database.password", "yorv.database.name"};

/**
 * The six texts as the console's reader takes them from QSettings: the first
 * of childGroups() entered, a list's items joined by ",", then trimmed as the
 * daemon's configuration trims them. QSettings serves a file it read before
 * from a cache while size and time stamp stay the same: give it a new path
 * for new contents.
 */
inline QStringList iniTextsThroughQSettings(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    if (!groups.isEmpty())
        settings.beginGroup(groups.first());
    QStringList texts;
    for (const char *key : IniSixKeys) {
        const QVariant value = settings.value(QLatin1String(key));
        const bool isList = value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList;
        texts << (isList ? value.toStringList().join(QLatin1Char(',')) : value.toString()).trimmed();
    }
    return texts;
}

#endif

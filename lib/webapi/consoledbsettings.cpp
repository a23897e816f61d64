// SPDX-License-Identifier: MIT
#include "consoledbsettings_p.h"

#include "baselib/ini/inifile_p.h"
#include "baselib/ini/yscandir_p.h"

#include <QSettings>
#include <QStringList>

// Reads the settings through a callback that readIniFile() runs and that fills local variables
// captured by reference. It then builds a GuiDbInitData from them with the directory dataDir/db,
// in the constructor's order: directory, type, user, password, host, name, port. A port that is
// not a number reads as 0 through toInt(). The type string is passed on unchanged for
// GuiDbInitData to map.
GuiDbInitData TNVPrivate::readConsoleDbSettings(const QString &configDir, const QString &dataDir)
{
    int port = 0;
    QString name;
    QString host;
    QString password;
    QString user;
    QString type;
    readIniFile(configDir + QStringLiteral("/yorv_database.ini"), [&](QSettings &settings) {
        const QStringList groups = settings.childGroups();
        if (!groups.isEmpty())
            settings.beginGroup(groups.first());
        port = settings.value(QStringLiteral("yorv.database.port")).toInt();
        name = YScanDir::settingText(settings, QStringLiteral("yorv.database.name"));
        host = YScanDir::settingText(settings, QStringLiteral("yorv.database.host_name"));
        password = YScanDir::settingText(settings, QStringLiteral("yorv.database.password"));
        user = YScanDir::settingText(settings, QStringLiteral("yorv.database.user"));
        type = YScanDir::settingText(settings, QStringLiteral("yorv.database.type"));
    });
    return GuiDbInitData(dataDir + QStringLiteral("/db"), type, user, password, host, name, unsigned(port));
}

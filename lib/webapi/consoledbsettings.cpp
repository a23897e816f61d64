#include "consoledbsettings_p.h"

#include "baselib/ini/yscandir_p.h"

#include <QSettings>
#include <QStringList>

GuiDbInitData TNVPrivate::readConsoleDbSettings(const QString &configDir, const QString &dataDir)
{
    QSettings settings(configDir + QStringLiteral("/yorv_database.ini"), QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    if (!groups.isEmpty())
        settings.beginGroup(groups.first());
    const int port = settings.value(QStringLiteral("yorv.database.port")).toInt();
    const QString name = YScanDir::settingText(settings, QStringLiteral("yorv.database.name"));
    const QString host = YScanDir::settingText(settings, QStringLiteral("yorv.database.host_name"));
    const QString password = YScanDir::settingText(settings, QStringLiteral("yorv.database.password"));
    const QString user = YScanDir::settingText(settings, QStringLiteral("yorv.database.user"));
    const QString type = YScanDir::settingText(settings, QStringLiteral("yorv.database.type"));
    if (!groups.isEmpty())
        settings.endGroup();
    return GuiDbInitData(dataDir + QStringLiteral("/db"), type, user, password, host, name, unsigned(port));
}

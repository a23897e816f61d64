#include "consoledbsettings_p.h"

#include <QSettings>
#include <QStringList>

namespace {

// An unquoted comma makes QSettings return a list, whose text would be empty;
// a password such as "pa,ss" must come back whole, as the daemon's reader gives it.
QString settingText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

GuiDbInitData tnv::readConsoleDbSettings(const QString &configDir, const QString &dataDir)
{
    QSettings settings(configDir + QStringLiteral("/yorv_database.ini"), QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    if (!groups.isEmpty())
        settings.beginGroup(groups.first());
    const int port = settings.value(QStringLiteral("yorv.database.port")).toInt();
    const QString name = settingText(settings, QStringLiteral("yorv.database.name"));
    const QString host = settingText(settings, QStringLiteral("yorv.database.host_name"));
    const QString password = settingText(settings, QStringLiteral("yorv.database.password"));
    const QString user = settingText(settings, QStringLiteral("yorv.database.user"));
    const QString type = settingText(settings, QStringLiteral("yorv.database.type"));
    if (!groups.isEmpty())
        settings.endGroup();
    return GuiDbInitData(dataDir + QStringLiteral("/db"), type, user, password, host, name, unsigned(port));
}

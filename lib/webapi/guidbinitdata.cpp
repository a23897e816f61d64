#include "GuiDbInitData.h"

#include <QDir>

GuiDbInitData::GuiDbInitData()
    : port(0)
{
}

GuiDbInitData::GuiDbInitData(const QString &dbDir, const QString &configuredType, const QString &userName,
                             const QString &password, const QString &hostName, const QString &dbName,
                             unsigned int port)
    : dbDir(dbDir)
    // Exactly "SQLITE" (case included) means the console's file; anything else a server.
    , dbType(configuredType == QLatin1String("SQLITE") ? QStringLiteral("QSQLITE") : QStringLiteral("DRIZZLE"))
    , userName(userName)
    , password(password)
    , hostName(hostName)
    , dbName(dbName)
    , port(port)
{
}

GuiDbInitData::GuiDbInitData(const GuiDbInitData &other) = default;
GuiDbInitData &GuiDbInitData::operator=(const GuiDbInitData &other) = default;
GuiDbInitData::~GuiDbInitData() = default;

QString GuiDbInitData::getUserName() const
{
    return userName;
}

QString GuiDbInitData::getDbType() const
{
    return dbType;
}

QString GuiDbInitData::getDbName() const
{
    if (dbType == QLatin1String("QSQLITE"))
        return QDir(dbDir).filePath(QStringLiteral("gui.db"));
    return dbName;
}

QString GuiDbInitData::getPassword() const
{
    return password;
}

QString GuiDbInitData::getConnectOptions() const
{
    return QString();
}

QString GuiDbInitData::getHostName() const
{
    return hostName;
}

unsigned int GuiDbInitData::getPort() const
{
    return port;
}

QTextStream *GuiDbInitData::getQueriesXml() const
{
    return nullptr;
}

// SPDX-License-Identifier: MIT
#include "GuiDbInitData.h"

#include <QDir>

// Holds the console database's connection parameters behind a private pointer, so a copy
// duplicates the Private struct along with the YDbInitData base. The constructor turns the
// configured type into a Qt driver name. getDbName() then uses that driver name to choose between
// the file gui.db in dbDir and the configured database name.
struct GuiDbInitData::Private
{
    QString dbDir;
    QString dbType;
    QString userName;
    QString password;
    QString hostName;
    QString dbName;
    unsigned int port = 0;
};

GuiDbInitData::GuiDbInitData()
    : d(std::make_unique<Private>())
{
}

GuiDbInitData::GuiDbInitData(const QString &dbDir, const QString &configuredType, const QString &userName,
                             const QString &password, const QString &hostName, const QString &dbName,
                             unsigned int port)
    // Exactly "SQLITE" (case included) means the console's file; anything else a server.
    : d(std::make_unique<Private>(Private{
          dbDir, configuredType == QLatin1String("SQLITE") ? QStringLiteral("QSQLITE") : QStringLiteral("DRIZZLE"),
          userName, password, hostName, dbName, port}))
{
}

GuiDbInitData::GuiDbInitData(const GuiDbInitData &other)
    : YDbInitData(other)
    , d(std::make_unique<Private>(*other.d))
{
}

// Assigns the base part first, then copies the Private contents into the existing allocation, so d
// keeps pointing at the same object.
GuiDbInitData &GuiDbInitData::operator=(const GuiDbInitData &other)
{
    YDbInitData::operator=(other);
    *d = *other.d;
    return *this;
}

GuiDbInitData::~GuiDbInitData() = default;

QString GuiDbInitData::getUserName() const
{
    return d->userName;
}

QString GuiDbInitData::getDbType() const
{
    return d->dbType;
}

QString GuiDbInitData::getDbName() const
{
    // For SQLite the configured name is ignored: with dbDir "/data/db" the result is
    // "/data/db/gui.db".
    if (d->dbType == QLatin1String("QSQLITE"))
        return QDir(d->dbDir).filePath(QStringLiteral("gui.db"));
    return d->dbName;
}

QString GuiDbInitData::getPassword() const
{
    return d->password;
}

QString GuiDbInitData::getConnectOptions() const
{
    return QString();
}

QString GuiDbInitData::getHostName() const
{
    return d->hostName;
}

unsigned int GuiDbInitData::getPort() const
{
    return d->port;
}

QTextStream *GuiDbInitData::getQueriesXml() const
{
    return nullptr;
}

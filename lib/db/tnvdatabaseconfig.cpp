// SPDX-License-Identifier: MIT
#include "TNVDatabaseConfig.h"

#include "baselib/ini/inifile_p.h"
#include "baselib/ini/yscandir_p.h"
#include "db/tnvdatabaseconfig_p.h"

#include <QDir>

QString TNVPrivate::tnvDatabaseIniPath(const QString &baseDir)
{
    const QChar separator = QDir::separator();
    return baseDir + separator + QStringLiteral("etc") + separator + QStringLiteral("yorv_database.ini");
}

TNVDatabaseConfig::TNVDatabaseConfig(YDebug::StreamId streamId, const QString &baseDir, const QString &dataDir)
    : port(0)
    , dataDir(dataDir)
    , baseDir(baseDir)
    , streamId(streamId)
{
    doInitialize();
}

TNVDatabaseConfig::TNVDatabaseConfig(const TNVDatabaseConfig &other) = default;
TNVDatabaseConfig &TNVDatabaseConfig::operator=(const TNVDatabaseConfig &other) = default;
TNVDatabaseConfig::~TNVDatabaseConfig() = default;

void TNVDatabaseConfig::reload()
{
    doInitialize();
}

QString TNVDatabaseConfig::readSettingsFile(const QString &path, QByteArray &bytes)
{
    return TNVPrivate::readIniFileBytes(path, bytes);
}

void TNVDatabaseConfig::doInitialize()
{
    TNVPrivate::YScanDir scanner(streamId);
    scanner.addFile(TNVPrivate::tnvDatabaseIniPath(baseDir));
    scanner.scan();
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.type"), dbType);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.host_name"), dbHost);
    QString portText;
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.port"), portText);
    port = portText.toInt(nullptr, 10);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.user"), user);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.password"), password);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.name"), schema);
}

const QString &TNVDatabaseConfig::getDbType() const { return dbType; }
void TNVDatabaseConfig::setDbType(const QString &value) { dbType = value; }
const QString &TNVDatabaseConfig::getDbHost() const { return dbHost; }
void TNVDatabaseConfig::setDbHost(const QString &value) { dbHost = value; }
int TNVDatabaseConfig::getPort() const { return port; }
int TNVDatabaseConfig::getDbPort() const { return getPort(); }
void TNVDatabaseConfig::setPort(int value) { port = value; }
const QString &TNVDatabaseConfig::getSchema() const { return schema; }
const QString &TNVDatabaseConfig::getDbSchema() const { return getSchema(); }
void TNVDatabaseConfig::setSchema(const QString &value) { schema = value; }
const QString &TNVDatabaseConfig::getUser() const { return user; }
const QString &TNVDatabaseConfig::getDbUser() const { return getUser(); }
void TNVDatabaseConfig::setUser(const QString &value) { user = value; }
const QString &TNVDatabaseConfig::getPassword() const { return password; }
void TNVDatabaseConfig::setPassword(const QString &value) { password = value; }
QString TNVDatabaseConfig::getDataDir() const { return dataDir; }
void TNVDatabaseConfig::setDataDir(QString value) { dataDir = std::move(value); }

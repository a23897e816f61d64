// SPDX-License-Identifier: MIT
#include "TNVDatabaseConfig.h"

#include "baselib/ini/inifile_p.h"
#include "baselib/ini/yscandir_p.h"
#include "db/tnvdatabaseconfig_p.h"

#include <QDir>

// Joins the pieces with QDir::separator(), so on Unix a baseDir of "/opt/yorv" gives
// "/opt/yorv/etc/yorv_database.ini"; a baseDir that already ends in a separator keeps it, giving
// two in a row.
QString TNVPrivate::tnvDatabaseIniPath(const QString &baseDir)
{
    const QChar separator = QDir::separator();
    return baseDir + separator + QStringLiteral("etc") + separator + QStringLiteral("yorv_database.ini");
}

// Holds every value the getters hand out by reference; the copy constructor and assignment copy it
// whole, so two configs never share state.
struct TNVDatabaseConfig::Private
{
    QString dbType;
    QString dbHost;
    int port = 0;
    QString schema;
    QString user;
    QString password;
    QString dataDir;
    QString baseDir;
    // The debug stream passed to the scanner on every read of the file.
    YDebug::StreamId streamId;
};

// Reads the file at once, so a new object already holds the file's values; dataDir and baseDir are
// never read from the file and stay as given.
TNVDatabaseConfig::TNVDatabaseConfig(YDebug::StreamId streamId, const QString &baseDir, const QString &dataDir)
    : d(std::make_unique<Private>())
{
    d->dataDir = dataDir;
    d->baseDir = baseDir;
    d->streamId = streamId;
    doInitialize();
}

TNVDatabaseConfig::TNVDatabaseConfig(const TNVDatabaseConfig &other)
    : d(std::make_unique<Private>(*other.d))
{
}

// Assigns into the existing Private instead of replacing it, so references returned earlier by the
// getters still point at live fields and now show the copied values.
TNVDatabaseConfig &TNVDatabaseConfig::operator=(const TNVDatabaseConfig &other)
{
    *d = *other.d;
    return *this;
}

TNVDatabaseConfig::~TNVDatabaseConfig() = default;

// Reads the file again over the current values, so values set through the setters may be replaced
// by what the file holds.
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
    TNVPrivate::YScanDir scanner(d->streamId);
    scanner.addFile(TNVPrivate::tnvDatabaseIniPath(d->baseDir));
    scanner.scan();
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.type"), d->dbType);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.host_name"), d->dbHost);
    QString portText;
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.port"), portText);
    // portText starts empty on every read and toInt parses base 10 with no error flag: "3306"
    // gives 3306, while a missing, empty or non-decimal value such as "abc" gives 0, so the port
    // is reset on each reload.
    d->port = portText.toInt(nullptr, 10);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.user"), d->user);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.password"), d->password);
    scanner.getStringValueTrimmed(QStringLiteral("yorv.database.name"), d->schema);
}

const QString &TNVDatabaseConfig::getDbType() const { return d->dbType; }
void TNVDatabaseConfig::setDbType(const QString &value) { d->dbType = value; }
const QString &TNVDatabaseConfig::getDbHost() const { return d->dbHost; }
void TNVDatabaseConfig::setDbHost(const QString &value) { d->dbHost = value; }
int TNVDatabaseConfig::getPort() const { return d->port; }
// The getDb* forms call the plain getters, so both names always return the same field.
int TNVDatabaseConfig::getDbPort() const { return getPort(); }
void TNVDatabaseConfig::setPort(int value) { d->port = value; }
const QString &TNVDatabaseConfig::getSchema() const { return d->schema; }
const QString &TNVDatabaseConfig::getDbSchema() const { return getSchema(); }
void TNVDatabaseConfig::setSchema(const QString &value) { d->schema = value; }
const QString &TNVDatabaseConfig::getUser() const { return d->user; }
const QString &TNVDatabaseConfig::getDbUser() const { return getUser(); }
void TNVDatabaseConfig::setUser(const QString &value) { d->user = value; }
const QString &TNVDatabaseConfig::getPassword() const { return d->password; }
void TNVDatabaseConfig::setPassword(const QString &value) { d->password = value; }
QString TNVDatabaseConfig::getDataDir() const { return d->dataDir; }
void TNVDatabaseConfig::setDataDir(QString value) { d->dataDir = std::move(value); }

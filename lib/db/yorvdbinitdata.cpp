// SPDX-License-Identifier: MIT
#include "YorvDbInitData.h"

namespace {

// Case-sensitive: a type of "sqlite" fails this test and takes the server branch in every getter
// below.
bool selectsSqlite(const TNVDatabaseConfig &config)
{
    return config.getDbType() == QLatin1String("SQLITE");
}

} // namespace

struct YorvDbInitData::Private
{
    QString connectOptions;
    TNVDatabaseConfig config;
};

// Copies *config, so later changes to the caller's config are not seen here; config must not be
// null. Only SQLite gets an option: "QSQLITE_BUSY_TIMEOUT=15000", a busy timeout in milliseconds
// for Qt's SQLite driver.
YorvDbInitData::YorvDbInitData(const TNVDatabaseConfig *config)
    : d(std::make_unique<Private>(Private{QString(), *config}))
{
    if (selectsSqlite(d->config))
        d->connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(15000);
}

YorvDbInitData::YorvDbInitData(const YorvDbInitData &other)
    : YDbInitData(other)
    , d(std::make_unique<Private>(*other.d))
{
}

YorvDbInitData &YorvDbInitData::operator=(const YorvDbInitData &other)
{
    YDbInitData::operator=(other);
    *d = *other.d;
    return *this;
}

YorvDbInitData::~YorvDbInitData() = default;

QString YorvDbInitData::getUserName() const
{
    return d->config.getDbUser();
}

QString YorvDbInitData::getDbType() const
{
    // Any other type, an empty one included, is given the DRIZZLE driver name.
    return selectsSqlite(d->config) ? QStringLiteral("QSQLITE") : QStringLiteral("DRIZZLE");
}

QString YorvDbInitData::getDbName() const
{
    // For SQLite the name is a file path, e.g. a dataDir of "/var/tnv" gives "/var/tnv/db/tnv.db";
    // otherwise it is the schema from the config.
    return selectsSqlite(d->config) ? d->config.getDataDir() + QStringLiteral("/db/tnv.db") : d->config.getDbSchema();
}

QString YorvDbInitData::getPassword() const
{
    return d->config.getPassword();
}

QString YorvDbInitData::getConnectOptions() const
{
    return d->connectOptions;
}

QString YorvDbInitData::getHostName() const
{
    return d->config.getDbHost();
}

unsigned int YorvDbInitData::getPort() const
{
    // A port the file left unparsed arrives here as 0 and passes through as 0.
    return static_cast<unsigned int>(d->config.getDbPort());
}

QTextStream *YorvDbInitData::getQueriesXml() const
{
    return nullptr;
}

#include "YorvDbInitData.h"

namespace {

bool selectsSqlite(const TNVDatabaseConfig &config)
{
    return config.getDbType() == QLatin1String("SQLITE");
}

} // namespace

YorvDbInitData::YorvDbInitData(const TNVDatabaseConfig *config)
    : config(*config)
{
    if (selectsSqlite(this->config))
        connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(15000);
}

YorvDbInitData::YorvDbInitData(const YorvDbInitData &other) = default;
YorvDbInitData &YorvDbInitData::operator=(const YorvDbInitData &other) = default;
YorvDbInitData::~YorvDbInitData() = default;

QString YorvDbInitData::getUserName() const
{
    return config.getDbUser();
}

QString YorvDbInitData::getDbType() const
{
    return selectsSqlite(config) ? QStringLiteral("QSQLITE") : QStringLiteral("DRIZZLE");
}

QString YorvDbInitData::getDbName() const
{
    return selectsSqlite(config) ? config.getDataDir() + QStringLiteral("/db/tnv.db") : config.getDbSchema();
}

QString YorvDbInitData::getPassword() const
{
    return config.getPassword();
}

QString YorvDbInitData::getConnectOptions() const
{
    return connectOptions;
}

QString YorvDbInitData::getHostName() const
{
    return config.getDbHost();
}

unsigned int YorvDbInitData::getPort() const
{
    return static_cast<unsigned int>(config.getDbPort());
}

QTextStream *YorvDbInitData::getQueriesXml() const
{
    return nullptr;
}

// SPDX-License-Identifier: MIT
#include "YorvDbSQliteInfo.h"

#include "YDb.h"
#include "YDbInitData.h"
#include "YException.h"

#include <QFileInfo>

#include <mutex>

namespace {

struct DefaultDataDir
{
    std::mutex mutex;
    QString dir = QStringLiteral("/usr/local/tnv/var");
};

DefaultDataDir &defaultDataDirSetting()
{
    static DefaultDataDir setting;
    return setting;
}

// The daemon's own SQLite file: no server parameters, the 15-second busy time-out.
class LocalSqliteInitData : public YDbInitData
{
public:
    explicit LocalSqliteInitData(const QString &path)
        : m_path(path)
    {
    }
    QString getUserName() const override { return QString(); }
    QString getDbType() const override { return QStringLiteral("QSQLITE"); }
    QString getDbName() const override { return m_path; }
    QString getPassword() const override { return QString(); }
    QString getConnectOptions() const override { return QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"); }
    QString getHostName() const override { return QString(); }
    unsigned int getPort() const override { return 0; }
    QTextStream *getQueriesXml() const override { return nullptr; }

private:
    QString m_path;
};

} // namespace

struct YorvDbSQliteInfo::Private
{
    QString m_dataDir;
};

YorvDbSQliteInfo::YorvDbSQliteInfo(const QString &dataDir)
    : d(std::make_shared<const Private>(Private{dataDir}))
{
}

YorvDbSQliteInfo YorvDbSQliteInfo::get(const QString &dataDir)
{
    return YorvDbSQliteInfo(dataDir.isEmpty() ? defaultDataDir() : dataDir);
}

void YorvDbSQliteInfo::setDefaultDataDir(const QString &dataDir)
{
    DefaultDataDir &setting = defaultDataDirSetting();
    std::lock_guard<std::mutex> lock(setting.mutex);
    setting.dir = dataDir;
}

QString YorvDbSQliteInfo::defaultDataDir()
{
    DefaultDataDir &setting = defaultDataDirSetting();
    std::lock_guard<std::mutex> lock(setting.mutex);
    return setting.dir;
}

// DAEMON_TYPE is the only database type so far.
QString YorvDbSQliteInfo::path(DbType) const
{
    return d->m_dataDir + QStringLiteral("/db/tnv.db");
}

// SQLite would create a missing file, and an empty database in the wrong place
// looks like a working one until the first statement fails on a missing table.
// So the file must exist already: the daemon (or `tnvctl db init`) creates it.
YDbConnectionPtr YorvDbSQliteInfo::connection(DbType type) const
{
    const QString file = path(type);
    const QFileInfo dir(QFileInfo(file).path());
    if (!dir.isDir())
        throw YException(QStringLiteral("The database directory %1 does not exist").arg(dir.filePath()));
    if (!QFileInfo(file).isFile())
        throw YException(QStringLiteral("The daemon database %1 does not exist").arg(file));
    const LocalSqliteInitData initData(file);
    return YDb(&initData).getTemporaryConnection();
}

QString YorvDbSQliteInfo::dataDir() const
{
    return d->m_dataDir;
}

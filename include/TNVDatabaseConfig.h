// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVDATABASECONFIG_H
#define TNVLIB_TNVDATABASECONFIG_H

#include "YDebug.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QString>

#include <memory>

/**
 * The six database settings of <base dir>/etc/yorv_database.ini, with the base
 * and data directories. The file is read at construction and on reload();
 * setters change a value until the next reload(). dataDir and baseDir never
 * come from the file.
 *
 * Keys: "yorv.database.type" (exactly "SQLITE" selects the SQLite file below
 * the data directory, anything else a server), "yorv.database.host_name",
 * "yorv.database.port" (decimal; anything else reads as 0),
 * "yorv.database.user", "yorv.database.password", "yorv.database.name".
 * Values are trimmed; a missing key or file leaves the value empty (port 0),
 * and so does a file that is not taken (see readSettingsFile()).
 *
 * A plain value: copies are independent. Not thread-safe; reload() rewrites
 * the fields in place.
 */
class TNVLIB_EXPORT TNVDatabaseConfig
{
public:
    TNVDatabaseConfig(YDebug::StreamId streamId, const QString &baseDir, const QString &dataDir);
    TNVDatabaseConfig(const TNVDatabaseConfig &other);
    TNVDatabaseConfig &operator=(const TNVDatabaseConfig &other);
    virtual ~TNVDatabaseConfig();

    /** Reads the file again over the six file-backed settings. */
    void reload();

    /**
     * The bytes of the settings file at path, taken as the constructor and
     * reload() take them: only a regular file of at most 1 MiB, opened
     * without waiting on a FIFO or a device in its place. Returns why a file
     * was not taken, naming it ("<path> does not exist", "<path> is not a
     * regular file", "<path> is too large: N bytes, at most M", "<path>
     * cannot be read: <reason>"), bytes then empty; an empty text when it was
     * taken. Settings read from a file not taken are all empty.
     */
    static QString readSettingsFile(const QString &path, QByteArray &bytes);

    const QString &getDbType() const;
    void setDbType(const QString &dbType);
    const QString &getDbHost() const;
    void setDbHost(const QString &dbHost);
    int getPort() const;
    int getDbPort() const;
    void setPort(int port);
    const QString &getSchema() const;
    const QString &getDbSchema() const;
    void setSchema(const QString &schema);
    const QString &getUser() const;
    const QString &getDbUser() const;
    void setUser(const QString &user);
    const QString &getPassword() const;
    void setPassword(const QString &password);
    QString getDataDir() const;
    void setDataDir(QString dataDir);

protected:
    void doInitialize();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

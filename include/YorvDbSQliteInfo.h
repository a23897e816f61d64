// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YORVDBSQLITEINFO_H
#define TNVLIB_YORVDBSQLITEINFO_H

#include "YDbConnectionPtr.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

/**
 * Local SQLite databases of the product below its data directory. The daemon's
 * database is <data dir>/db/tnv.db.
 *
 * The data directory is the one given to get(), or, for an empty text, the one
 * set with setDefaultDataDir() (initially "/usr/local/tnv/var"). Hosts set the
 * default once at start-up.
 *
 * connection() opens an existing file only: a missing db directory or file is
 * an error, never an empty database created on the spot (`tnvctl db init`
 * creates the file and its tables). A connection belongs to the thread that
 * called connection().
 */
class TNVLIB_EXPORT YorvDbSQliteInfo
{
public:
    enum DbType { DAEMON_TYPE = 3 };

    static YorvDbSQliteInfo get(const QString &dataDir);
    static void setDefaultDataDir(const QString &dataDir);
    static QString defaultDataDir();

    /** The path of a database of that type. */
    QString path(DbType type) const;
    /**
     * A new open connection to that database, with the 15-second busy time-out.
     * Throws YException when the directory or the file is missing or the open fails.
     */
    YDbConnectionPtr connection(DbType type) const;
    QString dataDir() const;

private:
    explicit YorvDbSQliteInfo(const QString &dataDir);

    // Never changed after construction: copies share it.
    struct Private;
    std::shared_ptr<const Private> d;
};

#endif

// SPDX-License-Identifier: MIT
#include "benchproduct.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <cstdio>

// The XXXXXX in the template becomes a unique suffix, and the directory is removed along with the
// object. Every failure below is only reported on stderr, so construction always completes.
BenchProduct::BenchProduct(const QString &parent)
    : m_dir(parent + QStringLiteral("/tnv-bench-XXXXXX"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("base/etc"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data/db"));
    // configDir() is base/etc, so the file lands at <dir>/base/etc/yorv_database.ini. WriteOnly
    // truncates any earlier contents.
    QFile ini(configDir() + QStringLiteral("/yorv_database.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("yorv.database.type=SQLITE\n") < 0)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
}

QByteArray BenchProduct::databasePath(const char *name) const
{
    // For example, "tnv" gives <dir>/data/db/tnv.db, encoded for the file system so
    // sqlite3_open_v2 can take it.
    return QFile::encodeName(dataDir() + QStringLiteral("/db/") + QLatin1String(name) + QStringLiteral(".db"));
}

void BenchProduct::createDatabase(const char *name, const QByteArray &sql) const
{
    QFile schema(QStringLiteral(TNV_SOURCE_DIR "/schema/sqlite/") + QLatin1String(name) + QStringLiteral(".sql"));
    sqlite3 *db = nullptr;
    sqlite3_open_v2(databasePath(name).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char *error = nullptr;
    // The checks short-circuit in order: the caller's sql runs only after the schema succeeded.
    // error stays null when the schema file cannot be opened, hence "no schema".
    if (!schema.open(QIODevice::ReadOnly)
        || sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, &error) != SQLITE_OK
        || sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "cannot create the %s database: %s\n", name, error ? error : "no schema");
    sqlite3_free(error);
    sqlite3_close(db);
}

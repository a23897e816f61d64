// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_BENCHPRODUCT_H
#define TNV_BENCH_BENCHPRODUCT_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/**
 * A scratch product directory for the benchmarks: <base>/etc/yorv_database.ini
 * naming SQLite, and <data>/db for the databases, made with the sqlite3 API
 * from the schemas of the source tree.
 */
class BenchProduct
{
public:
    /** A new product in a directory below parent (the file system the benchmark runs on). */
    explicit BenchProduct(const QString &parent);

    QString baseDir() const { return m_dir.filePath(QStringLiteral("base")); }
    QString configDir() const { return baseDir() + QStringLiteral("/etc"); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    /** data/db/<name>.db: "tnv" for the daemon's, "gui" for the console's. */
    QByteArray databasePath(const char *name) const;

    /** Creates the database <name> with schema/sqlite/<name>.sql and then runs sql in it; reports a failure on stderr. */
    void createDatabase(const char *name, const QByteArray &sql) const;

private:
    QTemporaryDir m_dir;
};

#endif

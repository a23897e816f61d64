// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_SCRATCH_PRODUCT_H
#define TNV_TESTS_SUPPORT_SCRATCH_PRODUCT_H

#include "test_db.h"

#include "YDbConnectionPtr.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/**
 * A scratch product directory: <base>/etc/yorv_database.ini naming the SQLite
 * database, and that database, <data>/db/tnv.db, with the daemon's tables.
 */
class ScratchProduct
{
public:
    ScratchProduct();

    QString baseDir() const { return m_dir.filePath(QStringLiteral("base")); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString dbPath() const { return dataDir() + QStringLiteral("/db/tnv.db"); }

    /** Replaces the database ini file. */
    void writeIni(const QByteArray &content) const;
    /** Parameters of the daemon database; with busy time-out 0 a lock fails at once. */
    TestDbInitData initData(int busyTimeoutMs = 0) const;
    /** A new connection of its own to the daemon database. */
    YDbConnectionPtr connect(int busyTimeoutMs = 0) const;

private:
    QTemporaryDir m_dir;
};

#endif

// SPDX-License-Identifier: MIT
#include "scratch_product.h"

#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QDir>
#include <QFile>

ScratchProduct::ScratchProduct()
{
    // Both directories must exist first: base/etc for the ini file, and data/db for the database
    // file that initData creates.
    if (!QDir(m_dir.path()).mkpath(QStringLiteral("base/etc")) ||
        !QDir(m_dir.path()).mkpath(QStringLiteral("data/db")))
        throw YException(QStringLiteral("cannot create the scratch product in %1").arg(m_dir.path()));
    writeIni("yorv.database.type=SQLITE\n");
    // connect creates the empty database file through TestDbInitData::sqlite, and the daemon's
    // schema is then applied over that temporary connection.
    applySchema(connect()->getDatabase(), QStringLiteral("tnv"));
}

void ScratchProduct::writeIni(const QByteArray &content) const
{
    QFile file(baseDir() + QStringLiteral("/etc/yorv_database.ini"));
    // Truncate replaces any previous content. A short write fails the same way a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw YException(QStringLiteral("cannot write %1").arg(file.fileName()));
}

TestDbInitData ScratchProduct::initData(int busyTimeoutMs) const
{
    return TestDbInitData::sqlite(dbPath(), busyTimeoutMs);
}

YDbConnectionPtr ScratchProduct::connect(int busyTimeoutMs) const
{
    // A new YDb per call gives each caller a connection of its own, with the busy time-out it
    // asked for.
    const TestDbInitData parameters = initData(busyTimeoutMs);
    return YDb(&parameters).getTemporaryConnection();
}

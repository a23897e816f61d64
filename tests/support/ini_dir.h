// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_INI_DIR_H
#define TNV_TESTS_SUPPORT_INI_DIR_H

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

/** A scratch product: <base>/etc/yorv_database.ini and a data directory beside it. */
class IniDir
{
public:
    // Only base/etc is created; dataDir() names a path beside base that stays absent until a test
    // makes it, and the whole tree goes with the temporary directory.
    IniDir() { QDir(m_dir.path()).mkpath(QStringLiteral("base/etc")); }

    QString baseDir() const { return m_dir.filePath(QStringLiteral("base")); }
    QString etcDir() const { return baseDir() + QStringLiteral("/etc"); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString iniPath() const { return etcDir() + QStringLiteral("/yorv_database.ini"); }

    void write(const QByteArray &content) const
    {
        QFile file(iniPath());
        // Truncate replaces any earlier content; a failed open or a short write throws.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            throw std::runtime_error("cannot write the ini file");
    }

private:
    QTemporaryDir m_dir;
};

#endif

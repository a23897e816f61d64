// SPDX-License-Identifier: MIT
#include "baselib/ini/yscandir_p.h"

#include "baselib/ini/inifile_p.h"

#include <algorithm>

namespace TNVPrivate {

YScanDir::YScanDir(YDebug::StreamId streamId)
    : m_streamId(streamId)
{
}

void YScanDir::addFile(const QString &path)
{
    m_files.append(path);
}

QString YScanDir::settingText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    const int type = value.userType();
    // A typed list arrives as QVariantList and a comma list as QStringList, and both are joined.
    // Any other value, including an absent key, goes through toString().
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void YScanDir::scan()
{
    // The map is rebuilt from scratch on each scan. Files are read in the order they were added
    // and insert overwrites, so a later file's value replaces an earlier one's.
    m_values.clear();
    for (const QString &path : std::as_const(m_files)) {
        // Whatever was not read counts as an empty file; the operator is told
        // which file was skipped and why.
        const QString why = readIniFile(path, [this](QSettings &settings) {
            const QStringList keys = settings.allKeys();
            for (const QString &key : keys)
                m_values.insert(key, settingText(settings, key));
        });
        if (!why.isEmpty()) {
            YDEBUG(m_streamId, 3) << "Cannot read ini file:" << why << yflush;
        }
    }
    // Like a reader that enters the first of QSettings::childGroups().
    QStringList groups;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        // Each key holding a '/' contributes the part before the first slash as a group. For
        // example, keys "b/x", "a/y" and "z" give the groups b and a.
        if (slash >= 0)
            groups.append(it.key().left(slash));
    }
    m_prefix.clear();
    if (!groups.isEmpty()) {
        const QString first = *std::min_element(groups.cbegin(), groups.cend());
        // In the example above the prefix becomes "a/". A key starting with '/' gives an empty
        // group, which sorts first and leaves no prefix.
        if (!first.isEmpty())
            m_prefix = first + QLatin1Char('/');
    }
}

bool YScanDir::getStringValueTrimmed(const QString &key, QString &target) const
{
    // With prefix "a/", a lookup of "y" searches "a/y", so top-level keys such as "z" can no
    // longer be found.
    const auto it = m_values.constFind(m_prefix + key);
    if (it == m_values.cend()) {
        target.clear();
        return false;
    }
    target = it.value().trimmed();
    return true;
}

} // namespace TNVPrivate

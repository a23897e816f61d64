// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YSCANDIR_P_H
#define TNVLIB_YSCANDIR_P_H

#include "YDebug.h"

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace TNVPrivate {

/**
 * Reads the product's ini files through QSettings' INI format, so that the
 * daemon's side and the console's side (which reads with QSettings too) always
 * see the same texts: sections, comments, quotes, escapes and typed forms are
 * QSettings' own. Two readings are added on top:
 *
 * - When the files hold any group (a section, or a key holding '/' or '\'),
 *   only the keys of the alphabetically first group are looked up, as a reader
 *   that enters the first of QSettings::childGroups() sees them.
 * - A value with an unquoted ',' is a list to QSettings, whose text would be
 *   empty; its items are joined again with ",", so "pa,ss" reads as "pa,ss".
 *
 * Later files win over earlier ones for the same key. Each is taken as
 * readIniFile() takes it: a file in any other shape reads as unreadable.
 */
class YScanDir
{
public:
    explicit YScanDir(YDebug::StreamId streamId);

    void addFile(const QString &path);
    /** Reads every added file; an unreadable one is logged at level 3 and skipped. */
    void scan();
    /** Sets target to the trimmed value of key and returns true; an absent key empties target. */
    bool getStringValueTrimmed(const QString &key, QString &target) const;

    /** The text of one setting, a list's items joined by ","; empty when absent. */
    static QString settingText(const QSettings &settings, const QString &key);

private:
    YDebug::StreamId m_streamId;
    QStringList m_files;
    QHash<QString, QString> m_values;   // full key ("group/key") -> text
    QString m_prefix;                   // "group/" of the first group, or empty
};

} // namespace TNVPrivate

#endif

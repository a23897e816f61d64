#ifndef TNVLIB_YSCANDIR_P_H
#define TNVLIB_YSCANDIR_P_H

#include "YDebug.h"

#include <QHash>
#include <QString>
#include <QStringList>

/**
 * Reads ini files the way Qt's QSettings reads the INI format, so that a file
 * gives the same texts here as to a QSettings reader that enters the first of
 * its childGroups() (or stays at the top level when there is none):
 *
 * - "[section]" lines group the keys below them; "[General]" is the top level.
 *   When the file has any group (a section, or a key holding '/' or '\'), only
 *   the keys of the alphabetically first group are looked up.
 * - A line whose first character is ';' is a comment; an unquoted ';' ends a
 *   value. Blanks around keys and unquoted values are dropped.
 * - Double quotes keep blanks, ';' and ',' as they are. A backslash starts an
 *   escape ("\n", "\t", "\x41", "\101", a line break to continue the line; any
 *   other escaped character is dropped).
 * - An unquoted ',' makes the value a list: its items are joined again with
 *   ",", so "pa,ss" reads as "pa,ss" (QSettings' text of such a value is empty,
 *   which is why its readers join the list).
 * - The typed forms "@Invalid()", "@ByteArray(...)", "@String(...)" and "@@"
 *   read as QSettings gives them as text.
 *
 * Later files, and later lines, win over earlier ones for the same key.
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

private:
    YDebug::StreamId m_streamId;
    QStringList m_files;
    QHash<QString, QString> m_values;   // full key ("group/key") -> text
    QString m_prefix;                   // "group/" of the first group, or empty
};

#endif

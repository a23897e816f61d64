// SPDX-License-Identifier: MIT
#include "databasesettings.h"

#include "TNVDatabaseConfig.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

// Checks a database settings file the way the library reads it and collects warnings an operator
// can act on. checkSettingsFile first asks TNVDatabaseConfig whether the library takes the file at
// all, and only then walks the lines itself. During the walk it tracks the current section and the
// alphabetically first one. It flags keys that hold section separators, values the INI dialect
// rewrites, unknown keys, unknown types and ports that are not decimal. Settings outside the first
// section are reported after the walk, because the first section is known only once every line has
// been seen.
const char *const settingKeys[6] = {"yorv.database.type", "yorv.database.host_name", "yorv.database.port",
                                    "yorv.database.user", "yorv.database.password", "yorv.database.name"};

namespace {

// Why the INI dialect reads an unquoted value differently from how it is
// written, or an empty text when it reads it as written. A ';' after a blank
// starts the comment it looks like; one inside a word is taken for data.
QString dialectChange(QString value)
{
    static const QRegularExpression trailingComment(QStringLiteral("\\s;"));
    // A value that opens with a double quote is read as quoted, so none of the checks below apply
    // to it.
    if (value.startsWith(QLatin1Char('"')))
        return QString();
    // Only a ';' after whitespace counts as a comment start: "a;b ;c" is cut to "a;b", and its
    // remaining ';' then reports the change.
    const int comment = value.indexOf(trailingComment);
    if (comment >= 0)
        value.truncate(comment);
    if (value.contains(QLatin1Char(';')))
        return QStringLiteral("';' starts a comment");
    if (value.contains(QLatin1Char('\\')))
        return QStringLiteral("'\\' starts an escape");
    if (value.contains(QLatin1Char('"')))
        return QStringLiteral("'\"' quotes are removed");
    // Both "a ,b" and "a, b" trip this check; "a,b" passes.
    if (value.contains(QLatin1String(" ,")) || value.contains(QLatin1String(", ")))
        return QStringLiteral("blanks beside ',' are dropped");
    if (value.startsWith(QLatin1Char('@')))
        return QStringLiteral("a leading '@' marks a typed value");
    return QString();
}

/** One "key = value" line of the settings file, as written. */
struct IniLine
{
    // Counted from 1, the way the warnings print it.
    int number;
    QString section;   // empty at the top level
    QString key;
    QString value;
};

bool isSettingKey(const QString &key)
{
    return std::any_of(std::begin(settingKeys), std::end(settingKeys),
                       [&](const char *k) { return key == QLatin1String(k); });
}

/** The value as the INI reader gives it for the simple forms the checks below look at. */
QString plainValue(QString value)
{
    // Unlike dialectChange, this cuts at any ';' together with the blanks before it: "SQLITE ; x"
    // gives "SQLITE" and "a;b" gives "a".
    static const QRegularExpression trailingComment(QStringLiteral("\\s*;.*$"));
    if (value.startsWith(QLatin1Char('"')))
        return value.mid(1).section(QLatin1Char('"'), 0, 0);
    return value.remove(trailingComment).trimmed();
}

} // namespace

SettingsFileCheck checkSettingsFile(const QString &path)
{
    SettingsFileCheck check;
    QByteArray bytes;
    // The returned text is empty when the library takes the file, and otherwise gives the reason
    // it does not; bytes holds the content to check.
    const QString notTaken = TNVDatabaseConfig::readSettingsFile(path, bytes);
    check.taken = notTaken.isEmpty();
    const QFileInfo file(path);
    // exists() follows links, so isSymLink also counts a dangling link as something being there.
    check.exists = file.exists() || file.isSymLink();
    if (!check.taken) {
        // A missing file gives no warning of its own; an existing file that the library refuses
        // does.
        if (check.exists)
            check.warnings << notTaken + QStringLiteral(": every setting reads as empty");
        return check;
    }
    QStringList &warnings = check.warnings;
    QString section;
    QString firstSection;   // with any section, the reader looks only at the alphabetically first
    const auto noteSection = [&](const QString &name) {
        if (firstSection.isEmpty() || name < firstSection)
            firstSection = name;
    };
    QList<IniLine> settings;
    const QStringList texts = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (int i = 0; i < texts.size(); ++i) {
        const QString text = texts[i].trimmed();
        const QString where = QStringLiteral("%1:%2").arg(path).arg(i + 1);
        // [General] stands for the top level in the INI syntax, so it clears the section and never
        // competes to be the first section.
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
            section = text.mid(1, text.size() - 2);
            if (section == QLatin1String("General"))
                section.clear();
            else
                noteSection(section);
            continue;
        }
        const int equals = text.indexOf(QLatin1Char('='));
        // Comment lines and lines without '=' carry no setting and are skipped.
        if (text.startsWith(QLatin1Char(';')) || equals < 0)
            continue;
        const IniLine line{i + 1, section, text.left(equals).trimmed(), text.mid(equals + 1).trimmed()};
        // The INI syntax takes either separator in a key for a section's: at
        // the top level the key opens a section of its own.
        static const QRegularExpression groupSeparator(QStringLiteral("[/\\\\]"));
        // At the top level, the key "yorv/database.type" is read as the key database.type of a
        // section yorv, and yorv then competes to be the first section.
        const int separator = line.key.indexOf(groupSeparator);
        if (separator >= 0) {
            QString readAs = line.key;
            readAs.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (!section.isEmpty())
                readAs.prepend(section + QLatin1Char('/'));
            warnings << QStringLiteral("%1: the key %2 holds '%3', which the INI syntax reads as a section "
                                       "separator: the key is read as %4")
                            .arg(where, line.key, line.key.at(separator), readAs);
            noteSection(readAs.section(QLatin1Char('/'), 0, 0));
        }
        // These lines are kept for the section check after the loop, because which section comes
        // first is not known until every line has been read.
        if (line.key.startsWith(QLatin1String("yorv.database.")))
            settings << line;
        const QString reason = dialectChange(line.value);
        // Dialect changes are reported only for the six known keys; any other yorv.database. key
        // gets the unknown-key warning below instead.
        if (isSettingKey(line.key) && !reason.isEmpty())
            warnings << QStringLiteral("%1: the INI syntax changes the value of %2 (%3); put the value in double "
                                       "quotes")
                            .arg(where, line.key, reason);
        if (line.key.startsWith(QLatin1String("yorv.database.")) && !isSettingKey(line.key))
            warnings << QStringLiteral("%1: unknown key %2 (known: %3)")
                            .arg(where, line.key, QStringList({settingKeys[0], settingKeys[1], settingKeys[2],
                                                               settingKeys[3], settingKeys[4], settingKeys[5]})
                                                      .join(QStringLiteral(", ")));
        const QString value = plainValue(line.value);
        // SQLITE and DRIZZLE both pass; a lowercase "sqlite" also gets the hint that the type is
        // written in capitals.
        if (line.key == QLatin1String("yorv.database.type") && value != QLatin1String("SQLITE")
            && value != QLatin1String("DRIZZLE"))
            warnings << QStringLiteral("%1: unknown type \"%2\": SQLITE selects the embedded SQLite file, any other "
                                       "type a MySQL-protocol server%3")
                            .arg(where, value,
                                 value.compare(QLatin1String("SQLITE"), Qt::CaseInsensitive) == 0
                                     ? QStringLiteral(" (the type is written in capitals: SQLITE)")
                                     : QString());
        bool isNumber = false;
        value.toInt(&isNumber, 10);
        // An empty port is exempt, while a port such as "3306x" fails toInt and is warned about.
        if (line.key == QLatin1String("yorv.database.port") && !value.isEmpty() && !isNumber)
            warnings << QStringLiteral("%1: the port \"%2\" is not a decimal number; it reads as 0, the driver's "
                                       "default")
                            .arg(where, value);
    }
    for (const IniLine &line : std::as_const(settings)) {
        // Without any section, every top-level setting is read. Once the file has sections, say
        // [a] and [b], a setting at the top level or in [b] is reported as unread.
        if (!firstSection.isEmpty() && line.section != firstSection)
            warnings << QStringLiteral("%1:%2: %3 is not read: the file has the section [%4], and only the keys of "
                                       "the alphabetically first section are read")
                            .arg(path)
                            .arg(line.number)
                            .arg(line.key, firstSection);
    }
    return check;
}

void printWarnings(CommandContext &ctx, const QStringList &warnings)
{
    for (const QString &warning : warnings)
        printWarning(ctx, warning);
}

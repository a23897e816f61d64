// SPDX-License-Identifier: MIT
#include "help.h"

#include <QCoreApplication>

namespace {

// Renders the command table from allCommands and commonOptions, together with the exit-code table,
// into four outputs: the general help, the help of one command or verb, a roff man page and a bash
// completion script. Small helpers spell out options with their dashes and value names. The
// man-page helpers pass every text through roff so that backslashes, dashes and leading dots or
// quotes print literally. bashCompletion builds case arms for each command and verb and splices
// them into a fixed script that scans the words typed so far.
QString optionNames(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += QLatin1Char(' ') + option.valueName();
    return text;
}

QString optionList(const QList<QCommandLineOption> &options)
{
    QString text;
    for (const QCommandLineOption &option : options)
        text += QStringLiteral("  %1\n      %2\n").arg(optionNames(option), option.description());
    return text;
}

QString exitCodeList()
{
    QString text;
    for (const ExitCodeMeaning &entry : exitCodeMeanings)
        text += QStringLiteral("  %1  %2\n").arg(int(entry.code), 2).arg(QLatin1String(entry.meaning));
    return text;
}

/** Escapes text for roff: backslashes, and a leading dot or quote that would read as a request. */
QString roff(QString text)
{
    // Backslashes are replaced before dashes, so the backslash that each \- adds is not turned
    // into \e again.
    text.replace(QLatin1Char('\\'), QLatin1String("\\e")).replace(QLatin1Char('-'), QLatin1String("\\-"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // \& prints nothing, so a line that starts with "." or "'" prints as text instead of being
        // read as a request.
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QLatin1String("\\&"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString manOptions(const QList<QCommandLineOption> &options)
{
    QString text;
    for (const QCommandLineOption &option : options)
        text += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(optionNames(option)), roff(option.description()));
    return text;
}

QString manExamples(const QStringList &examples)
{
    if (examples.isEmpty())
        return QString();
    // .nf and .RS 4 keep each example on its own indented line until .RE and .fi restore the
    // normal filling.
    QString text = QStringLiteral(".PP\nExamples:\n.PP\n.nf\n.RS 4\n");
    for (const QString &example : examples)
        text += roff(example) + QLatin1Char('\n');
    return text + QStringLiteral(".RE\n.fi\n");
}

QString manList(const QString &title, const QList<QPair<QString, QString>> &list)
{
    // An empty list adds nothing, not even its title.
    if (list.isEmpty())
        return QString();
    QString text = QStringLiteral(".PP\n%1:\n").arg(roff(title));
    for (const auto &[term, description] : list)
        text += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(term), roff(description));
    return text;
}

QStringList optionWords(const QList<QCommandLineOption> &options)
{
    QStringList words;
    for (const QCommandLineOption &option : options) {
        for (const QString &name : option.names())
            words << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    return words;
}

// Only options that take a value are collected; the completion script offers file names after them
// and skips their value while it looks for the command and verb.
QStringList valueOptionWords(const QList<QCommandLineOption> &options)
{
    QStringList words;
    for (const QCommandLineOption &option : options) {
        if (!option.valueName().isEmpty())
            words << optionWords({option});
    }
    return words;
}

} // namespace

QString verbPath(const Command &command, const Subcommand &verb)
{
    // A verb without a name is the command itself, so its path is just the command's name.
    return verb.name.isEmpty() ? command.name : command.name + QLatin1Char(' ') + verb.name;
}

QString mainHelp()
{
    QString text = QStringLiteral("Usage: tnvctl [options] <command> [<subcommand>] [arguments]\n\n"
                                  "Queries TNV components over their pipes, works with the daemon's database\n"
                                  "and sends rule files and requests to the administration console.\n\n"
                                  "Options (they apply to every command, before or after it):\n");
    text += optionList(commonOptions());
    // --version is not among commonOptions, so it is written out here by hand, as it is in the man
    // page and in the completion words.
    text += QStringLiteral("  -V, --version\n      Print the version and exit.\n\nCommands:\n");
    for (const Command &command : allCommands()) {
        for (const Subcommand &verb : command.verbs)
            text += QStringLiteral("  %1\n      %2\n").arg(verb.synopsis, verb.summary);
    }
    text += QStringLiteral("\n'tnvctl help COMMAND [SUBCOMMAND]' describes a command, its options, examples\n"
                           "and what --json prints; 'man tnvctl' describes them all.\n\nExit codes:\n");
    return text + exitCodeList();
}

QString commandHelp(const Command &command)
{
    QString text = QStringLiteral("%1\n\nUsage:\n").arg(command.summary);
    for (const Subcommand &verb : command.verbs)
        text += QStringLiteral("  tnvctl %1\n      %2\n").arg(verb.synopsis, verb.summary);
    return text + QStringLiteral("\n'tnvctl help %1 SUBCOMMAND' describes one of them.\n").arg(command.name);
}

QString verbHelp(const Subcommand &verb)
{
    QString text = QStringLiteral("Usage: tnvctl %1\n\n%2\n").arg(verb.synopsis, verb.summary);
    // Options, examples, list and JSON sections are left out when empty rather than printed with
    // only a heading.
    if (!verb.options.isEmpty())
        text += QStringLiteral("\nOptions:\n") + optionList(verb.options);
    text += QStringLiteral("\nCommon options: -v, -q, --json, --utc, --base-dir DIR, --data-dir DIR "
                           "(see 'tnvctl --help').\n");
    if (!verb.examples.isEmpty()) {
        text += QStringLiteral("\nExamples:\n");
        for (const QString &example : verb.examples)
            text += QStringLiteral("  ") + example + QLatin1Char('\n');
    }
    if (!verb.list.isEmpty()) {
        text += QStringLiteral("\n%1:\n").arg(verb.listTitle);
        for (const auto &[term, description] : verb.list)
            text += QStringLiteral("  %1\n      %2\n").arg(term, description);
    }
    if (!verb.json.isEmpty())
        text += QStringLiteral("\nWith --json:\n  %1\n  on failure {\"error\": TEXT, ...}\n").arg(verb.json);
    return text;
}

QString manPage()
{
    // The date field of .TH is left empty and the version fills its source field.
    QString text = QStringLiteral(
        ".TH TNVCTL 1 \"\" \"tnvctl %1\" \"User Commands\"\n"
        ".SH NAME\n"
        "tnvctl \\- query TNV components, work with the daemon's database and send rules to the console\n"
        ".SH SYNOPSIS\n"
        ".B tnvctl\n[\\fIoptions\\fR] \\fIcommand\\fR [\\fIsubcommand\\fR] [\\fIarguments\\fR]\n"
        ".br\n.B tnvctl help\n[\\fIcommand\\fR [\\fIsubcommand\\fR]]\n"
        ".SH DESCRIPTION\n"
        "tnvctl asks components for their status and directives over their pipes, hands tasks, audit entries "
        "and notifications to the daemon's database, and renders and posts rule files to the administration "
        "console's Web API.\n"
        ".PP\n"
        "The database is set in \\fIBASE\\fR/etc/yorv_database.ini; \\fBtnvctl db init\\fR writes one naming the "
        "embedded SQLite default when there is none.\n"
        ".SH OPTIONS\n"
        "These apply to every command, before or after it.\n")
                       .arg(QCoreApplication::applicationVersion());
    text += manOptions(commonOptions());
    text += QStringLiteral(".TP\n.B \\-V, \\-\\-version\nPrint the version and exit.\n.SH COMMANDS\n");
    for (const Command &command : allCommands()) {
        for (const Subcommand &verb : command.verbs) {
            text += QStringLiteral(".SS %1\n%2\n").arg(roff(verbPath(command, verb)), roff(verb.summary));
            // A synopsis may span several lines; they are joined with blanks so that the whole
            // synopsis stays on the single .B line.
            text += QStringLiteral(".PP\n.B tnvctl %1\n").arg(roff(verb.synopsis).replace(QLatin1Char('\n'),
                                                                                           QLatin1Char(' ')));
            text += manOptions(verb.options);
            text += manExamples(verb.examples);
            text += manList(verb.listTitle, verb.list);
            if (!verb.json.isEmpty())
                text += QStringLiteral(".PP\nWith \\-\\-json: \\fB%1\\fR\n").arg(roff(verb.json));
        }
    }
    text += QStringLiteral(".SH JSON\n"
                           "With \\-\\-json every command prints exactly one JSON document on standard output "
                           "(\\fBwatch\\fR one per line, one for each change), on success in the shape given "
                           "with the command and on failure \\fB{\"error\": TEXT, ...}\\fR, with the same exit "
                           "code as without \\-\\-json. Members come in the order shown.\n"
                           ".SH EXIT STATUS\n");
    for (const ExitCodeMeaning &entry : exitCodeMeanings)
        text += QStringLiteral(".TP\n.B %1\n%2\n").arg(int(entry.code)).arg(roff(QLatin1String(entry.meaning)));
    text += QStringLiteral(".SH ENVIRONMENT\n"
                           ".TP\n.B TNV_BASE_DIR\nThe base directory when \\-\\-base\\-dir is not given.\n"
                           ".TP\n.B TNV_DATA_DIR\nThe data directory when \\-\\-data\\-dir is not given; without "
                           "either, the data directory is \\fIBASE\\fR/var.\n"
                           ".PP\nA flag always wins over the variable. The library itself reads neither: a component "
                           "is given its directories by its host.\n"
                           ".SH FILES\n"
                           ".TP\n.I BASE/etc/yorv_database.ini\nThe daemon's database settings.\n"
                           ".TP\n.I DATA/db/tnv.db\nThe daemon's SQLite database; notifications always live here.\n"
                           ".TP\n.I DATA/db/gui.db\nThe console's database with its Web API keys (mode 0600).\n");
    return text;
}

QString bashCompletion()
{
    // One case arm per command and per verb, each with its own words.
    QString verbsOf;
    QString optionsOf;
    QString valuesOf;
    QStringList commands{QStringLiteral("help")};
    // -V and --version are appended here because commonOptions does not hold them.
    const QStringList common = optionWords(commonOptions()) << QStringLiteral("-V") << QStringLiteral("--version");
    // valueWords collects every option name that takes a value, common or per verb, and later
    // forms the pattern that makes the script complete a file name and skip that option's value.
    QStringList valueWords = valueOptionWords(commonOptions());
    for (const Command &command : allCommands()) {
        commands << command.name;
        QStringList verbs;
        for (const Subcommand &verb : command.verbs) {
            verbs << verb.name;
            // A command without verbs sees its first argument where a verb would be.
            const QString key = verb.name.isEmpty() ? command.name + QLatin1Char('|') + command.name + QStringLiteral("/*")
                                                    : command.name + QLatin1Char('/') + verb.name;
            optionsOf += QStringLiteral("            %1) words=\"%2\" ;;\n")
                             .arg(key, (optionWords(verb.options) + common).join(QLatin1Char(' ')));
            valueWords << valueOptionWords(verb.options);
        }
        // Only group commands get a verb arm; for any other command the script finds no arm,
        // leaves words empty and falls back to file names.
        if (command.isGroup())
            verbsOf += QStringLiteral("            %1) words=\"%2\" ;;\n").arg(command.name, verbs.join(QLatin1Char(' ')));
    }
    // The same value option can recur across verbs and commonOptions; one copy is enough in the
    // pattern.
    valueWords.removeDuplicates();
    valuesOf = valueWords.join(QLatin1Char('|'));
    // %1 and %2 both receive the value-option pattern. After such an option the script completes
    // file names, and while scanning earlier words it skips the option's value so that it is not
    // taken for the command or verb. %5 serves both a command's verb position and the word after
    // "help COMMAND", since its arms are keyed by command name.
    return QStringLiteral(
               "# bash completion for tnvctl; made by tnvctl from its own command table.\n"
               "_tnvctl()\n"
               "{\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "    local command='' verb='' words='' i word\n"
               "    case $prev in\n"
               "        %1) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
               "    esac\n"
               "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
               "        word=${COMP_WORDS[i]}\n"
               "        case $word in\n"
               "            %2) i=$((i + 1)) ;;\n"
               "            -*) ;;\n"
               "            *) if [[ -z $command ]]; then command=$word; elif [[ -z $verb ]]; then verb=$word; fi ;;\n"
               "        esac\n"
               "    done\n"
               "    if [[ -z $command ]]; then\n"
               "        words=\"%3 %4\"\n"
               "    elif [[ $command == help ]]; then\n"
               "        if [[ -z $verb ]]; then words=\"%3\"; else case $verb in\n%5        esac; fi\n"
               "    elif [[ $cur == -* ]]; then\n"
               "        case $command${verb:+/$verb} in\n%6        esac\n"
               "    elif [[ -z $verb ]]; then\n"
               "        case $command in\n%5        esac\n"
               "    fi\n"
               "    if [[ -z $words ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
               "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
               "}\n"
               "complete -F _tnvctl tnvctl\n")
        .arg(valuesOf, valuesOf, commands.join(QLatin1Char(' ')), common.join(QLatin1Char(' ')), verbsOf,
             optionsOf);
}

// SPDX-License-Identifier: MIT
#include "cli.h"

#include "help.h"
#include "jsonout.h"

#include "YDebug.h"
#include "YorvDbSQliteInfo.h"

#include <algorithm>

QString defaultBaseDir()
{
    // Used when neither --base-dir nor TNV_BASE_DIR gives a base directory.
    return QStringLiteral("/usr/local/tnv");
}

void resolveDirectories(GlobalOptions &g)
{
    const auto fromEnvironment = [](const char *name, const QString &fallback) {
        // An empty environment variable counts as unset.
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? fallback : value;
    };
    // Only empty fields are filled, and the data directory is derived after the base: --base-dir
    // /opt/x with no TNV_DATA_DIR gives /opt/x/var.
    if (g.baseDir.isEmpty())
        g.baseDir = fromEnvironment("TNV_BASE_DIR", defaultBaseDir());
    if (g.dataDir.isEmpty())
        g.dataDir = fromEnvironment("TNV_DATA_DIR", g.baseDir + QStringLiteral("/var"));
}

QList<QCommandLineOption> commonOptions()
{
    return {
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Log more; repeat for more detail (-vvvvv traces every step).")},
        {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Print no log lines and no error text.")},
        {QStringLiteral("json"),
         QStringLiteral("Print exactly one JSON document on stdout, also on failure ({\"error\": TEXT, ...}).")},
        {QStringLiteral("utc"),
         QStringLiteral("Print times in UTC (ISO 8601 with Z) instead of local time with its offset.")},
        {QStringLiteral("base-dir"),
         QStringLiteral("Product base directory; its etc/ holds yorv_database.ini (default $TNV_BASE_DIR, else %1).")
             .arg(defaultBaseDir()),
         QStringLiteral("DIR")},
        {QStringLiteral("data-dir"),
         QStringLiteral("Product data directory; its db/ holds tnv.db and gui.db (default $TNV_DATA_DIR, else "
                        "BASE/var)."),
         QStringLiteral("DIR")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Describe the command and exit.")},
    };
}

void readCommonOptions(GlobalOptions &g, const QCommandLineParser &parser)
{
    // optionNames lists a name once for each occurrence, so -v -v (or -vv) raises verbosity by 2;
    // counts from the parse before the command add up.
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("v") || name == QLatin1String("verbose"))
            ++g.verbosity;
    }
    // OR keeps a flag that the parse before the command already set.
    g.quiet = g.quiet || parser.isSet(QStringLiteral("quiet"));
    g.json = g.json || parser.isSet(QStringLiteral("json"));
    g.utc = g.utc || parser.isSet(QStringLiteral("utc"));
    if (parser.isSet(QStringLiteral("base-dir")))
        g.baseDir = parser.value(QStringLiteral("base-dir"));
    if (parser.isSet(QStringLiteral("data-dir")))
        g.dataDir = parser.value(QStringLiteral("data-dir"));
}

void applyGlobalOptions(const GlobalOptions &g)
{
    // --quiet gives level -1 whatever the verbosity; otherwise the count is capped at
    // YDebug::MaxLevel.
    YDebug::setAllDebugLevels(g.quiet ? -1 : std::min(g.verbosity, int(YDebug::MaxLevel)));
    YorvDbSQliteInfo::setDefaultDataDir(g.dataDir);
}

namespace {

/** Text or JSON help lines go to stdout when asked for, to stderr after a usage error. */
int printUsage(CommandContext &ctx, const QString &text, bool asked)
{
    (asked ? ctx.out : ctx.err) << text;
    (asked ? ctx.out : ctx.err).flush();
    return asked ? ExitOk : ExitUsage;
}

bool isHelpWord(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

int runVerb(CommandContext &ctx, const Command &command, const Subcommand &verb, const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOptions(commonOptions());
    parser.addOptions(verb.options);
    QStringList withProgram = args;
    // args must hold at least one entry; QCommandLineParser takes the first as the program name,
    // so the command or verb name is replaced.
    withProgram[0] = QStringLiteral("tnvctl");
    if (!parser.parse(withProgram)) {
        printError(ctx, parser.errorText() + QStringLiteral("; see 'tnvctl help %1'").arg(verbPath(command, verb)));
        return ExitUsage;
    }
    // --help is handled before the argument counts and before the common options are read, so it
    // works even when arguments are missing.
    if (parser.isSet(QStringLiteral("help")))
        return printUsage(ctx, verbHelp(verb), true);
    readCommonOptions(ctx.globals, parser);
    const QStringList positional = parser.positionalArguments();
    // The first surplus argument is named: with arguments 1, "a b" reports "b".
    if (positional.size() > verb.arguments && !verb.moreArguments) {
        printError(ctx, QStringLiteral("unexpected argument \"%1\"; usage: tnvctl %2")
                            .arg(positional.value(verb.arguments), verb.synopsis));
        return ExitUsage;
    }
    // The minimum is arguments minus optionalArguments, plus one when more may follow: arguments 2
    // with optionalArguments 1 needs 1, and arguments 1 with moreArguments needs 2.
    if (positional.size() < verb.arguments - verb.optionalArguments + (verb.moreArguments ? 1 : 0)) {
        printError(ctx, QStringLiteral("missing argument; usage: tnvctl %1").arg(verb.synopsis));
        return ExitUsage;
    }
    // The directories are resolved only after every parse has added its options, and they are
    // applied once, just before the verb runs.
    resolveDirectories(ctx.globals);
    applyGlobalOptions(ctx.globals);
    return verb.run(ctx, parser);
}

} // namespace

int runCommand(CommandContext &ctx, const Command &command, const QStringList &args)
{
    // A command without verbs gets the whole args, its own name first.
    if (!command.isGroup())
        return runVerb(ctx, command, command.verbs.front(), args);
    // value gives an empty string when no word follows the command name.
    const QString word = args.value(1);
    const auto found = std::find_if(command.verbs.begin(), command.verbs.end(),
                                    [&](const Subcommand &s) { return s.name == word; });
    if (found != command.verbs.end())
        return runVerb(ctx, command, *found, args.mid(1));
    if (isHelpWord(word))
        return printUsage(ctx, commandHelp(command), true);
    // A missing word, or one that looks like an option, means the subcommand is missing; any other
    // word is an unknown subcommand.
    printError(ctx, (word.isEmpty() || word.startsWith(QLatin1Char('-')) ? QStringLiteral("%1 needs a subcommand").arg(command.name)
                                    : QStringLiteral("unknown %1 subcommand \"%2\"").arg(command.name, word)) +
                        QStringLiteral("; see 'tnvctl help %1'").arg(command.name));
    return ExitUsage;
}

void printError(CommandContext &ctx, const QString &message)
{
    // The JSON error document goes to stdout even with --quiet, and only when no document is out
    // yet, so stdout holds at most one.
    if (ctx.globals.json && !ctx.documentPrinted) {
        YJSONElement document = jsonObject();
        jsonAdd(document, QStringLiteral("error"), message);
        printDocument(ctx, document);
    }
    // --quiet silences only stderr, after any JSON document has been printed.
    if (ctx.globals.quiet)
        return;
    ctx.err << "tnvctl: " << message << '\n';
    ctx.err.flush();
}

void printWarning(CommandContext &ctx, const QString &message)
{
    if (ctx.globals.quiet)
        return;
    ctx.err << "tnvctl: warning: " << message << '\n';
    ctx.err.flush();
}

// tnvctl: query a component over its pipe, inspect the database side and check
// rule files, from the command line.
//
// Exit codes:
//    0  success
//    1  a negative answer (for example a component that is not healthy)
//    2  an error: connection, protocol, database
//    3  a wait ran out of time (task insert --wait)
//   64  wrong usage

#include "cli.h"

#include "TNVLibVersion.h"
#include "YDebug.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace {

QString usageText(const QCommandLineParser &parser)
{
    QString text = QStringLiteral("Usage: tnvctl [options] <command> [<subcommand>] [arguments]\n\n"
                                  "Queries TNV components over their pipes, inspects the daemon's database\n"
                                  "and checks rule files.\n\n");
    text += parser.helpText().section(QLatin1Char('\n'), 3).section(QStringLiteral("Arguments:"), 0, 0);
    text += QStringLiteral("Commands:\n");
    for (const Command &command : allCommands())
        text += QStringLiteral("  %1\n      %2\n").arg(command.synopsis, command.summary);
    if (allCommands().empty())
        text += QStringLiteral("  (none yet)\n");
    text += QStringLiteral("\n'tnvctl <command> --help' describes a command's options.\n\n"
                           "Exit codes:\n"
                           "   0  success\n"
                           "   1  a negative answer (for example a component that is not healthy)\n"
                           "   2  an error: connection, protocol, database\n"
                           "   3  a wait ran out of time (task insert --wait)\n"
                           "  64  wrong usage\n");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tnvctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TNVLIB_VERSION_STRING));

    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandContext ctx{out, err, GlobalOptions()};
    ctx.globals.baseDir = defaultBaseDir();
    ctx.globals.dataDir = defaultDataDir();

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    addCommonOptions(parser);
    // Not addVersionOption(): its -v would clash with --verbose.
    parser.addOption({QStringLiteral("version"), QStringLiteral("Print the version and exit.")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command to run."));

    if (!parser.parse(app.arguments())) {
        printError(ctx, parser.errorText());
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << "tnvctl " << QCoreApplication::applicationVersion() << '\n';
        return ExitOk;
    }
    const QStringList rest = parser.positionalArguments();
    if (parser.isSet(QStringLiteral("help"))) {
        out << usageText(parser);
        return ExitOk;
    }
    if (rest.isEmpty()) {
        err << usageText(parser);
        return ExitUsage;
    }

    // Options given before the command apply to it as well.
    GlobalOptions &g = ctx.globals;
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("v") || name == QLatin1String("verbose"))
            ++g.verbosity;
    }
    g.quiet = parser.isSet(QStringLiteral("quiet"));
    g.json = parser.isSet(QStringLiteral("json"));
    if (parser.isSet(QStringLiteral("base-dir")))
        g.baseDir = parser.value(QStringLiteral("base-dir"));
    if (parser.isSet(QStringLiteral("data-dir")))
        g.dataDir = parser.value(QStringLiteral("data-dir"));
    YDebug::setAllDebugLevels(g.quiet ? -1 : std::min(g.verbosity, int(YDebug::MaxLevel)));

    const auto &commands = allCommands();
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command &c) { return c.name == rest.first(); });
    if (found == commands.end()) {
        printError(ctx, QStringLiteral("unknown command \"%1\"; see 'tnvctl --help'").arg(rest.first()));
        return ExitUsage;
    }
    return found->run(ctx, rest);
}

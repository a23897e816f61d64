// SPDX-License-Identifier: MIT
// tnvctl: query a component over its pipe, work with the daemon's database and
// send rule files and requests to the console, from the command line. The exit
// codes and what they mean are in exitcodes.h.

#include "cli.h"
#include "help.h"

#include "TNVLibVersion.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

const Command *findCommand(const QString &name)
{
    const auto &commands = allCommands();
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const Command &c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

/** tnvctl help [COMMAND [SUBCOMMAND]] */
int runHelp(CommandContext &ctx, const QStringList &words)
{
    if (words.isEmpty()) {
        ctx.out << mainHelp();
        return ExitOk;
    }
    const Command *command = findCommand(words.first());
    if (!command) {
        printError(ctx, QStringLiteral("unknown command \"%1\"; see 'tnvctl --help'").arg(words.first()));
        return ExitUsage;
    }
    if (words.size() == 1) {
        ctx.out << (command->isGroup() ? commandHelp(*command) : verbHelp(command->verbs.front()));
        return ExitOk;
    }
    for (const Subcommand &verb : command->verbs) {
        if (verb.name == words[1]) {
            ctx.out << verbHelp(verb);
            return ExitOk;
        }
    }
    printError(ctx, QStringLiteral("unknown %1 subcommand \"%2\"; see 'tnvctl help %1'").arg(command->name, words[1]));
    return ExitUsage;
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

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOptions(commonOptions());
    // Not addVersionOption(): its -v would clash with --verbose.
    parser.addOption({{QStringLiteral("V"), QStringLiteral("version")}, QStringLiteral("Print the version and exit.")});
    // The build makes the installed man page and completion with it.
    QCommandLineOption generate(QStringLiteral("generate"), QStringLiteral("man or bash-completion"),
                                QStringLiteral("WHAT"));
    generate.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(generate);

    const QStringList arguments = app.arguments();
    // Known before parsing, so that even a usage error comes as a JSON document.
    ctx.globals.json = arguments.contains(QStringLiteral("--json"));
    if (!parser.parse(arguments)) {
        printError(ctx, parser.errorText() + QStringLiteral("; see 'tnvctl --help'"));
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // The library is found at run time and may be a later one than the tool was built with.
        out << "tnvctl " << QCoreApplication::applicationVersion() << " (TNVLib " << TNVLibRuntimeVersion() << ")\n";
        return ExitOk;
    }
    if (parser.isSet(generate)) {
        const QString what = parser.value(generate);
        if (what != QLatin1String("man") && what != QLatin1String("bash-completion")) {
            printError(ctx, QStringLiteral("--generate takes man or bash-completion"));
            return ExitUsage;
        }
        out << (what == QLatin1String("man") ? manPage() : bashCompletion());
        return ExitOk;
    }
    const QStringList rest = parser.positionalArguments();
    if (parser.isSet(QStringLiteral("help"))) {
        out << mainHelp();
        return ExitOk;
    }
    if (rest.isEmpty()) {
        err << mainHelp();
        return ExitUsage;
    }
    readCommonOptions(ctx.globals, parser);
    if (rest.first() == QLatin1String("help"))
        return runHelp(ctx, rest.mid(1));
    const Command *command = findCommand(rest.first());
    if (!command) {
        printError(ctx, QStringLiteral("unknown command \"%1\"; see 'tnvctl --help'").arg(rest.first()));
        return ExitUsage;
    }
    return runCommand(ctx, *command, rest);
}

#include "cli.h"

#include "YDebug.h"
#include "YorvDbSQliteInfo.h"

#include <algorithm>

QString defaultBaseDir()
{
    return QStringLiteral("/usr/local/tnv");
}

QString defaultDataDir()
{
    return QStringLiteral("/usr/local/tnv/var");
}

void addCommonOptions(QCommandLineParser &parser)
{
    parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                      QStringLiteral("Log more; repeat for more detail (-vvvvv traces every step).")});
    parser.addOption({QStringLiteral("quiet"), QStringLiteral("Print no log lines and no error text.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print data as JSON.")});
    parser.addOption({QStringLiteral("base-dir"),
                      QStringLiteral("Product base directory; its etc/ holds yorv_database.ini (default %1).")
                          .arg(defaultBaseDir()),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("data-dir"),
                      QStringLiteral("Product data directory; its db/ holds tnv.db and gui.db (default %1).")
                          .arg(defaultDataDir()),
                      QStringLiteral("DIR")});
    parser.addHelpOption();
}

static int countVerbose(const QCommandLineParser &parser)
{
    int count = 0;
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("v") || name == QLatin1String("verbose"))
            ++count;
    }
    return count;
}

bool parseCommand(CommandContext &ctx, QCommandLineParser &parser, const QStringList &args,
                  const Command &command, int &exitCode)
{
    parser.setApplicationDescription(command.summary);
    addCommonOptions(parser);
    // args[0] is the command name; QCommandLineParser wants a program name there.
    QStringList withProgram = args;
    withProgram[0] = QStringLiteral("tnvctl ") + command.name;
    if (!parser.parse(withProgram)) {
        printError(ctx, parser.errorText());
        exitCode = ExitUsage;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        ctx.out << "Usage: tnvctl " << command.synopsis << "\n\n" << parser.helpText().section(QLatin1Char('\n'), 1);
        ctx.out.flush();
        exitCode = ExitOk;
        return false;
    }
    GlobalOptions &g = ctx.globals;
    g.verbosity += countVerbose(parser);
    g.quiet = g.quiet || parser.isSet(QStringLiteral("quiet"));
    g.json = g.json || parser.isSet(QStringLiteral("json"));
    if (parser.isSet(QStringLiteral("base-dir")))
        g.baseDir = parser.value(QStringLiteral("base-dir"));
    if (parser.isSet(QStringLiteral("data-dir")))
        g.dataDir = parser.value(QStringLiteral("data-dir"));
    YDebug::setAllDebugLevels(g.quiet ? -1 : std::min(g.verbosity, int(YDebug::MaxLevel)));
    YorvDbSQliteInfo::setDefaultDataDir(g.dataDir);
    return true;
}

void printError(CommandContext &ctx, const QString &message)
{
    if (ctx.globals.quiet)
        return;
    ctx.err << "tnvctl: " << message << '\n';
    ctx.err.flush();
}

void printWarning(CommandContext &ctx, const QString &message)
{
    printError(ctx, QStringLiteral("warning: ") + message);
}

#ifndef TNVCTL_CLI_H
#define TNVCTL_CLI_H

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <vector>

// Exit codes of tnvctl; --help lists them too.
enum ExitCode {
    ExitOk = 0,        // success
    ExitNegative = 1,  // a negative answer (e.g. the component is not healthy)
    ExitError = 2,     // an error: connection, protocol, database
    ExitTimedOut = 3,  // a wait ran out of time (task insert --wait)
    ExitUsage = 64     // wrong usage
};

struct GlobalOptions
{
    int verbosity = 0;
    bool quiet = false;
    bool json = false;
    QString baseDir;
    QString dataDir;
};

/** What a command sees: its output streams and the options common to all commands. */
struct CommandContext
{
    QTextStream &out;
    QTextStream &err;
    GlobalOptions globals;
};

struct Command
{
    QString name;
    QString synopsis;   // e.g. "status PIPE [--json]"
    QString summary;    // one line
    std::function<int(CommandContext &, const QStringList &args)> run;
};

/** Every command tnvctl knows, in the order --help lists them. */
const std::vector<Command> &allCommands();

/** Default directories, overridden by --base-dir and --data-dir. */
QString defaultBaseDir();
QString defaultDataDir();

/** Adds -v, --quiet, --json, --base-dir, --data-dir and --help to a command's parser. */
void addCommonOptions(QCommandLineParser &parser);

/**
 * Parses a command's arguments (args[0] is the command name). Returns false
 * when the command should end at once with exitCode: ExitUsage after an error,
 * ExitOk after --help. Applies the common options to ctx.globals, the log
 * levels and the library's default data directory.
 */
bool parseCommand(CommandContext &ctx, QCommandLineParser &parser, const QStringList &args,
                  const Command &command, int &exitCode);

/** Prints "tnvctl: <message>" on stderr unless --quiet. */
void printError(CommandContext &ctx, const QString &message);

/** Prints "tnvctl: warning: <message>" on stderr unless --quiet. */
void printWarning(CommandContext &ctx, const QString &message);

#endif

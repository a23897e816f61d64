// SPDX-License-Identifier: MIT
#ifndef TNVCTL_CLI_H
#define TNVCTL_CLI_H

#include "exitcodes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <utility>
#include <vector>

struct GlobalOptions
{
    int verbosity = 0;
    bool quiet = false;
    bool json = false;
    bool utc = false;
    /** Empty until the flags, the environment or the defaults fill them in (resolveDirectories). */
    QString baseDir;
    QString dataDir;
};

/** What a command sees: its output streams and the options common to all commands. */
struct CommandContext
{
    QTextStream &out;
    QTextStream &err;
    GlobalOptions globals;
    /** Set once a JSON document is on stdout: with --json a command prints exactly one. */
    bool documentPrinted = false;
};

/**
 * One thing tnvctl does: a verb of a command group ("insert" of "task insert"),
 * or a command of its own when the name is empty. The help, the man page and
 * the shell completion are all made from these.
 */
struct Subcommand
{
    QString name;
    QString synopsis;   // e.g. "task insert --type N [--wait SECONDS]"
    QString summary;
    QList<QCommandLineOption> options;
    std::function<int(CommandContext &, const QCommandLineParser &)> run;
    /** Positional arguments after the verb (e.g. 1 for "monitor-rules render FILE"). */
    int arguments = 0;
    /** True when more than `arguments` may follow (e.g. "directives PIPE NAME..."). */
    bool moreArguments = false;
    QStringList examples;
    /** The JSON document that --json prints on success. */
    QString json;
    /** A list that the help and the man page give after the examples, e.g. the cases a check runs. */
    QString listTitle;
    QList<QPair<QString, QString>> list;
    /** How many of the last `arguments` may be left out (e.g. 1 for "audit show [ID] [--key KEY]"). */
    int optionalArguments = 0;
};

struct Command
{
    QString name;
    QString summary;
    /** The verbs of a group; a single entry with an empty name for a command without verbs. */
    std::vector<Subcommand> verbs;

    bool isGroup() const { return !(verbs.size() == 1 && verbs.front().name.isEmpty()); }
};

/** Every command tnvctl knows, in the order the help lists them. */
const std::vector<Command> &allCommands();

/** Runs a command; args[0] is its name. */
int runCommand(CommandContext &ctx, const Command &command, const QStringList &args);

/** The base directory when neither --base-dir nor TNV_BASE_DIR gives one. */
QString defaultBaseDir();

/**
 * Fills in the directories that no flag gave: TNV_BASE_DIR, else the default
 * base; TNV_DATA_DIR, else <base>/var, so that --base-dir alone moves both.
 */
void resolveDirectories(GlobalOptions &globals);

/** -v, -q, --json, --utc, --base-dir, --data-dir and --help: the options every command takes. */
QList<QCommandLineOption> commonOptions();

/**
 * Adds the common options set on parser to globals. They may stand before the
 * command and after it, so both parses add theirs before any is applied.
 */
void readCommonOptions(GlobalOptions &globals, const QCommandLineParser &parser);

/** Applies the options to the log levels and the library's data directory, once, before a command runs. */
void applyGlobalOptions(const GlobalOptions &globals);

/**
 * Prints "tnvctl: <message>" on stderr unless --quiet; with --json also
 * {"error": message} on stdout, unless a document is out already.
 */
void printError(CommandContext &ctx, const QString &message);

/** Prints "tnvctl: warning: <message>" on stderr unless --quiet. */
void printWarning(CommandContext &ctx, const QString &message);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNVCTL_SUBCOMMANDS_H
#define TNVCTL_SUBCOMMANDS_H

#include "cli.h"
#include "jsonout.h"

#include "YException.h"

#include <QCommandLineOption>

/** A group command whose args[1] picks one of the verbs; 'tnvctl help NAME' lists them all. */
Command groupCommand(const QString &name, const QString &summary, const std::vector<Subcommand> &verbs);
/** A command without verbs. */
Command singleCommand(const QString &name, Subcommand what);

/** An option that takes a value, e.g. valueOption("type", "Task type.", "N"). */
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName);

/**
 * Reads an integer option. Returns false after printing a usage error when the
 * option is missing (required) or not a decimal integer; value keeps its
 * default when an optional option is absent.
 */
bool intOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
               bool required = false);

/** Runs action, reporting a YException (a database error, mostly) as exit 2. */
template<typename Action>
int onDatabase(CommandContext &ctx, Action action)
{
    try {
        return action();
    } catch (const YException &e) {
        printError(ctx, e.message());
        return int(ExitError);
    }
}

#endif

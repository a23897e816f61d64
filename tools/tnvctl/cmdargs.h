#ifndef TNVCTL_CMDARGS_H
#define TNVCTL_CMDARGS_H

#include "cli.h"

/**
 * A command group such as "monitor-rules render|apply|delete": addOptions adds
 * the group's options, the common ones are added and parsed as parseCommand
 * does, and run gets the parsed arguments (positional 0 is the subcommand).
 * forms are the group's synopses, one per subcommand.
 */
Command makeCommand(const QString &name, const QStringList &forms, const QString &summary,
                    void (*addOptions)(QCommandLineParser &),
                    int (*run)(CommandContext &, const QCommandLineParser &, const QStringList &forms));

/** Checks the number of positional arguments; prints the forms when it is wrong. */
bool expectArguments(CommandContext &ctx, const QCommandLineParser &parser, int count, const QStringList &forms);

/**
 * Reads an integer option into value. Returns false after printing a usage
 * error when it is missing (and required) or not a decimal integer.
 */
bool readIntOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
                   bool required);

#endif

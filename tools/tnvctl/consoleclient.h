#ifndef TNVCTL_CONSOLECLIENT_H
#define TNVCTL_CONSOLECLIENT_H

#include "cli.h"

#include "TNVWebApiClient.h"

#include <memory>

/** Adds --console URL and --key-name NAME, the options of every command that talks to the console. */
void addConsoleOptions(QCommandLineParser &parser);

/**
 * A Web API client for address (empty: the console's default loopback
 * address), with the key named by --key-name, reading <base dir>/etc and the
 * data directory. Returns null after printing the error when the key lookup
 * fails.
 */
std::unique_ptr<TNVWebApiClient> makeConsoleClient(CommandContext &ctx, const QCommandLineParser &parser,
                                                   const QString &address);

/**
 * Reads an integer option into value. Returns false after printing a usage
 * error when it is missing (and required) or not a decimal integer.
 */
bool readIntOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
                   bool required);

/** The synopsis of a command group from the forms of its subcommands. */
QString synopsis(const QStringList &forms);

/** Checks the number of positional arguments; prints the forms when it is wrong. */
bool expectArguments(CommandContext &ctx, const QCommandLineParser &parser, int count, const QStringList &forms);

#endif

#ifndef TNVCTL_CONSOLECLIENT_H
#define TNVCTL_CONSOLECLIENT_H

#include "cli.h"

#include "TNVWebApiClient.h"

#include <QCommandLineOption>
#include <QList>

#include <memory>

/** --console URL and --key-name NAME, the options of every command that talks to the console. */
QList<QCommandLineOption> consoleOptions();

/**
 * A Web API client for address (empty: the console's default loopback
 * address), with the key named by --key-name, reading <base dir>/etc and the
 * data directory. Returns null after printing the error when the key lookup
 * fails.
 */
std::unique_ptr<TNVWebApiClient> makeConsoleClient(CommandContext &ctx, const QCommandLineParser &parser,
                                                   const QString &address);

#endif

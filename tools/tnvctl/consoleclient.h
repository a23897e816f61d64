// SPDX-License-Identifier: MIT
#ifndef TNVCTL_CONSOLECLIENT_H
#define TNVCTL_CONSOLECLIENT_H

#include "cli.h"

#include "TNVWebApiClient.h"

#include <QCommandLineOption>
#include <QList>

#include <memory>

/** --key-name NAME, taken by every command that talks to the console. */
QCommandLineOption keyNameOption();
/** --console URL and --key-name NAME. */
QList<QCommandLineOption> consoleOptions();

/**
 * A Web API client for address (empty: the console's default loopback
 * address), with the key named by --key-name, reading <base dir>/etc and the
 * data directory, logging to stream. Returns null after printing the error
 * when the key cannot be looked up or is not there: an unsigned request would
 * only be refused.
 */
std::unique_ptr<TNVWebApiClient> makeConsoleClient(CommandContext &ctx, const QCommandLineParser &parser,
                                                   const QString &address, YDebug::StreamId stream);

/** address, or the console's default address when it is empty, as the client posts to it. */
QString consoleAddressOrDefault(const QString &address);

/**
 * Why the console at address (empty: the default) cannot be reached, from one
 * TCP connection to its host and port; empty when it can. A request to it
 * would fail the same way, so a command that posts many asks once first.
 */
QString whyConsoleUnreachable(const QString &address);

#endif

// SPDX-License-Identifier: MIT
#ifndef TNVCTL_COMPONENTPIPE_H
#define TNVCTL_COMPONENTPIPE_H

// What the commands that talk to a component over its pipe share: reaching
// it, reading its status strictly, and showing a status as text or JSON.

#include "cli.h"

#include "TNVDaemonStatus.h"
#include "TNVIpcProtocol.h"
#include "YJSONElement.h"
#include "YNamedPipeClient.h"

#include <QCommandLineParser>

#include <functional>

/** The help text of a command's PIPE argument. */
extern const char PipeArgument[];

/** The path a pipe argument (a path, or a name below the pipe directory) stands for. */
QString pipePathOf(const QString &pipe);

/** "STATUS_NAME (code) custom=N \"text\"", on one line whatever the text holds. */
QString statusText(const TNVDaemonStatus &status);

void appendStatusJson(YJSONElement &object, const TNVDaemonStatus &status);

/** ExitOk for a healthy status, ExitNegative otherwise. */
int exitCodeFor(const TNVDaemonStatus &status);

/**
 * The library reads a status reply leniently, as the daemon does; a tool that
 * reports health must not take a garbled reply for STATUS_OK.
 */
class StrictStatusReader
{
public:
    StrictStatusReader();
    /** Asks for the status on client; a reply without every member throws YException. */
    TNVDaemonStatus ask(YNamedPipeClient &client);

private:
    TNVIpcProtocol m_protocol;
};

/** Connects a client of our own rather than through TNVIpcProtocol::connect, so that a failure can say why. */
void connectOrThrow(YNamedPipeClient &client, int timeoutSeconds);

/**
 * Connects to pipe, runs one exchange and disconnects; false, with the error
 * printed, on any failure. A component serves one client at a time, so one
 * that is connected but silent is most likely busy with another.
 */
bool exchangeWith(CommandContext &ctx, const QString &pipe, const std::function<void(YNamedPipeClient &)> &exchange);

#endif

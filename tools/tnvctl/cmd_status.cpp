// SPDX-License-Identifier: MIT
// tnvctl status: a component's status, as the daemon's heartbeat asks for it.

#include "componentpipe.h"
#include "subcommands.h"

namespace {

// Exits with ExitError when the connection or the reply fails; exchangeWith has already printed
// why. Otherwise the exit code depends on the status alone.
int runStatus(CommandContext &ctx, const QCommandLineParser &parser)
{
    TNVDaemonStatus status;
    if (!exchangeWith(ctx, parser.positionalArguments().first(),
                      [&status](YNamedPipeClient &client) { status = StrictStatusReader().ask(client); }))
        return int(ExitError);
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        appendStatusJson(object, status);
        printDocument(ctx, object);
    } else {
        ctx.out << statusText(status) << '\n';
        ctx.out.flush();
    }
    // ExitOk for any status that tnv::isStatusOK accepts, ExitNegative for every other.
    return exitCodeFor(status);
}

} // namespace

Command statusCommand()
{
    Subcommand status;
    status.synopsis = QStringLiteral("status PIPE [--json]");
    status.summary = QStringLiteral("Ask a component for its status: exit 0 healthy, 1 not healthy, 2 unreachable. "
                                    "Healthy are STATUS_OK, STATUS_STARTING_UP and STATUS_SHUTTING_DOWN: a "
                                    "component that is starting or stopping is doing what it was asked to, as the "
                                    "daemon sees it; every other status, DAEMON_OFFLINE included, is not healthy. "
                                    "PIPE: %1").arg(QLatin1String(PipeArgument));
    status.run = runStatus;
    status.arguments = 1;
    status.examples = {QStringLiteral("tnvctl status /run/tnv/web.sock"),
                       QStringLiteral("tnvctl status web --json")};
    status.json = QStringLiteral(
        R"({"statusCode": N, "statusName": TEXT, "customStatusCode": N, "customStatusString": TEXT})");
    return singleCommand(QStringLiteral("status"), status);
}

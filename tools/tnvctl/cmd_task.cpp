#include "daemondb.h"
#include "subcommands.h"

#include "TNVTaskInserter.h"
#include "YDbConnection.h"
#include "YException.h"

namespace {

int insertTask(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    int node = -1;
    int waitSeconds = 0;
    if (!intOption(ctx, parser, QStringLiteral("type"), type, true) ||
        !intOption(ctx, parser, QStringLiteral("node"), node) ||
        !intOption(ctx, parser, QStringLiteral("wait"), waitSeconds))
        return ExitUsage;
    const bool wait = parser.isSet(QStringLiteral("wait"));

    TNVTaskInserter task(YDebug::STDERR);
    task.setTaskType(tnv::TaskType(type));
    task.setNodeId(node);
    task.setExtraData(parser.value(QStringLiteral("data")).toUtf8());
    try {
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured);
        task.insert(connection, wait, waitSeconds);
    } catch (const YException &e) {
        // A wait that failed leaves the task queued: its key is still worth knowing.
        if (task.getSequenceKey() != 0)
            printValue(ctx, QStringLiteral("sequence"), task.getSequenceKey());
        printError(ctx, e.message());
        return ExitError;
    }
    printValue(ctx, QStringLiteral("sequence"), task.getSequenceKey());
    if (task.isTimedOut()) {
        printError(ctx, QStringLiteral("the daemon did not consume the task within %1 s").arg(waitSeconds));
        return ExitTimedOut;
    }
    return ExitOk;
}

} // namespace

Command taskCommand()
{
    return groupCommand(
        QStringLiteral("task"),
        QStringLiteral("Hand a task to the daemon through TNV_TASKS and print its sequence key; --wait waits "
                       "until the daemon has consumed it (exit 3 when it does not in time; a negative wait "
                       "has no limit)."),
        {{QStringLiteral("insert"),
          QStringLiteral("task insert --type N [--node N] [--data TEXT] [--wait SECONDS]"),
          QStringLiteral("Insert a task and print its sequence key."),
          {valueOption("type", "Task type (an integer agreed with the daemon).", "N"),
           valueOption("node", "Node id of the task (default -1, no single node).", "N"),
           valueOption("data", "Extra data handed to the daemon with the task.", "TEXT"),
           valueOption("wait",
                       "Wait until the daemon has consumed the task, at most SECONDS - 1 seconds after the first look "
                       "(SECONDS looks once a second on a server; negative: no limit).",
                       "SECONDS")},
          insertTask}});
}

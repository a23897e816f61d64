#include "daemondb.h"
#include "subcommands.h"

#include "TNVTaskInserter.h"
#include "YDbConnection.h"
#include "YException.h"

namespace {

// Runs the two steps of an insert one by one, so that the sequence key can be
// shown (and the task found by whoever stands in for the daemon) before the wait.
class VisibleTaskInserter : public TNVTaskInserter
{
public:
    using TNVTaskInserter::doInsert;
    using TNVTaskInserter::doWaitForCompletion;
    using TNVTaskInserter::TNVTaskInserter;
};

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

    VisibleTaskInserter task(YDebug::STDERR);
    task.setTaskType(static_cast<tnv::TaskType>(type));
    task.setNodeId(node);
    task.setExtraData(parser.value(QStringLiteral("data")).toUtf8());
    try {
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured);
        const int sequence = task.doInsert(connection->getDatabase());
        printValue(ctx, QStringLiteral("sequence"), sequence);
        if (!wait)
            return ExitOk;
        if (sequence == 0) {
            printError(ctx, QStringLiteral("the database reported no key for the task, so its completion cannot be "
                                           "awaited; the task stays queued"));
            return ExitError;
        }
        task.doWaitForCompletion(connection->getDatabase(), waitSeconds, sequence);
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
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

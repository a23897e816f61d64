// SPDX-License-Identifier: MIT
#include "daemondb.h"
#include "databasewait.h"
#include "logcapture.h"
#include "subcommands.h"

#include "TNVTaskInserter.h"
#include "YDbConnection.h"
#include "YException.h"

#include <QFile>

namespace {

/**
 * --data TEXT, or --data-file FILE ("-": standard input) for data beyond what
 * one argument can carry. Returns ExitOk, or the exit code after printing why not.
 */
int readTaskData(CommandContext &ctx, const QCommandLineParser &parser, QByteArray &data)
{
    // Without --data-file, the --data text is used, and a missing --data gives empty data. Giving
    // both options is only caught on this path, since --data alone never looks for --data-file.
    const bool fromFile = parser.isSet(QStringLiteral("data-file"));
    if (!fromFile) {
        data = parser.value(QStringLiteral("data")).toUtf8();
        return ExitOk;
    }
    if (parser.isSet(QStringLiteral("data"))) {
        printError(ctx, QStringLiteral("give either --data or --data-file"));
        return ExitUsage;
    }
    const QString name = parser.value(QStringLiteral("data-file"));
    QFile file(name);
    // "-" opens the already open standard input through QFile instead of a file of that name.
    const bool opened = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                    : file.open(QIODevice::ReadOnly);
    if (!opened) {
        printError(ctx, QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
        return ExitError;
    }
    // The whole input is read into memory, however large.
    data = file.readAll();
    return ExitOk;
}

int insertTask(CommandContext &ctx, const QCommandLineParser &parser)
{
    // --type must be given. --node keeps -1 and --wait keeps 0 when they are absent.
    int type = 0;
    int node = -1;
    int waitSeconds = 0;
    if (!intOption(ctx, parser, QStringLiteral("type"), type, true) ||
        !intOption(ctx, parser, QStringLiteral("node"), node) ||
        !intOption(ctx, parser, QStringLiteral("wait"), waitSeconds))
        return ExitUsage;
    // Whether to wait depends on the option being present, not on its value, so "--wait 0" still
    // goes down the waiting path.
    const bool wait = parser.isSet(QStringLiteral("wait"));
    QByteArray data;
    // A non-zero result is a failure that readTaskData has already printed. The test treats ExitOk
    // as zero.
    if (const int exitCode = readTaskData(ctx, parser, data))
        return exitCode;

    // The wait says in its log when a lock held it up to its time-out.
    LogCapture log(ctx, QStringLiteral("task"), 1);
    TNVTaskInserter task(log.stream());
    task.setTaskType(static_cast<tnv::TaskType>(type));
    task.setNodeId(node);
    task.setExtraData(data);
    YJSONElement details = jsonObject();
    try {
        QString label;
        // label names the database so that onNamedDatabase can tie its messages to it.
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        // The two steps one at a time, so that the key is shown before the wait.
        const int sequence =
            onNamedDatabase(ctx, label, [&] { return task.doInsert(connection->getDatabase()); });
        // Added to details at once, so that every failure printed below still carries the key.
        jsonAdd(details, QStringLiteral("sequence"), sequence);
        // Shown before the wait, so that whoever stands in for the daemon can find the task.
        if (!ctx.globals.json) {
            ctx.out << sequence << '\n';
            ctx.out.flush();
        }
        // A sequence of 0 is only an error when waiting; without --wait it is printed and the
        // command exits with ExitOk.
        if (wait && sequence == 0) {
            printFailure(ctx, QStringLiteral("the database reported no key for the task, so its completion cannot be "
                                             "awaited; the task stays queued"),
                         details);
            return ExitError;
        }
        if (wait)
            task.doWaitForCompletion(connection->getDatabase(), waitSeconds, sequence);
    } catch (const YException &e) {
        // details may already hold the sequence, so a failure after the insert still reports the
        // key of the queued task.
        printFailure(ctx, e.message(), details);
        return ExitError;
    }
    if (wait && task.isTimedOut()) {
        // The first look comes right after the insert, the last SECONDS - 1 seconds later.
        const QString when = waitSeconds == 0 ? QStringLiteral("(a wait of 0 does not look)")
            : waitSeconds == 1              ? QStringLiteral("when looked at right after the insert")
                                            : QStringLiteral("within %1 s of the insert").arg(waitSeconds - 1);
        // The first line the capture holds at level 1, if there is one, is appended in parentheses
        // to explain the time-out.
        const QString lock = log.firstAt(1);
        printFailure(ctx, QStringLiteral("the daemon had not consumed the task %1 (--wait %2); the task stays queued%3")
                              .arg(when)
                              .arg(waitSeconds)
                              .arg(lock.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lock)),
                     details);
        return ExitTimedOut;
    }
    // "consumed" is only added when the wait finished without a time-out.
    if (wait)
        jsonAdd(details, QStringLiteral("consumed"), true);
    // In text mode the sequence was already printed above, so nothing more is written on success.
    if (ctx.globals.json)
        printDocument(ctx, details);
    return ExitOk;
}

} // namespace

// Defined in cmd_task_list.cpp; it becomes the group's second verb.
Subcommand taskListVerb();

// A group with the verbs insert and list; only insert writes to TNV_TASKS.
Command taskCommand()
{
    return groupCommand(
        QStringLiteral("task"),
        QStringLiteral("Hand a task to the daemon through TNV_TASKS and print its sequence key, or list the "
                       "tasks queued."),
          {{QStringLiteral("insert"),
          QStringLiteral("task insert --type N [--node N] [--data TEXT | --data-file FILE] [--wait SECONDS]"),
          QStringLiteral("Insert a task and print its sequence key. --wait waits until the daemon has consumed "
                         "(deleted) the task, looking at once and for SECONDS - 1 seconds after; exit 3 when it has "
                         "not by then, the task staying queued (a negative wait has no limit)."),
          {valueOption("type", "Task type (an integer agreed with the daemon).", "N"),
           valueOption("node", "Node id of the task (default -1, no single node).", "N"),
           valueOption("data", "Extra data handed to the daemon with the task.", "TEXT"),
           valueOption("data-file", "Read the extra data from FILE (- for standard input), of any size.", "FILE"),
           valueOption("wait",
                       "Wait until the daemon has consumed the task, at most SECONDS - 1 seconds after the first look "
                       "(SECONDS looks once a second on a server; negative: no limit).",
                       "SECONDS")},
          insertTask,
          0,
          false,
          {QStringLiteral("tnvctl task insert --type 7 --data \"rebuild\" --wait 10"),
           QStringLiteral("tnvctl task insert --type 7 --data-file - < payload.json")},
          QStringLiteral(R"({"sequence": N} and with --wait also "consumed": true; a time-out (exit 3) gives )"
                         R"({"error": TEXT, "sequence": N})")},
         taskListVerb()});
}

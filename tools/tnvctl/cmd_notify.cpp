#include "daemondb.h"
#include "subcommands.h"

#include "YException.h"
#include "YNotificationEntry.h"

namespace {

// Every subcommand reports a database failure the same way.
template<typename Action>
int onDatabase(CommandContext &ctx, Action action)
{
    try {
        return action();
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
}

int postNotification(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    int severity = 0;
    int node = -1;
    if (!intOption(ctx, parser, QStringLiteral("type"), type, true) ||
        !intOption(ctx, parser, QStringLiteral("severity"), severity) ||
        !intOption(ctx, parser, QStringLiteral("node"), node))
        return ExitUsage;
    YNotificationEntry entry(node, YDebug::STDERR);
    entry.setType(type);
    entry.setSeverity(severity);
    entry.setExtraData(parser.value(QStringLiteral("extra")).toUtf8());
    return onDatabase(ctx, [&] {
        const bool isNew = entry.update(ctx.globals.baseDir, ctx.globals.dataDir) ==
                           YNotificationEntry::UPDATE_RC_NEW_ENTRY;
        if (ctx.globals.json) {
            printRecord(ctx, {{QStringLiteral("newEntry"), isNew}});
        } else {
            ctx.out << (isNew ? "new entry" : "repeat counted") << '\n';
            ctx.out.flush();
        }
        return int(ExitOk);
    });
}

int showNotification(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    if (!intOption(ctx, parser, QStringLiteral("type"), type, true))
        return ExitUsage;
    return onDatabase(ctx, [&] {
        const YNotificationEntry entry =
            YNotificationEntry::loadByType(openDaemonDatabase(ctx, DaemonDatabase::LocalFile), type);
        if (!entry.isOk()) {
            printError(ctx, QStringLiteral("no notification of type %1").arg(type));
            return int(ExitNegative);
        }
        printRecord(ctx, {{QStringLiteral("id"), entry.getMsgId()},
                          {QStringLiteral("type"), entry.getType()},
                          {QStringLiteral("severity"), entry.getSeverity()},
                          {QStringLiteral("creationTime"), entry.getCreationTime()},
                          {QStringLiteral("repeats"), entry.getRepeats()},
                          {QStringLiteral("showAt"), entry.getShowAt()},
                          {QStringLiteral("notified"), entry.getNotified()},
                          {QStringLiteral("extraData"), QString::fromUtf8(entry.ExtraData())},
                          {QStringLiteral("nodeId"), entry.getNodeId()}});
        return int(ExitOk);
    });
}

int deleteNotifications(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    int node = 0;
    const bool all = parser.isSet(QStringLiteral("all"));
    if (all == parser.isSet(QStringLiteral("type"))) {
        printError(ctx, QStringLiteral("give either --type N or --all"));
        return ExitUsage;
    }
    if ((!all && !intOption(ctx, parser, QStringLiteral("type"), type, true)) ||
        !intOption(ctx, parser, QStringLiteral("node"), node, true))
        return ExitUsage;
    return onDatabase(ctx, [&] {
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::LocalFile);
        if (all)
            YNotificationEntry::deleteAllByNodeId(connection, node, YDebug::STDERR);
        else
            YNotificationEntry(node, YDebug::STDERR).deleteByType(connection, type, node);
        return int(ExitOk);
    });
}

} // namespace

Command notifyCommand()
{
    return groupCommand(
        QStringLiteral("notify"),
        QStringLiteral("Post, show and delete message-center notifications in the local daemon database "
                       "<data dir>/db/tnv.db (one row per type; posting a stored type counts a repeat)."),
        {{QStringLiteral("post"), QStringLiteral("notify post --type N [--severity N] [--node N] [--extra TEXT]"),
          QStringLiteral("Post a notification; print whether a new row was made or a repeat counted."),
          {valueOption("type", "Notification type.", "N"),
           valueOption("severity", "Severity (default 0).", "N"),
           valueOption("node", "Node id (default -1, no single node).", "N"),
           valueOption("extra", "Extra data.", "TEXT")},
          postNotification},
         {QStringLiteral("show"), QStringLiteral("notify show --type N [--json]"),
          QStringLiteral("Show the stored notification of a type; exit 1 when there is none."),
          {valueOption("type", "Notification type.", "N")},
          showNotification},
         {QStringLiteral("delete"), QStringLiteral("notify delete (--type N | --all) --node N"),
          QStringLiteral("Delete a type's notifications of a node and those of no single node, or with --all "
                         "every notification of the node."),
          {valueOption("type", "Notification type.", "N"),
           QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every type of the node.")),
           valueOption("node", "Node id.", "N")},
          deleteNotifications}});
}

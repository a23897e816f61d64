// SPDX-License-Identifier: MIT
#include "daemondb.h"
#include "subcommands.h"
#include "timeformat.h"

#include "YException.h"
#include "YDbConnection.h"
#include "YNotificationEntry.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// Posts one notification through YNotificationEntry::update, which writes under the global base
// and data directories. --type is required, while --severity and --node keep 0 and -1 when absent.
// The result tells whether a new row was made or an existing row of the type had its repeat
// counted.
int postNotification(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    int severity = 0;
    // -1 is the "no single node" value named in the --node help.
    int node = -1;
    if (!intOption(ctx, parser, QStringLiteral("type"), type, true) ||
        !intOption(ctx, parser, QStringLiteral("severity"), severity) ||
        !intOption(ctx, parser, QStringLiteral("node"), node))
        return ExitUsage;
    // YDebug::STDERR is passed to the entry as its second constructor argument.
    YNotificationEntry entry(node, YDebug::STDERR);
    entry.setType(type);
    entry.setSeverity(severity);
    // The extra text is stored as UTF-8 bytes, and show turns it back with QString::fromUtf8.
    entry.setExtraData(parser.value(QStringLiteral("extra")).toUtf8());
    // onDatabase runs the lambda and returns its int as the exit code.
    return onDatabase(ctx, [&] {
        // Only UPDATE_RC_NEW_ENTRY counts as new, and any other return code is reported as a
        // counted repeat.
        const bool isNew = entry.update(ctx.globals.baseDir, ctx.globals.dataDir) ==
                           YNotificationEntry::UPDATE_RC_NEW_ENTRY;
        if (ctx.globals.json) {
            printRecord(ctx, {{QStringLiteral("newEntry"), isNew}});
        } else {
            ctx.out << (isNew ? "new entry" : "repeat counted") << '\n';
            ctx.out.flush();
        }
        // The int cast gives the lambda one deduced return type, matching the other handlers
        // passed to onDatabase.
        return int(ExitOk);
    });
}

// Builds the ordered name/value pairs of one entry, used both for the JSON objects and for the
// text records, so the two outputs list the same fields in the same order. The creation and show
// times are stored as seconds and go through isoTimeOfSeconds, which also takes the global
// options.
QList<QPair<QString, QVariant>> notificationFields(const GlobalOptions &globals, const YNotificationEntry &entry)
{
    const auto isoTime = [&globals](qint64 seconds) { return isoTimeOfSeconds(globals, seconds); };
    return {{QStringLiteral("id"), entry.getMsgId()},
            {QStringLiteral("type"), entry.getType()},
            {QStringLiteral("severity"), entry.getSeverity()},
            {QStringLiteral("creationTime"), isoTime(entry.getCreationTime())},
            {QStringLiteral("repeats"), entry.getRepeats()},
            {QStringLiteral("showAt"), isoTime(entry.getShowAt())},
            {QStringLiteral("notified"), entry.getNotified()},
            {QStringLiteral("extraData"), QString::fromUtf8(entry.ExtraData())},
            {QStringLiteral("nodeId"), entry.getNodeId()}};
}

/** The types stored, one row each, in ascending order. */
QList<int> storedTypes(const YDbConnectionPtr &connection)
{
    // DISTINCT with ORDER BY gives each stored type once, lowest first, so listing every type
    // takes one query and then one load per type.
    QSqlQuery query(connection->getDatabase());
    // A failing query throws a YException carrying the driver's error text.
    if (!query.exec(QStringLiteral("SELECT DISTINCT TYPE FROM TNV_NOTIFICATIONS ORDER BY TYPE")))
        throw YException(QStringLiteral("Cannot list the notifications: %1").arg(query.lastError().text()));
    QList<int> types;
    while (query.next())
        types << query.value(0).toInt();
    return types;
}

// Shows the entry of one type (--type) or of every stored type. Types come from storedTypes unless
// --type names one, and each is loaded with loadByType. Loads that are not isOk are dropped
// silently when listing, but with --type an empty result is reported and gives ExitNegative.
int showNotification(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    const bool oneType = parser.isSet(QStringLiteral("type"));
    // --type is parsed only when given, so a plain "notify show" never fails on it.
    if (oneType && !intOption(ctx, parser, QStringLiteral("type"), type, true))
        return ExitUsage;
    return onDatabase(ctx, [&] {
        // Uses the LocalFile daemon database, the local tnv.db named in the group help.
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::LocalFile);
        const QList<int> types = oneType ? QList<int>{type} : storedTypes(connection);
        QList<YNotificationEntry> entries;
        for (const int stored : types) {
            const YNotificationEntry entry = YNotificationEntry::loadByType(connection, stored);
            if (entry.isOk())
                entries << entry;
        }
        // Without --type an empty table is not an error: the JSON array is empty and text prints
        // nothing.
        if (oneType && entries.isEmpty()) {
            printError(ctx, QStringLiteral("no notification of type %1").arg(type));
            return int(ExitNegative);
        }
        if (ctx.globals.json) {
            // Builds {"notifications": [ {...}, ... ]}, one object per loaded entry in ascending
            // type order.
            YJSONElement list = jsonArray(QStringLiteral("notifications"));
            for (const YNotificationEntry &entry : entries) {
                YJSONElement object = jsonObject();
                for (const auto &field : notificationFields(ctx.globals, entry))
                    jsonAdd(object, field.first, field.second);
                list.arrayAppend(object);
            }
            YJSONElement document = jsonObject();
            document.append(list);
            printDocument(ctx, document);
        } else {
            // A blank line goes between records, not before the first or after the last.
            for (int i = 0; i < entries.size(); ++i) {
                if (i > 0)
                    ctx.out << '\n';
                printRecord(ctx, notificationFields(ctx.globals, entries[i]));
            }
        }
        return int(ExitOk);
    });
}

// Deletes notifications of one node, either of one type or, with --all, of every type. Exactly one
// of --type and --all must be given, and --node is required. The count reported is the drop in
// TNV_NOTIFICATIONS rows around the delete call.
int deleteNotifications(CommandContext &ctx, const QCommandLineParser &parser)
{
    int type = 0;
    int node = 0;
    const bool all = parser.isSet(QStringLiteral("all"));
    // Equal flags mean both or neither were given, and both cases are refused with the same
    // message.
    if (all == parser.isSet(QStringLiteral("type"))) {
        printError(ctx, QStringLiteral("give either --type N or --all"));
        return ExitUsage;
    }
    // --type is parsed only without --all, and --node is required in both modes.
    if ((!all && !intOption(ctx, parser, QStringLiteral("type"), type, true)) ||
        !intOption(ctx, parser, QStringLiteral("node"), node, true))
        return ExitUsage;
    return onDatabase(ctx, [&] {
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::LocalFile);
        const QString table = QStringLiteral("TNV_NOTIFICATIONS");
        const qint64 before = countRows(connection, table);
        // --all removes every row of the node in one call, and otherwise the type is removed
        // through an entry built for the node.
        if (all)
            YNotificationEntry::deleteAllByNodeId(connection, node, YDebug::STDERR);
        else
            YNotificationEntry(node, YDebug::STDERR).deleteByType(connection, type, node);
        // Every row the delete removed is in the count, whichever node it belonged to, e.g. 5
        // before and 2 after print "deleted 3 notifications".
        const qint64 deleted = before - countRows(connection, table);
        if (ctx.globals.json)
            printRecord(ctx, {{QStringLiteral("deleted"), deleted}});
        else
            ctx.out << "deleted " << deleted << (deleted == 1 ? " notification\n" : " notifications\n");
        ctx.out.flush();
        return int(ExitOk);
    });
}

} // namespace

// Builds the notify group of post, show and delete; none of them takes a positional argument,
// hence the 0 in each entry.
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
          postNotification,
          0,
          false,
          {QStringLiteral("tnvctl notify post --type 12 --severity 2 --node 1 --extra \"disk almost full\"")},
          QStringLiteral(R"({"newEntry": true|false})")},
         {QStringLiteral("show"), QStringLiteral("notify show [--type N] [--json]"),
          QStringLiteral("Show every stored notification, or the one of a type (exit 1 when there is none); "
                         "times in ISO 8601."),
          {valueOption("type", "Only this notification type.", "N")},
          showNotification,
          0,
          false,
          {QStringLiteral("tnvctl notify show"), QStringLiteral("tnvctl notify show --type 12 --json")},
          QStringLiteral(R"({"notifications": [{"id": N, "type": N, "severity": N, "creationTime": ISO8601, )"
                         R"("repeats": N, "showAt": ISO8601, "notified": N, "extraData": TEXT, "nodeId": N}, ...]})")},
         {QStringLiteral("delete"), QStringLiteral("notify delete (--type N | --all) --node N"),
          QStringLiteral("Delete a type's notifications of a node and those of no single node, or with --all "
                         "every notification of the node; print how many went."),
          {valueOption("type", "Notification type.", "N"),
           QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every type of the node.")),
           valueOption("node", "Node id.", "N")},
          deleteNotifications,
          0,
          false,
          {QStringLiteral("tnvctl notify delete --type 12 --node 1"), QStringLiteral("tnvctl notify delete --all --node 1")},
          QStringLiteral(R"({"deleted": N})")}});
}

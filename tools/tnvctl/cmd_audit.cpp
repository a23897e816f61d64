// SPDX-License-Identifier: MIT
#include "daemondb.h"
#include "databasewait.h"
#include "logcapture.h"
#include "queryrows.h"
#include "subcommands.h"

#include "TNVAuditItem.h"
#include "TNVAuditWriter.h"
#include "YException.h"

namespace {

// Builds one audit entry from the options, stores it in the configured daemon database and prints
// the id that storing gave it. Any YException, from opening the database or from saving, ends the
// command with ExitError and its message, and nothing is printed on stdout.
int addEntry(CommandContext &ctx, const QCommandLineParser &parser)
{
    TNVAuditItem item(YDebug::STDERR);
    // The item's own interface and type values are read first and handed to intOption as the
    // variables to fill; the help text gives them as 0 and -1.
    int requestInterface = item.getRequestInterface();
    int auditType = item.getAuditType();
    // A value that intOption does not accept for either option ends the command with ExitUsage
    // before any database is opened.
    if (!intOption(ctx, parser, QStringLiteral("interface"), requestInterface) ||
        !intOption(ctx, parser, QStringLiteral("type"), auditType))
        return ExitUsage;
    item.setRequestInterface(requestInterface);
    item.setAuditType(auditType);
    item.setUsername(parser.value(QStringLiteral("user")));
    item.setRemoteAddress(parser.value(QStringLiteral("remote-addr")));
    item.setBaseURL(parser.value(QStringLiteral("base-url")));
    item.setKey(parser.value(QStringLiteral("key")));
    item.setExtraData(parser.value(QStringLiteral("extra")));
    try {
        QString label;
        // The label names the database that was opened, and onNamedDatabase receives it with each
        // call made on that connection.
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        // The connection stays in this try block because only the save needs it; the audit id is
        // read from the item after the save.
        onNamedDatabase(ctx, label, [&] { item.save(connection); });
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    // This is the {"auditId": N} record that the help of the add verb shows.
    printValue(ctx, QStringLiteral("auditId"), item.getAuditId());
    return ExitOk;
}

// Writes one progress row for an audit entry. It refuses, unless --force is given, when TNV_AUDIT
// has no entry with that id, and it reads any failure from the writer's captured log rather than
// from a return value or an exception.
int addProgress(CommandContext &ctx, const QCommandLineParser &parser)
{
    // The writer reads the product's ini file even with a connection set.
    TNVAuditWriterIniData node;
    // The writer is given the same base and data directories as the rest of the command.
    node.baseDir = ctx.globals.baseDir;
    node.dataDir = ctx.globals.dataDir;
    // The true passed to intOption for audit-id and progress matches the help text, which lists
    // both without brackets, unlike node-id.
    int auditId = 0;
    int progress = -1;
    if (!intOption(ctx, parser, QStringLiteral("audit-id"), auditId, true) ||
        !intOption(ctx, parser, QStringLiteral("progress"), progress, true) ||
        !intOption(ctx, parser, QStringLiteral("node-id"), node.nodeId))
        return ExitUsage;
    node.nodeIp = parser.value(QStringLiteral("node-ip"));
    TNVAuditProgress report(auditId, 0, QString(), static_cast<TNVAuditProgress::PROGRESS>(progress));
    report.setExtraData(parser.value(QStringLiteral("extra")));

    // The connection and label are declared before the try block because the write below, outside
    // it, uses them.
    YDbConnectionPtr connection;
    QString label;
    try {
        connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        // The writer would add a row for any id; a row of no entry is one nobody ever sees.
        const bool entryExists = onNamedDatabase(ctx, label, [&] {
            return hasRowWhere(connection, QStringLiteral("TNV_AUDIT"), QStringLiteral("AUDIT_ID"), auditId);
        });
        // With --force the check is only informative, and the write goes ahead for an id that has
        // no entry.
        if (!entryExists && !parser.isSet(QStringLiteral("force"))) {
            printError(ctx, QStringLiteral("%1: no audit entry %2; nothing was written (--force writes the row "
                                           "anyway)")
                                .arg(label)
                                .arg(auditId));
            // ExitError is the exit 2 that the help of the progress verb promises when there is no
            // such entry.
            return ExitError;
        }
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    // The writer reports a failed row only through its log.
    QString failure;
    {
        // The capture must outlive the writer, which holds its stream; both end at the closing
        // brace after the failure text is taken.
        LogCapture log(ctx, QStringLiteral("audit"), 0);
        TNVAuditWriter writer(log.stream(), node);
        // The writer is given the connection that was just checked, so the row goes to the same
        // database whose TNV_AUDIT had the entry.
        writer.setDbConnection(connection);
        {
            // The notice is scoped to the write alone, so it covers the slow part and not the
            // reading of the log.
            const SlowDatabaseNotice notice(ctx, label);
            writer.write(report);
        }
        // The first captured line at level 0 is taken as the failure; an empty text means the
        // writer logged none and the row counts as written.
        failure = log.firstAt(0);
    }
    if (!failure.isEmpty()) {
        printError(ctx, QStringLiteral("%1: the progress row was not written: %2").arg(label, failure));
        return ExitError;
    }
    // Plain output is silent on success; only --json prints the auditId and progress record.
    if (ctx.globals.json)
        printRecord(ctx, {{QStringLiteral("auditId"), auditId}, {QStringLiteral("progress"), progress}});
    return ExitOk;
}

} // namespace

// Defined in cmd_audit_show.cpp; it supplies the third verb of the group below.
Subcommand auditShowVerb();

// Each verb's braces list its name, usage line, description, options, handler, a count, a flag,
// examples and the JSON shape its --json output takes.
Command auditCommand()
{
    return groupCommand(
        QStringLiteral("audit"),
        QStringLiteral("Add an entry to the audit trail (TNV_AUDIT), printing its audit id, add a progress row "
                       "(TNV_AUDIT_PROGRESS) of an entry, or show an entry with its progress rows."),
        {{QStringLiteral("add"),
          QStringLiteral("audit add [--user NAME] [--interface N] [--remote-addr ADDR] [--type N] [--base-url URL] "
                         "[--key KEY] [--extra TEXT]"),
          QStringLiteral("Store an audit entry created now and print its audit id."),
          {valueOption("user", "User who acted.", "NAME"),
           valueOption("interface", "Request interface code (default 0).", "N"),
           valueOption("remote-addr", "Address the request came from.", "ADDR"),
           valueOption("type", "Audit type code (default -1).", "N"),
           valueOption("base-url", "Base URL of the application acted on.", "URL"),
           valueOption("key", "Key that, with the creation time, identifies the entry.", "KEY"),
           valueOption("extra", "Extra data.", "TEXT")},
          addEntry,
          0,
          false,
          {QStringLiteral("tnvctl audit add --user admin --key deploy-1 --type 4 --base-url /shop")},
          QStringLiteral(R"({"auditId": N})")},
         {QStringLiteral("progress"),
          QStringLiteral("audit progress --audit-id N --progress N [--node-id N] [--node-ip ADDR] [--extra TEXT] "
                         "[--force]"),
          QStringLiteral("Write a progress row of an audit entry for a node; exit 2, writing nothing, when there is "
                         "no such entry (unless --force)."),
          {valueOption("audit-id", "Audit id of the entry.", "N"),
           valueOption("progress", "Progress code.", "N"),
           valueOption("node-id", "Id of the reporting node (default -1).", "N"),
           valueOption("node-ip", "Address of the reporting node.", "ADDR"),
           valueOption("extra", "Extra data.", "TEXT"),
           QCommandLineOption(QStringLiteral("force"),
                              QStringLiteral("Write the row even when TNV_AUDIT has no entry of that id."))},
          addProgress,
          0,
          false,
          {QStringLiteral("tnvctl audit progress --audit-id 1 --progress 2 --node-id 1 --node-ip 192.0.2.1")},
          QStringLiteral(R"({"auditId": N, "progress": N})")},
         auditShowVerb()});
}

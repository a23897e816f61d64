// SPDX-License-Identifier: MIT
// tnvctl monitor-rules: render a monitor rule file, post it to the console, or
// delete an application's monitor rules from the daemon database.

#include "consoleclient.h"
#include "daemondb.h"
#include "databasewait.h"
#include "ruleverbs.h"
#include "subcommands.h"

#include "AppRule.h"
#include "YDbConnection.h"
#include "YException.h"

namespace {

// Deletes the monitor rules of the application given by --app and reports how many went. The
// number comes from counting the TNV_MONITOR_RULES rows before and after AppRule::deleteByAppId,
// so rows the delete removes from other tables are not counted. A YException from opening the
// database or from the work inside it is printed and gives ExitError.
int deleteMonitorRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    // --app is passed as required (the trailing true), and there is no default application to fall
    // back on.
    int appId = 0;
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    qint64 deleted = 0;
    try {
        QString label;
        // The Configured daemon database is opened, and its label is filled in for
        // onNamedDatabase; the lambda's result becomes the deleted count.
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        deleted = onNamedDatabase(ctx, label, [&] {
            const QString table = QStringLiteral("TNV_MONITOR_RULES");
            // Both counts are taken on the same connection as the delete, so the difference is
            // what this call removed, e.g. 12 rows before and 9 after report 3.
            const qint64 before = countRows(connection, table);
            AppRule::deleteByAppId(appId, connection);
            return before - countRows(connection, table);
        });
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    // JSON gives a one-field record; text says "rule" only for exactly one deletion, so 0 and 2
    // both read "rules".
    if (ctx.globals.json)
        printRecord(ctx, {{QStringLiteral("deleted"), deleted}});
    else
        ctx.out << "deleted " << deleted << (deleted == 1 ? " monitor rule" : " monitor rules")
                << " of application " << appId << " (with their triggers, conditions and actions)\n";
    // Flushes so the line is out before the exit code is returned.
    ctx.out.flush();
    return ExitOk;
}

} // namespace

// Builds the monitor-rules group of three verbs. Each entry gives the verb name, usage, help text,
// options, handler, the count 1 or 0 matching whether the usage takes FILE, an example list and
// the JSON shape printed in help. Render and apply share their parsing and output with the other
// rule groups through ruleverbs.h, and only delete is local.
Command monitorRulesCommand()
{
    return groupCommand(
        QStringLiteral("monitor-rules"),
        QStringLiteral("Render a monitor rule file as the console's form bodies, post it to the console, or "
                       "delete an application's rules from the daemon database."),
        {{QStringLiteral("render"), QStringLiteral("monitor-rules render FILE --app ID [--lenient]"),
          QStringLiteral("Print each rule's body, one per line, in file order; exit 2 for a file that cannot be "
                         "read, is not well-formed, holds no rule or has a rule without a name (FILE:LINE:COLUMN); "
                         "a warning for an element the format does not document, since its name is sent as a "
                         "property name. FILE - reads standard input."),
          {appOption("Application the rules belong to."), lenientOption()},
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              // Monitor selects the monitor-rule parsing path inside the shared render code.
              return renderRules(ctx, parser, RuleKind::Monitor);
          },
          1,
          false,
          {QStringLiteral("tnvctl monitor-rules render examples/rules/monitor_rules.xml --app 7")},
          QLatin1String(RenderRulesJson)},
         {QStringLiteral("apply"), QStringLiteral("monitor-rules apply FILE --app ID [--notify-change] [--lenient] "
                                                  "[--console URL] [--key-name NAME]"),
          QStringLiteral("Check the file as render does, post each rule to the console and print how many it "
                         "accepted; a file that does not read whole or fails the check posts nothing, and any "
                         "rule refused gives exit 2. FILE - reads standard input."),
          QList<QCommandLineOption>{appOption("Application the rules belong to."), notifyChangeOption(),
                                    lenientOption()} +
              consoleOptions(),
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              // The same shared apply is used by pagecache-rules, and the kind decides which
              // console call posts the rules.
              return applyRules(ctx, parser, RuleKind::Monitor);
          },
          1,
          false,
          {QStringLiteral("tnvctl monitor-rules apply rules.xml --app 7 --notify-change")},
          QLatin1String(ApplyRulesJson)},
         {QStringLiteral("delete"), QStringLiteral("monitor-rules delete --app ID"),
          QStringLiteral("Delete the application's rules, triggers, conditions and actions from the daemon "
                         "database; print how many rules went."),
          {appOption("Application whose rules go.")},
          deleteMonitorRules,
          0,
          false,
          {QStringLiteral("tnvctl monitor-rules delete --app 7")},
          QStringLiteral(R"({"deleted": N})")}});
}

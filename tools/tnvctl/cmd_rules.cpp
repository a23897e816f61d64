// Rule files: render what the library would send for them, post them to the
// console, and delete an application's monitor rules from the daemon database.

#include "consoleclient.h"
#include "daemondb.h"
#include "subcommands.h"

#include "AppRule.h"
#include "TNVWebApiClient.h"
#include "YDMonitorRuleXmlContentHandler.h"
#include "YException.h"
#include "YJSONRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QCommandLineOption appOption(const char *description)
{
    return valueOption("app", description, "ID");
}

QCommandLineOption notifyChangeOption()
{
    return QCommandLineOption(QStringLiteral("notify-change"),
                              QStringLiteral("Ask the console to tell its nodes about the change."));
}

/**
 * Reads --app into appId (required, or keeping its default) and opens the FILE
 * argument. Returns ExitOk, or the exit code after printing what is wrong.
 */
int ruleArguments(CommandContext &ctx, const QCommandLineParser &parser, bool appRequired, int &appId, QFile &file)
{
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, appRequired))
        return ExitUsage;
    file.setFileName(parser.positionalArguments().value(0));
    if (file.open(QIODevice::ReadOnly))
        return ExitOk;
    printError(ctx, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    return ExitError;
}

/** Bodies one per line, or with --json one array of items. */
void printBodies(CommandContext &ctx, const QList<QByteArray> &bodies, const QJsonArray &items)
{
    if (ctx.globals.json) {
        ctx.out << QJsonDocument(items).toJson(QJsonDocument::Compact) << '\n';
    } else {
        for (const QByteArray &body : bodies)
            ctx.out << body << '\n';
    }
    ctx.out.flush();
}

int renderMonitorRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    QFile file;
    if (const int exitCode = ruleArguments(ctx, parser, true, appId, file))
        return exitCode;
    YDMonitorRuleXmlContentHandler handler(appId);
    const bool complete = handler.parse(file);
    QList<QByteArray> bodies;
    QJsonArray items;
    for (const auto &rule : handler.getRules()) {
        bodies << rule.second;
        items.append(QJsonObject{{QStringLiteral("name"), rule.first},
                                 {QStringLiteral("body"), QString::fromLatin1(rule.second)}});
    }
    printBodies(ctx, bodies, items);
    if (complete)
        return ExitOk;
    printError(ctx, QStringLiteral("%1: %2 (the rules before the error are shown)")
                        .arg(file.fileName(), handler.errorString()));
    return ExitError;
}

int applyMonitorRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    const unsigned int posted = client->applyMonitorRule(parser.positionalArguments().value(0), appId,
                                                         parser.isSet(QStringLiteral("notify-change")));
    printValue(ctx, QStringLiteral("posted"), posted);
    return ExitOk;
}

int deleteMonitorRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    try {
        AppRule::deleteByAppId(appId, openDaemonDatabase(ctx, DaemonDatabase::Configured));
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    if (!ctx.globals.json)
        ctx.out << "Deleted the monitor rules of application " << appId << '\n';
    ctx.out.flush();
    return ExitOk;
}

int renderJsonRule(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    QFile file;
    if (const int exitCode = ruleArguments(ctx, parser, true, appId, file))
        return exitCode;
    const YJSONRoot root(file.readAll());
    if (!root.isOk()) {
        printError(ctx, QStringLiteral("%1: %2").arg(file.fileName(), root.errorString()));
        return ExitError;
    }
    const AppRule rule(root.toElement());
    const QByteArray body = rule.toPostData(appId);
    if (ctx.globals.json)
        printRecord(ctx, {{QStringLiteral("name"), rule.getName()},
                          {QStringLiteral("body"), QString::fromLatin1(body)}});
    else
        printBodies(ctx, {body}, {});
    return ExitOk;
}

int renderPageCacheRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = -1;
    QFile file;
    if (const int exitCode = ruleArguments(ctx, parser, false, appId, file))
        return exitCode;
    QList<QByteArray> bodies;
    QJsonArray items;
    for (const YWebApi::formFields &fields : TNVWebApiClient::readPageCacheRules(file.fileName(), appId)) {
        bodies << YWebApi::encodeFormFields(fields);
        items.append(QString::fromLatin1(bodies.last()));
    }
    printBodies(ctx, bodies, items);
    return ExitOk;
}

int applyPageCacheRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    // The library posts nothing for a file it cannot read, and says nothing either.
    int appId = -1;
    QFile file;
    if (const int exitCode = ruleArguments(ctx, parser, false, appId, file))
        return exitCode;
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    const unsigned int posted =
        client->applyPageCacheRule(file.fileName(), appId, parser.isSet(QStringLiteral("notify-change")));
    printValue(ctx, QStringLiteral("posted"), posted);
    return ExitOk;
}

} // namespace

Command monitorRulesCommand()
{
    return groupCommand(
        QStringLiteral("monitor-rules"),
        QStringLiteral("Render a monitor rule file as the console's form bodies, post it to the console, or "
                       "delete an application's rules from the daemon database."),
        {{QStringLiteral("render"), QStringLiteral("monitor-rules render FILE --app ID"),
          QStringLiteral("Print each rule's body, one per line, in file order."),
          {appOption("Application the rules belong to.")}, renderMonitorRules, 1},
         {QStringLiteral("apply"), QStringLiteral("monitor-rules apply FILE --app ID [--notify-change]"),
          QStringLiteral("Post each rule to the console and print the number of rules posted."),
          QList<QCommandLineOption>{appOption("Application the rules belong to."), notifyChangeOption()} +
              consoleOptions(),
          applyMonitorRules, 1},
         {QStringLiteral("delete"), QStringLiteral("monitor-rules delete --app ID"),
          QStringLiteral("Delete the application's rules, triggers, conditions and actions from the daemon database."),
          {appOption("Application whose rules go.")}, deleteMonitorRules}});
}

Command ruleJsonCommand()
{
    return groupCommand(QStringLiteral("rule-json"),
                        QStringLiteral("Render a rule described in JSON as the console's form body."),
                        {{QStringLiteral("render"), QStringLiteral("rule-json render FILE --app ID"),
                          QStringLiteral("Print the body on one line."),
                          {appOption("Application the rule belongs to.")}, renderJsonRule, 1}});
}

Command pageCacheRulesCommand()
{
    return groupCommand(
        QStringLiteral("pagecache-rules"),
        QStringLiteral("Render a page-cache rule file as form bodies, or post it to the console."),
        {{QStringLiteral("render"), QStringLiteral("pagecache-rules render FILE [--app ID]"),
          QStringLiteral("Print each rule's form fields, encoded, one rule per line."),
          {appOption("Application the rules belong to (default -1: none).")}, renderPageCacheRules, 1},
         {QStringLiteral("apply"), QStringLiteral("pagecache-rules apply FILE [--app ID] [--notify-change]"),
          QStringLiteral("Post each rule to the console and print the number of rules posted."),
          QList<QCommandLineOption>{appOption("Application the rules belong to (default -1: none)."),
                                    notifyChangeOption()} +
              consoleOptions(),
          applyPageCacheRules, 1}});
}

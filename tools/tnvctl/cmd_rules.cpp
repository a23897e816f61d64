// Rule files: render what the library would send for them, post them to the
// console, and delete an application's monitor rules from the daemon database.

#include "cmdargs.h"
#include "consoleclient.h"

#include "AppRule.h"
#include "TNVDatabaseConfig.h"
#include "TNVWebApiClient.h"
#include "YDMonitorRuleXmlContentHandler.h"
#include "YDb.h"
#include "YException.h"
#include "YJSONRoot.h"
#include "YorvDbInitData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void addAppOption(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("app"), QStringLiteral("Application identifier."), QStringLiteral("ID")});
}

void addRuleOptions(QCommandLineParser &parser)
{
    addAppOption(parser);
    parser.addOption({QStringLiteral("notify-change"),
                      QStringLiteral("apply: ask the console to tell its nodes about the change.")});
    addConsoleOptions(parser);
}

/**
 * How many positional arguments the action takes: 2 (ACTION FILE) for those in
 * withFile, 1 for those in bare, -1 (never right) for an unknown action.
 */
int argumentsOf(const QString &action, const QStringList &withFile, const QStringList &bare = {})
{
    if (withFile.contains(action))
        return 2;
    return bare.contains(action) ? 1 : -1;
}

/** Opens FILE for reading, printing why it cannot be. */
bool openRuleFile(CommandContext &ctx, QFile &file)
{
    if (file.open(QIODevice::ReadOnly))
        return true;
    printError(ctx, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    return false;
}

void printJson(CommandContext &ctx, const QJsonValue &value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    ctx.out << document.toJson(QJsonDocument::Compact) << '\n';
    ctx.out.flush();
}

int printPosted(CommandContext &ctx, unsigned int posted)
{
    if (ctx.globals.json)
        printJson(ctx, QJsonObject{{QStringLiteral("posted"), qint64(posted)}});
    else
        ctx.out << posted << '\n';
    ctx.out.flush();
    return ExitOk;
}

int renderMonitorRules(CommandContext &ctx, const QString &fileName, int appId)
{
    QFile file(fileName);
    if (!openRuleFile(ctx, file))
        return ExitError;
    YDMonitorRuleXmlContentHandler handler(appId);
    const bool complete = handler.parse(file);
    QJsonArray list;
    for (const auto &rule : handler.getRules()) {
        if (ctx.globals.json)
            list.append(QJsonObject{{QStringLiteral("name"), rule.first},
                                    {QStringLiteral("body"), QString::fromLatin1(rule.second)}});
        else
            ctx.out << rule.second << '\n';
    }
    if (ctx.globals.json)
        printJson(ctx, list);
    ctx.out.flush();
    if (complete)
        return ExitOk;
    printError(ctx,
               QStringLiteral("%1: %2 (the rules before the error are shown)").arg(fileName, handler.errorString()));
    return ExitError;
}

int deleteMonitorRules(CommandContext &ctx, int appId)
{
    try {
        const TNVDatabaseConfig config(YDebug::STDERR, ctx.globals.baseDir, ctx.globals.dataDir);
        const YorvDbInitData initData(&config);
        YDb db(&initData);
        AppRule::deleteByAppId(appId, db.getConnection());
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    if (!ctx.globals.json)
        ctx.out << "Deleted the monitor rules of application " << appId << '\n';
    ctx.out.flush();
    return ExitOk;
}

int runMonitorRules(CommandContext &ctx, const QCommandLineParser &parser, const QStringList &forms)
{
    const QStringList positional = parser.positionalArguments();
    const QString action = positional.value(0);
    int appId = 0;
    const int expected =
        argumentsOf(action, {QStringLiteral("render"), QStringLiteral("apply")}, {QStringLiteral("delete")});
    if (!expectArguments(ctx, parser, expected, forms)
        || !readIntOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    if (action == QLatin1String("delete"))
        return deleteMonitorRules(ctx, appId);
    const QString fileName = positional[1];
    if (action == QLatin1String("render"))
        return renderMonitorRules(ctx, fileName, appId);
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    return printPosted(ctx, client->applyMonitorRule(fileName, appId, parser.isSet(QStringLiteral("notify-change"))));
}

int runRuleJson(CommandContext &ctx, const QCommandLineParser &parser, const QStringList &forms)
{
    int appId = 0;
    if (!expectArguments(ctx, parser, argumentsOf(parser.positionalArguments().value(0), {QStringLiteral("render")}),
                         forms)
        || !readIntOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    QFile file(parser.positionalArguments()[1]);
    if (!openRuleFile(ctx, file))
        return ExitError;
    const YJSONRoot root(file.readAll());
    if (!root.isOk()) {
        printError(ctx, QStringLiteral("%1: %2").arg(file.fileName(), root.errorString()));
        return ExitError;
    }
    const AppRule rule(root.toElement());
    if (ctx.globals.json)
        printJson(ctx, QJsonObject{{QStringLiteral("name"), rule.getName()},
                                   {QStringLiteral("body"), QString::fromLatin1(rule.toPostData(appId))}});
    else
        ctx.out << rule.toPostData(appId) << '\n';
    ctx.out.flush();
    return ExitOk;
}

int runPageCacheRules(CommandContext &ctx, const QCommandLineParser &parser, const QStringList &forms)
{
    const QString action = parser.positionalArguments().value(0);
    int appId = -1;
    if (!expectArguments(ctx, parser, argumentsOf(action, {QStringLiteral("render"), QStringLiteral("apply")}), forms)
        || !readIntOption(ctx, parser, QStringLiteral("app"), appId, false))
        return ExitUsage;
    QFile file(parser.positionalArguments()[1]);
    if (!openRuleFile(ctx, file))
        return ExitError;
    file.close();
    if (action == QLatin1String("apply")) {
        const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
        if (!client)
            return ExitError;
        const bool notifyChange = parser.isSet(QStringLiteral("notify-change"));
        return printPosted(ctx, client->applyPageCacheRule(file.fileName(), appId, notifyChange));
    }
    QJsonArray list;
    for (const YWebApi::formFields &fields : TNVWebApiClient::readPageCacheRules(file.fileName(), appId)) {
        const QByteArray body = YWebApi::encodeFormFields(fields);
        if (ctx.globals.json)
            list.append(QString::fromLatin1(body));
        else
            ctx.out << body << '\n';
    }
    if (ctx.globals.json)
        printJson(ctx, list);
    ctx.out.flush();
    return ExitOk;
}

} // namespace

Command monitorRulesCommand()
{
    return makeCommand(QStringLiteral("monitor-rules"),
                       {QStringLiteral("monitor-rules render FILE --app ID"),
                        QStringLiteral("monitor-rules apply FILE --app ID [--notify-change]"),
                        QStringLiteral("monitor-rules delete --app ID")},
                       QStringLiteral("Renders a monitor rule file as the console's form bodies, posts it to the "
                                      "console, or deletes an application's rules from the daemon database."),
                       &addRuleOptions, &runMonitorRules);
}

Command ruleJsonCommand()
{
    return makeCommand(QStringLiteral("rule-json"), {QStringLiteral("rule-json render FILE --app ID")},
                       QStringLiteral("Renders a rule described in JSON as the console's form body."), &addAppOption,
                       &runRuleJson);
}

Command pageCacheRulesCommand()
{
    return makeCommand(QStringLiteral("pagecache-rules"),
                       {QStringLiteral("pagecache-rules render FILE [--app ID]"),
                        QStringLiteral("pagecache-rules apply FILE [--app ID] [--notify-change]")},
                       QStringLiteral("Renders a page-cache rule file as form bodies (application -1 by default), "
                                      "or posts it to the console."),
                       &addRuleOptions, &runPageCacheRules);
}

// Rule files: render what the library would send for them, post them to the
// console, and delete an application's monitor rules from the daemon database.

#include "consoleclient.h"
#include "daemondb.h"
#include "logcapture.h"
#include "subcommands.h"

#include "AppRule.h"
#include "TNVWebApiClient.h"
#include "YDMonitorRuleXmlContentHandler.h"
#include "YException.h"
#include "YJSONRoot.h"

#include <QFile>
#include <QMap>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

// Every rule verb names its application option "app" with the value name ID; only the help text
// differs.
QCommandLineOption appOption(const char *description)
{
    return valueOption("app", description, "ID");
}

// A plain flag with no value, read with isSet in apply.
QCommandLineOption notifyChangeOption()
{
    return QCommandLineOption(QStringLiteral("notify-change"),
                              QStringLiteral("Ask the console to tell its nodes about the change."));
}

// Selects the parsing path in readRules, whether --app is required and which console call apply
// makes.
enum class RuleKind { Monitor, PageCache, Json };

/** One rule as the console receives it. */
struct Rule
{
    // The rule's name, used to identify refused rules in apply's report; it is empty when none is
    // found.
    QString name;
    // The decoded key/value pairs, shown under "fields" in JSON output.
    YWebApi::formFields fields;
    // The encoded form body exactly as it is printed and sent.
    QByteArray body;
};

/** The rules of a file; error says why the file could not be read whole (the rules before it are kept). */
struct RuleFile
{
    // Rules read so far in file order; they are kept even when error is set.
    QList<Rule> rules;
    // Empty when the whole file was read and held at least one rule.
    QString error;
};

/** The pairs of a form body, decoded. */
YWebApi::formFields decodeForm(const QByteArray &body)
{
    // Splits on '&' and then on the first '=' of each pair, percent-decoding both sides, e.g.
    // "a=1&b=x%20y" gives (a, 1) and (b, "x y"). A pair without '=' gets an empty value, and '+'
    // is left as it is because only %XX sequences are decoded.
    YWebApi::formFields fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        fields.append({QByteArray::fromPercentEncoding(pair.left(equals)),
                       equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(equals + 1))});
    }
    return fields;
}

/** Why a file is not well-formed XML; empty when it is. The library's reader does not say. */
QString xmlError(QFile &file)
{
    // Reads the whole file only to find the first error, since the page-cache reader used
    // afterwards gives no reason on its own.
    QXmlStreamReader xml(&file);
    while (!xml.atEnd())
        xml.readNext();
    // Rewinds so the same open file can be read again from its start.
    file.seek(0);
    return xml.hasError() ? QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()) : QString();
}

// Reads a rule file of the given kind into the rules it holds, with any error text prefixed by the
// path. An unopenable file returns at once with no rules. Monitor files keep the rules parsed
// before an error, page-cache and JSON files keep none on error, and a file read without error but
// holding no rule is itself an error.
RuleFile readRules(RuleKind kind, const QString &path, int appId)
{
    RuleFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    const auto failed = [&](const QString &why) { return QStringLiteral("%1: %2").arg(path, why); };
    switch (kind) {
    case RuleKind::Monitor: {
        // The handler yields (name, body) pairs, so the fields are decoded back out of each body.
        YDMonitorRuleXmlContentHandler handler(appId);
        // Rules parsed before the failure are still appended below, which is how render can show
        // "the rules before it".
        if (!handler.parse(file))
            result.error = failed(handler.errorString());
        for (const auto &rule : handler.getRules())
            result.rules.append({rule.first, decodeForm(rule.second), rule.second});
        break;
    }
    case RuleKind::PageCache: {
        // The well-formedness check comes first because readPageCacheRules gives no reason when a
        // file is not well-formed.
        const QString error = xmlError(file);
        if (!error.isEmpty()) {
            result.error = failed(error);
            return result;
        }
        // The library reads the file again by path and not through the open QFile, so the rewind
        // in xmlError matters only for consistency.
        for (const YWebApi::formFields &fields : TNVWebApiClient::readPageCacheRules(path, appId)) {
            QString name;
            for (const auto &field : fields) {
                // The last "name" field wins if several are present, and a rule without one keeps
                // an empty name.
                if (field.first == "name")
                    name = QString::fromLocal8Bit(field.second);
            }
            // The body is encoded from the fields here, while the other kinds decode fields from
            // the body.
            result.rules.append({name, fields, YWebApi::encodeFormFields(fields)});
        }
        break;
    }
    case RuleKind::Json: {
        // The whole file is one JSON rule, so a parse error leaves no rules at all.
        const YJSONRoot root(file.readAll());
        if (!root.isOk()) {
            result.error = failed(root.errorString());
            return result;
        }
        const AppRule rule(root.toElement());
        const QByteArray body = rule.toPostData(appId);
        result.rules.append({rule.getName(), decodeForm(body), body});
        break;
    }
    }
    // Applies only when no other error was recorded, so a read failure keeps its own message.
    if (result.error.isEmpty() && result.rules.isEmpty())
        result.error = failed(QStringLiteral("no rule in the file"));
    return result;
}

// Builds the "rules" array of {name, fields, body} objects. Field keys and values are taken as
// UTF-8, and the body as Latin-1.
YJSONElement rulesJson(const QList<Rule> &rules)
{
    YJSONElement list = jsonArray(QStringLiteral("rules"));
    for (const Rule &rule : rules) {
        YJSONElement item = jsonObject();
        jsonAdd(item, QStringLiteral("name"), rule.name);
        YJSONElement fields = jsonObject(QStringLiteral("fields"));
        for (const auto &field : rule.fields)
            jsonAdd(fields, QString::fromUtf8(field.first), QString::fromUtf8(field.second));
        item.append(fields);
        jsonAdd(item, QStringLiteral("body"), QString::fromLatin1(rule.body));
        list.arrayAppend(item);
    }
    return list;
}

/** Reads --app and the rules of the FILE argument; ExitOk, or the exit code after printing what is wrong. */
int ruleArguments(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind, int &appId, RuleFile &file)
{
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, kind != RuleKind::PageCache))
        return ExitUsage;
    file = readRules(kind, parser.positionalArguments().value(0), appId);
    return ExitOk;
}

/** Bodies one per line, or with --json {"rules": [...]}; then the file's error, if any. */
int render(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind)
{
    // -1 stays as the application when --app is absent for page-cache rules.
    int appId = -1;
    RuleFile file;
    if (const int exitCode = ruleArguments(ctx, parser, kind, appId, file))
        return exitCode;
    // The JSON document is built before the error check because both the failure and the success
    // paths print it.
    YJSONElement document = jsonObject();
    document.append(rulesJson(file.rules));
    if (!file.error.isEmpty()) {
        // Text mode still prints the bodies read before the error, on stdout, ahead of the failure
        // message.
        if (!ctx.globals.json) {
            for (const Rule &rule : file.rules)
                ctx.out << rule.body << '\n';
            ctx.out.flush();
        }
        // The note about earlier rules is added only when there are some to show.
        printFailure(ctx, file.rules.isEmpty() ? file.error
                                               : file.error + QStringLiteral(" (the rules before it are shown)"),
                     document);
        return ExitError;
    }
    // JSON output replaces the text lines, so the bodies are printed once in either mode.
    if (ctx.globals.json) {
        printDocument(ctx, document);
        return ExitOk;
    }
    for (const Rule &rule : file.rules)
        ctx.out << rule.body << '\n';
    ctx.out.flush();
    return ExitOk;
}

/**
 * Posts the rules of a file that reads whole, and tells which the console
 * refused. The client posts them one by one, logging "Posting ..." before each
 * and a level-0 line for each one refused.
 */
int apply(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind)
{
    // Nothing is posted unless the whole file reads cleanly. Posting is left to the console
    // client, which reads the file again by path, so progress and refusals are inferred from its
    // log. Each level-3 "Posting" line advances the rule index, and the first level-0 line after
    // it is recorded as that rule's refusal. The outcome is a count of accepted rules and a list
    // of refused ones.
    int appId = -1;
    RuleFile file;
    if (const int exitCode = ruleArguments(ctx, parser, kind, appId, file))
        return exitCode;
    if (!file.error.isEmpty()) {
        printError(ctx, file.error + QStringLiteral("; nothing was posted"));
        return ExitError;
    }
    const QString path = parser.positionalArguments().value(0);
    const bool notifyChange = parser.isSet(QStringLiteral("notify-change"));
    const qsizetype total = file.rules.size();
    // Progress goes to stderr only when it is a terminal, the output is neither quiet nor JSON,
    // and there are at least two rules.
    const bool showProgress = !ctx.globals.quiet && !ctx.globals.json && total > 1 && isatty(STDERR_FILENO);
    // QMap keeps indices ascending, so the report lists refusals in file order.
    QMap<int, QString> refused;   // rule index -> the console's reason
    {
        // The block ends the log capture and destroys the client before the summary is built.
        LogCapture log(ctx, QStringLiteral("rules"), 3);
        const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")), log.stream());
        // A null client means it could not be made, and no rule has been posted yet.
        if (!client)
            return ExitError;
        // Starts at -1 so the first "Posting" line makes it 0. A level-0 line before any "Posting"
        // would be filed under -1, whose name lookup gives an empty Rule.
        int current = -1;
        log.onLine([&](const LogCapture::Line &line) {
            // The index follows the client's order, which must match file order for names to line
            // up with file.rules.
            if (line.level == 3 && line.message.startsWith(QLatin1String("Posting"))) {
                ++current;
                if (showProgress)
                    ctx.err << QStringLiteral("\rposting rule %1 of %2").arg(current + 1).arg(total) << Qt::flush;
            } else if (line.level == 0 && !refused.contains(current)) {
                refused.insert(current, line.message);
            }
        });
        if (kind == RuleKind::Monitor)
            client->applyMonitorRule(path, appId, notifyChange);
        else
            client->applyPageCacheRule(path, appId, notifyChange);
        // Ends the progress line so the next output starts on a new line.
        if (showProgress)
            ctx.err << '\n' << Qt::flush;
    }
    // Accepted means not refused, e.g. 5 rules with #2 and #4 refused gives posted 3.
    const qsizetype posted = total - refused.size();
    YJSONElement details = jsonObject();
    jsonAdd(details, QStringLiteral("posted"), qint64(posted));
    jsonAdd(details, QStringLiteral("rules"), qint64(total));
    YJSONElement failed = jsonArray(QStringLiteral("failed"));
    QStringList which;
    for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
        // file.rules.value returns an empty Rule for an index outside the list, so the name is
        // blank rather than a crash.
        const QString name = file.rules.value(it.key()).name;
        YJSONElement item = jsonObject();
        // Indices are shown 1-based, matching the progress line.
        jsonAdd(item, QStringLiteral("index"), it.key() + 1);
        jsonAdd(item, QStringLiteral("name"), name);
        jsonAdd(item, QStringLiteral("error"), it.value());
        failed.arrayAppend(item);
        // Builds the text summary, e.g. #2 "cpu" (reason); entries are joined with "; ".
        which << QStringLiteral("#%1 \"%2\" (%3)").arg(it.key() + 1).arg(name, it.value());
    }
    details.append(failed);
    if (!ctx.globals.json) {
        // The accepted count goes to stdout in text mode even when some rules were refused, before
        // the failure message.
        ctx.out << posted << '\n';
        ctx.out.flush();
    }
    // Any refusal gives ExitError, with the details document passed to printFailure.
    if (!refused.isEmpty()) {
        printFailure(ctx, QStringLiteral("posted %1 of %2 rules, %3 failed: %4")
                              .arg(posted)
                              .arg(total)
                              .arg(refused.size())
                              .arg(which.join(QStringLiteral("; "))),
                     details);
        return ExitError;
    }
    // On full success JSON output is the details document with an empty "failed" array.
    if (ctx.globals.json)
        printDocument(ctx, details);
    return ExitOk;
}

// Deletes an application's monitor rules directly on the Configured daemon database, counting
// TNV_MONITOR_RULES rows before and after the delete. Any YException from opening or deleting is
// printed and gives ExitError.
int deleteMonitorRules(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true))
        return ExitUsage;
    qint64 deleted = 0;
    try {
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured);
        const QString table = QStringLiteral("TNV_MONITOR_RULES");
        const qint64 before = countRows(connection, table);
        // Only TNV_MONITOR_RULES rows are counted, so triggers, conditions and actions removed
        // along with the rules are not in the number.
        AppRule::deleteByAppId(appId, connection);
        deleted = before - countRows(connection, table);
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    if (ctx.globals.json)
        printRecord(ctx, {{QStringLiteral("deleted"), deleted}});
    else
        ctx.out << "deleted " << deleted << (deleted == 1 ? " monitor rule" : " monitor rules")
                << " of application " << appId << " (with their triggers, conditions and actions)\n";
    ctx.out.flush();
    return ExitOk;
}

// Shown in help as the JSON output of render; "body" is the encoded form.
const char RenderJson[] = R"({"rules": [{"name": TEXT, "fields": {"KEY": "VALUE", ...}, "body": FORM}, ...]})";
// Shown in help as the JSON output of apply; a failure adds the error line with the same counts as
// the text summary.
const char ApplyJson[] = R"({"posted": N, "rules": M, "failed": [{"index": I, "name": TEXT, "error": TEXT}, ...]}; )"
                         R"(a failure adds "error": "posted N of M rules, K failed: ...")";

} // namespace

// Builds the monitor-rules group on the local render, apply and delete, with --app required for
// all three.
Command monitorRulesCommand()
{
    return groupCommand(
        QStringLiteral("monitor-rules"),
        QStringLiteral("Render a monitor rule file as the console's form bodies, post it to the console, or "
                       "delete an application's rules from the daemon database."),
        {{QStringLiteral("render"), QStringLiteral("monitor-rules render FILE --app ID"),
          QStringLiteral("Print each rule's body, one per line, in file order; exit 2 for a file that cannot be "
                         "read, is not well-formed or holds no rule."),
          {appOption("Application the rules belong to.")},
          [](CommandContext &ctx, const QCommandLineParser &parser) { return render(ctx, parser, RuleKind::Monitor); },
          1,
          false,
          {QStringLiteral("tnvctl monitor-rules render examples/rules/monitor_rules.xml --app 7")},
          QLatin1String(RenderJson)},
         {QStringLiteral("apply"), QStringLiteral("monitor-rules apply FILE --app ID [--notify-change] [--console URL] "
                                                  "[--key-name NAME]"),
          QStringLiteral("Post each rule to the console and print how many it accepted; a file that does not read "
                         "whole posts nothing, and any rule refused gives exit 2."),
          QList<QCommandLineOption>{appOption("Application the rules belong to."), notifyChangeOption()} +
              consoleOptions(),
          [](CommandContext &ctx, const QCommandLineParser &parser) { return apply(ctx, parser, RuleKind::Monitor); },
          1,
          false,
          {QStringLiteral("tnvctl monitor-rules apply rules.xml --app 7 --notify-change")},
          QLatin1String(ApplyJson)},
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

// Builds rule-json with render only, since a JSON rule is rendered but never posted by this tool.
Command ruleJsonCommand()
{
    return groupCommand(QStringLiteral("rule-json"),
                        QStringLiteral("Render a rule described in JSON as the console's form body."),
                        {{QStringLiteral("render"), QStringLiteral("rule-json render FILE --app ID"),
                          QStringLiteral("Print the body on one line."),
                          {appOption("Application the rule belongs to.")},
                          [](CommandContext &ctx, const QCommandLineParser &parser) {
                              return render(ctx, parser, RuleKind::Json);
                          },
                          1,
                          false,
                          {QStringLiteral("tnvctl rule-json render examples/rules/app_rule.json --app 7")},
                          QLatin1String(RenderJson)}});
}

// Builds pagecache-rules with render and apply, both with --app optional and -1 when absent.
Command pageCacheRulesCommand()
{
    return groupCommand(
        QStringLiteral("pagecache-rules"),
        QStringLiteral("Render a page-cache rule file as form bodies, or post it to the console."),
        {{QStringLiteral("render"), QStringLiteral("pagecache-rules render FILE [--app ID]"),
          QStringLiteral("Print each rule's form fields, encoded, one rule per line; exit 2 for a file that cannot "
                         "be read, is not well-formed or holds no rule."),
          {appOption("Application the rules belong to (default -1: none).")},
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              return render(ctx, parser, RuleKind::PageCache);
          },
          1,
          false,
          {QStringLiteral("tnvctl pagecache-rules render examples/rules/pagecache_rules.xml --app 7")},
          QLatin1String(RenderJson)},
         {QStringLiteral("apply"), QStringLiteral("pagecache-rules apply FILE [--app ID] [--notify-change] "
                                                  "[--console URL] [--key-name NAME]"),
          QStringLiteral("Post each rule to the console and print how many it accepted; a file that does not read "
                         "whole posts nothing, and any rule refused gives exit 2."),
          QList<QCommandLineOption>{appOption("Application the rules belong to (default -1: none)."),
                                    notifyChangeOption()} +
              consoleOptions(),
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              return apply(ctx, parser, RuleKind::PageCache);
          },
          1,
          false,
          {QStringLiteral("tnvctl pagecache-rules apply pagecache_rules.xml --app 7")},
          QLatin1String(ApplyJson)}});
}

// SPDX-License-Identifier: MIT
#include "ruleverbs.h"

#include "consoleclient.h"
#include "jsonout.h"
#include "logcapture.h"
#include "subcommands.h"

#include <QMap>

#include <unistd.h>

// The shape of the document renderRules prints with --json, for the help text: the array that
// rulesJson builds, wrapped in one top-level object.
const char RenderRulesJson[] =
    R"({"rules": [{"name": TEXT, "fields": {"KEY": "VALUE", ...}, "body": FORM}, ...]})";
// The shape of the document applyRules prints with --json; each index in "failed" counts from 1,
// as applyRules writes it.
const char ApplyRulesJson[] =
    R"({"posted": N, "rules": M, "failed": [{"index": I, "name": TEXT, "error": TEXT}, ...]}; )"
    R"(a failure adds "error": "posted N of M rules, K failed: ...")";

QCommandLineOption appOption(const char *description)
{
    // Whether --app is required is not settled here; ruleArguments makes it required for monitor
    // and JSON rules and optional for page-cache rules.
    return valueOption("app", description, "ID");
}

QCommandLineOption lenientOption()
{
    return QCommandLineOption(QStringLiteral("lenient"),
                              QStringLiteral("Take what the format check finds as warnings, and go on as the "
                                             "library would (XML errors still stop)."));
}

QCommandLineOption notifyChangeOption()
{
    return QCommandLineOption(QStringLiteral("notify-change"),
                              QStringLiteral("Ask the console to tell its nodes about the change."));
}

namespace {

// Builds the "rules" array with one object per rule, in file order; field keys and values are
// decoded as UTF-8, the body as Latin-1.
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
        // Latin-1 maps each byte to one character, so any body bytes turn into text without a
        // decoding failure.
        jsonAdd(item, QStringLiteral("body"), QString::fromLatin1(rule.body));
        list.arrayAppend(item);
    }
    return list;
}

/**
 * Reads --app and the rules of the FILE argument, and prints the check's
 * warnings; ExitOk, or the exit code after printing what is wrong.
 */
int ruleArguments(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind, int &appId, RuleSource &source,
                  RuleFile &file)
{
    // For page-cache rules a missing --app is accepted and appId keeps the caller's -1; a value
    // that is not a decimal integer is always a usage error.
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, kind != RuleKind::PageCache))
        return ExitUsage;
    QString error;
    // The first positional argument is FILE; source owns any temporary copy of standard input, so
    // it has to outlive every use of its path.
    if (!source.open(parser.positionalArguments().value(0), error)) {
        printError(ctx, error);
        return ExitError;
    }
    // A JSON rule is not checked, so its commands have no --lenient.
    file = readRules(kind, source, appId, kind != RuleKind::Json && parser.isSet(QStringLiteral("lenient")));
    // Warnings print before any failure is reported, so with --lenient the check's findings appear
    // here and the rules still go on to be rendered or posted.
    for (const QString &warning : file.warnings)
        printWarning(ctx, warning);
    return ExitOk;
}

/**
 * What stops the file, as printFailure's message: the check's problems, each
 * on a line of its own, then the read error or a line that counts them.
 */
QString fileFailure(CommandContext &ctx, const RuleSource &source, const RuleFile &file, const QString &consequence)
{
    // The problems go to stderr one per line unless --quiet, and the returned message only counts
    // them; two problems with "; nothing was posted" give "FILE: 2 problems in the file (--lenient
    // takes them as warnings); nothing was posted".
    if (!ctx.globals.quiet) {
        for (const QString &problem : file.problems)
            ctx.err << "tnvctl: " << problem << '\n';
    }
    // A read error replaces the count, with the consequence appended unchanged.
    if (!file.error.isEmpty())
        return file.error + consequence;
    return QStringLiteral("%1: %2 %3 in the file (--lenient takes them as warnings)%4")
        .arg(source.name())
        .arg(file.problems.size())
        .arg(file.problems.size() == 1 ? QStringLiteral("problem") : QStringLiteral("problems"), consequence);
}

} // namespace

int renderRules(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind)
{
    int appId = -1;
    RuleSource source;
    RuleFile file;
    if (const int exitCode = ruleArguments(ctx, parser, kind, appId, source, file))
        return exitCode;
    // The document is built before the failure check, so a failing file can still hand the rules
    // that were read to printFailure.
    YJSONElement document = jsonObject();
    document.append(rulesJson(file.rules));
    // In text mode the bodies read are printed even when the file then fails, and stdout is
    // flushed before the error is written to stderr.
    if (!ctx.globals.json) {
        for (const Rule &rule : file.rules)
            ctx.out << rule.body << '\n';
        ctx.out.flush();
    }
    if (!file.error.isEmpty() || !file.problems.isEmpty()) {
        // The message only mentions shown rules when at least one rule was read.
        const QString shown = file.rules.isEmpty() ? QString() : QStringLiteral("; the rules read are shown");
        printFailure(ctx, fileFailure(ctx, source, file, shown), document);
        return ExitError;
    }
    // On success the JSON document is printed here; on failure printFailure already received it.
    if (ctx.globals.json)
        printDocument(ctx, document);
    return ExitOk;
}

int applyRules(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind)
{
    int appId = -1;
    RuleSource source;
    RuleFile file;
    if (const int exitCode = ruleArguments(ctx, parser, kind, appId, source, file))
        return exitCode;
    // Unlike render, apply posts nothing from a file with a read error or a problem, so no rule is
    // posted from a file that only partly reads.
    if (!file.error.isEmpty() || !file.problems.isEmpty()) {
        printError(ctx, fileFailure(ctx, source, file, QStringLiteral("; nothing was posted")));
        return ExitError;
    }
    const QString path = source.path();
    const bool notifyChange = parser.isSet(QStringLiteral("notify-change"));
    const qsizetype total = file.rules.size();
    // The progress line rewrites itself with "\r", so it is shown only on a terminal, for more
    // than one rule, and neither with --quiet nor with --json.
    const bool showProgress = !ctx.globals.quiet && !ctx.globals.json && total > 1 && isatty(STDERR_FILENO);
    // Keyed by the rule's index from 0; QMap keeps the keys ascending, so failures are reported in
    // file order.
    QMap<int, QString> refused;   // rule index -> the console's reason
    {
        // The block ends the log capture and destroys the client before the summary below is built
        // and printed.
        LogCapture log(ctx, QStringLiteral("rules"), 3);
        const QString address = parser.value(QStringLiteral("console"));
        const auto client = makeConsoleClient(ctx, parser, address, log.stream());
        if (!client)
            return ExitError;
        // Asked once, so that a console that is down is reported once, not once per rule.
        const QString unreachable = whyConsoleUnreachable(address);
        // With the console unreachable every rule counts as not posted, and "failed" stays empty
        // because no rule was refused on its own.
        if (!unreachable.isEmpty()) {
            YJSONElement details = jsonObject();
            jsonAdd(details, QStringLiteral("posted"), 0);
            jsonAdd(details, QStringLiteral("rules"), qint64(total));
            details.append(jsonArray(QStringLiteral("failed")));
            printFailure(ctx, QStringLiteral("cannot reach the console at %1 (%2); none of the %3 rules was posted")
                                  .arg(consoleAddressOrDefault(address), unreachable)
                                  .arg(total),
                         details);
            return ExitError;
        }
        // Starting at -1 makes the first "Posting" line select index 0; the third such line sets 2
        // and shows "posting rule 3 of N".
        int current = -1;
        log.onLine([&](const LogCapture::Line &line) {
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
        // Ends the progress line so the next output starts on a line of its own.
        if (showProgress)
            ctx.err << '\n' << Qt::flush;
    }
    // Rules with no refusal count as posted; for 5 rules with refusals at indexes 1 and 3, posted
    // is 3.
    const qsizetype posted = total - refused.size();
    YJSONElement details = jsonObject();
    jsonAdd(details, QStringLiteral("posted"), qint64(posted));
    jsonAdd(details, QStringLiteral("rules"), qint64(total));
    YJSONElement failed = jsonArray(QStringLiteral("failed"));
    QStringList which;
    for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
        // value() yields a default Rule, with an empty name, for an index outside the list.
        const QString name = file.rules.value(it.key()).name;
        YJSONElement item = jsonObject();
        jsonAdd(item, QStringLiteral("index"), it.key() + 1);
        jsonAdd(item, QStringLiteral("name"), name);
        jsonAdd(item, QStringLiteral("error"), it.value());
        failed.arrayAppend(item);
        // Each entry reads like #2 "name" (reason), counting from 1 as the progress line does.
        which << QStringLiteral("#%1 \"%2\" (%3)").arg(it.key() + 1).arg(name, it.value());
    }
    details.append(failed);
    if (!ctx.globals.json) {
        // In text mode the posted count goes to stdout even when some rules failed, so scripts get
        // it either way.
        ctx.out << posted << '\n';
        ctx.out.flush();
    }
    // Any refusal makes the exit code an error, and the details travel with the message.
    if (!refused.isEmpty()) {
        printFailure(ctx, QStringLiteral("posted %1 of %2 rules, %3 failed: %4")
                              .arg(posted)
                              .arg(total)
                              .arg(refused.size())
                              .arg(which.join(QStringLiteral("; "))),
                     details);
        return ExitError;
    }
    if (ctx.globals.json)
        printDocument(ctx, details);
    return ExitOk;
}

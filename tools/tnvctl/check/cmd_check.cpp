// SPDX-License-Identifier: MIT
// tnvctl check component: plays the daemon against a running component and
// reports, case by case, what it did against what docs/PROTOCOL.md asks.

#include "checkcase.h"
#include "rawframes.h"

#include "componentpipe.h"
#include "subcommands.h"

#include "YException.h"
#include "YNamedPipe.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Indexed by the Verdict value, so this order must follow the enum: Pass, Warn, Fail.
const char *const VerdictNames[] = {"PASS", "WARN", "FAIL"};

QString verdictName(Verdict verdict)
{
    return QLatin1String(VerdictNames[int(verdict)]);
}

QString expectation(const CheckCase &c)
{
    return QStringLiteral("docs/PROTOCOL.md, \"%1\": %2").arg(c.section, c.says);
}

// The pointer refers into the static vector that checkCases returns, which lives until the program
// ends.
struct Outcome
{
    const CheckCase *checked;
    Finding finding;
};

int countOf(const std::vector<Outcome> &outcomes, Verdict verdict)
{
    return int(std::count_if(outcomes.begin(), outcomes.end(),
                             [verdict](const Outcome &o) { return o.finding.verdict == verdict; }));
}

// An exception from a case becomes a Fail carrying its message. A case that is not required is
// then lowered from Fail to Warn, so the exit status depends on required cases only.
Finding runCase(const CheckCase &c, const CheckTarget &target)
{
    Finding finding;
    try {
        finding = c.run(target);
    } catch (const YException &e) {
        finding = {Verdict::Fail, e.message()};
    }
    // What the protocol leaves to the component is worth a word, never a failure.
    if (!c.required && finding.verdict == Verdict::Fail)
        finding.verdict = Verdict::Warn;
    return finding;
}

// Prints four lines per case, then a one-line summary with the counts.
void printText(CommandContext &ctx, const QByteArray &path, const std::vector<Outcome> &outcomes)
{
    for (const Outcome &o : outcomes) {
        ctx.out << verdictName(o.finding.verdict) << "  " << o.checked->id
                << (o.checked->required ? "" : "  (not required)") << '\n'
                << "      sent:     " << o.checked->sent << '\n'
                << "      expected: " << expectation(*o.checked) << '\n'
                << "      happened: " << o.finding.happened << '\n';
    }
    ctx.out << QStringLiteral("%1: %2 cases, %3 passed, %4 failed, %5 warnings\n")
                   .arg(QString::fromLocal8Bit(path))
                   .arg(outcomes.size())
                   .arg(countOf(outcomes, Verdict::Pass))
                   .arg(countOf(outcomes, Verdict::Fail))
                   .arg(countOf(outcomes, Verdict::Warn));
    ctx.out.flush();
}

// Builds the JSON document in the shape that verb.json advertises: one row per case, then the
// three counts.
YJSONElement report(const QByteArray &path, const std::vector<Outcome> &outcomes)
{
    YJSONElement document = jsonObject();
    jsonAdd(document, QStringLiteral("component"), QString::fromLocal8Bit(path));
    YJSONElement cases = jsonArray(QStringLiteral("cases"));
    for (const Outcome &o : outcomes) {
        YJSONElement row = jsonObject();
        jsonAdd(row, QStringLiteral("id"), o.checked->id);
        jsonAdd(row, QStringLiteral("result"), verdictName(o.finding.verdict));
        jsonAdd(row, QStringLiteral("required"), o.checked->required);
        jsonAdd(row, QStringLiteral("sent"), o.checked->sent);
        jsonAdd(row, QStringLiteral("section"), o.checked->section);
        jsonAdd(row, QStringLiteral("says"), o.checked->says);
        jsonAdd(row, QStringLiteral("happened"), o.finding.happened);
        cases.arrayAppend(row);
    }
    document.append(cases);
    jsonAdd(document, QStringLiteral("passed"), countOf(outcomes, Verdict::Pass));
    jsonAdd(document, QStringLiteral("failed"), countOf(outcomes, Verdict::Fail));
    jsonAdd(document, QStringLiteral("warnings"), countOf(outcomes, Verdict::Warn));
    return document;
}

int runCheckComponent(CommandContext &ctx, const QCommandLineParser &parser)
{
    const QByteArray path = pipePathOf(parser.positionalArguments().first()).toLocal8Bit();
    // The target is treated as in the per-user directory when the socket's absolute directory
    // equals the pipe runtime directory.
    const CheckTarget target{path, QFileInfo(QString::fromLocal8Bit(path)).absolutePath().toLocal8Bit()
                                       == YNamedPipe::runtimeDirectory()};
    try {
        // A single connection attempt before any case: if it fails, the error is printed and no
        // case runs. The probe connection is dropped at once.
        connectTo(path);
    } catch (const YException &e) {
        printError(ctx, e.message());
        return int(ExitError);
    }
    const bool protocolOnly = parser.isSet(QStringLiteral("protocol-only"));
    std::vector<Outcome> outcomes;
    for (const CheckCase &c : checkCases()) {
        // --protocol-only skips exactly the cases marked as safety cases.
        if (!(protocolOnly && c.safety))
            outcomes.push_back({&c, runCase(c, target)});
    }
    // In JSON mode nothing is printed yet. The report goes out below, through printDocument on
    // success or inside printFailure.
    if (!ctx.globals.json)
        printText(ctx, path, outcomes);
    QStringList failed;
    for (const Outcome &o : outcomes) {
        if (o.finding.verdict == Verdict::Fail)
            failed << o.checked->id;
    }
    // Only Fail verdicts count here, so warnings never change the exit status.
    if (failed.isEmpty()) {
        if (ctx.globals.json)
            printDocument(ctx, report(path, outcomes));
        return int(ExitOk);
    }
    printFailure(ctx,
                 QStringLiteral("%1 required case(s) failed: %2").arg(failed.size()).arg(failed.join(QStringLiteral(", "))),
                 report(path, outcomes));
    return int(ExitNegative);
}

// The help for the verb, including its list of cases, is built from the same checkCases table that
// is run.
Subcommand checkComponent()
{
    Subcommand verb;
    verb.name = QStringLiteral("component");
    verb.synopsis = QStringLiteral("check component PIPE [--protocol-only] [--json]");
    verb.summary = QStringLiteral(
        "Play the daemon against a running component and check, case by case, that it answers as "
        "docs/PROTOCOL.md says (exit 0 every required case passed, 1 one failed, 2 unreachable). A case the "
        "protocol leaves to the component only warns. PIPE: %1").arg(QLatin1String(PipeArgument));
    verb.options = {{QStringLiteral("protocol-only"),
                     QStringLiteral("Leave out the cases about the socket's and its directory's permissions.")}};
    verb.run = runCheckComponent;
    verb.arguments = 1;
    verb.examples = {QStringLiteral("tnvctl check component /run/tnv/web.sock"),
                     QStringLiteral("tnvctl check component web --protocol-only --json")};
    verb.json = QStringLiteral(R"({"component": PATH, "cases": [{"id": TEXT, "result": "PASS"|"WARN"|"FAIL", )"
                               R"("required": BOOL, "sent": TEXT, "section": TEXT, "says": TEXT, "happened": TEXT}, )"
                               R"(...], "passed": N, "failed": N, "warnings": N})");
    verb.listTitle = QStringLiteral("Cases, in the order they run (the fixed exchanges are those of "
                                    "share/tnvlib/protocol-vectors.json)");
    for (const CheckCase &c : checkCases()) {
        verb.list.append({c.id + (c.required ? QString() : QStringLiteral(" (not required)")),
                          QStringLiteral("Sends %1. %2").arg(c.sent, expectation(c))});
    }
    return verb;
}

} // namespace

const std::vector<CheckCase> &checkCases()
{
    // Built once on first use, in the order vector cases, behaviour cases, safety cases. The
    // references and Outcome pointers into this vector stay valid for the rest of the program.
    static const std::vector<CheckCase> cases = [] {
        std::vector<CheckCase> all = vectorCases();
        // Both functions have the same signature, so they fit one list of function pointers.
        for (auto *more : {behaviourCases, safetyCases}) {
            for (CheckCase &c : more())
                all.push_back(std::move(c));
        }
        return all;
    }();
    return cases;
}

Command checkCommand()
{
    return groupCommand(QStringLiteral("check"), QStringLiteral("Check an implementation of the pipe protocol."),
                        {checkComponent()});
}

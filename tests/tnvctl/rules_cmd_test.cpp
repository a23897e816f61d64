// SPDX-License-Identifier: MIT
#include "AppRule.h"
#include "TNVWebApiClient.h"
#include "YDMonitorRuleXmlContentHandler.h"
#include "YJSONRoot.h"

#include "clientfixture.h"
#include "formdecode.h"
#include "qtprinters.h"
#include "test_db.h"
#include "tnvctl_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace {

const QString MonitorExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/monitor_rules.xml");
const QString PageCacheExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/pagecache_rules.xml");
const QString JsonExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/app_rule.json");

// Skipping empty parts drops the element after the trailing newline, so one rule gives one entry.
QStringList outputLines(const TnvctlResult &r)
{
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Builds the expected monitor bodies with the library's own parser: the second member of each rule
// pair is the body, read as Latin-1. EXPECT_TRUE is used because ASSERT cannot return from a
// function with a value; a file that does not open leaves the list empty, which the render test's
// isEmpty check rejects.
QStringList monitorBodies(const QString &path, int appId)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    YDMonitorRuleXmlContentHandler handler(appId);
    handler.parse(file);
    QStringList bodies;
    for (const auto &rule : handler.getRules())
        bodies << QString::fromLatin1(rule.second);
    return bodies;
}

// The same parse, keeping the first member of each pair as the rule name; app id 0 is passed
// because only the names are used.
QStringList monitorRuleNames(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    YDMonitorRuleXmlContentHandler handler(0);
    handler.parse(file);
    QStringList names;
    for (const auto &rule : handler.getRules())
        names << rule.first;
    return names;
}

// The whole JSON file is one rule: YJSONRoot parses it, AppRule turns it into a rule, and
// toPostData encodes it with the app id into a single body.
QString jsonBody(const QString &path, int appId)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLatin1(AppRule(YJSONRoot(file.readAll()).toElement()).toPostData(appId));
}

// Uses the library's pagecache reader, which yields one field list per rule, and encodes each list
// into a form body; the render test passes -1 for the run without --app.
QStringList pageCacheBodies(const QString &path, int appId)
{
    QStringList bodies;
    for (const auto &fields : TNVWebApiClient::readPageCacheRules(path, appId))
        bodies << QString::fromLatin1(YWebApi::encodeFormFields(fields));
    return bodies;
}

} // namespace

// render's stdout must equal, line by line and in order, the bodies the library itself would send.
TEST(TnvctlRulesTest, RenderPrintsWhatTheLibraryWouldSendOneLinePerRule)
{
    const struct
    {
        QStringList args;
        QStringList expected;
    } cases[] = {
        {{"monitor-rules", "render", MonitorExample, "--app", "7"}, monitorBodies(MonitorExample, 7)},
        {{"rule-json", "render", JsonExample, "--app", "7"}, {jsonBody(JsonExample, 7)}},
        {{"pagecache-rules", "render", PageCacheExample}, pageCacheBodies(PageCacheExample, -1)},
        {{"pagecache-rules", "render", PageCacheExample, "--app", "12"}, pageCacheBodies(PageCacheExample, 12)},
    };
    for (const auto &c : cases) {
        const TnvctlResult r = runTnvctl(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_EQ(outputLines(r), c.expected) << c.args.join(' ').toStdString();
        // Guards against an empty list matching empty output, for example when an example file
        // failed to open.
        EXPECT_FALSE(c.expected.isEmpty());
    }
}

TEST(TnvctlRulesTest, RenderAsJsonGivesEveryRuleItsNameFieldsAndBody)
{
    const QStringList cases[] = {
        {"monitor-rules", "render", MonitorExample, "--app", "7"},
        {"rule-json", "render", JsonExample, "--app", "7"},
        {"pagecache-rules", "render", PageCacheExample, "--app", "7"},
    };
    for (const QStringList &args : cases) {
        // The plain render is run first, and its lines are the reference bodies for the JSON form.
        const QStringList bodies = outputLines(runTnvctl(args));
        const TnvctlResult r = runTnvctl(args + QStringList{"--json"});
        ASSERT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        const QJsonArray rules = QJsonDocument::fromJson(r.out.toUtf8()).object().value("rules").toArray();
        ASSERT_EQ(rules.size(), bodies.size()) << r.out.toStdString();
        for (int i = 0; i < rules.size(); ++i) {
            const QJsonObject rule = rules[i].toObject();
            // QJsonObject returns its keys in alphabetical order, so the list is sorted; each rule
            // has exactly these three members.
            EXPECT_EQ(rule.keys(), (QStringList{"body", "fields", "name"})) << r.out.toStdString();
            EXPECT_FALSE(rule.value("name").toString().isEmpty()) << args.join(' ').toStdString();
            EXPECT_EQ(rule.value("body").toString(), bodies[i]);
            // The decoded fields are the body's pairs, in order.
            const QJsonObject fields = rule.value("fields").toObject();
            // Counting the pairs also requires the field names in a body to be distinct, because
            // duplicate names would collapse to one member of the object.
            const auto pairs = decodeForm(bodies[i].toLatin1());
            EXPECT_EQ(fields.size(), pairs.size());
            for (const auto &pair : pairs)
                EXPECT_EQ(fields.value(QString::fromUtf8(pair.first)).toString(), QString::fromUtf8(pair.second));
        }
    }
}

TEST(TnvctlRulesTest, RenderedBodiesDecodeToTheNamesAsWritten)
{
    QTemporaryDir dir;
    QFile json(dir.filePath(QStringLiteral("rule.json")));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    // The name and description hold the form's special characters '+', '&', '=', '%' and brackets,
    // which must survive encoding.
    json.write(R"({"name": "a+b & c=d", "description": "50% [off]"})");
    json.close();
    const TnvctlResult r = runTnvctl({"rule-json", "render", json.fileName(), "--app", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto items = decodeForm(r.out.trimmed().toLatin1());
    // The rule encodes to nine pairs, with the name fifth and the description sixth; decoding must
    // return both exactly as written, so render percent-encodes them.
    ASSERT_EQ(items.size(), 9);
    EXPECT_EQ(items[4].second, QByteArray("a+b & c=d"));
    EXPECT_EQ(items[5].second, QByteArray("50% [off]"));

    const TnvctlResult pc = runTnvctl({"pagecache-rules", "render", PageCacheExample});
    // value(1) gives an empty string when there is no second line, and the ASSERT_GT below then
    // fails instead of indexing past the end.
    const auto second = decodeForm(outputLines(pc).value(1).toLatin1());
    ASSERT_GT(second.size(), 4);
    // A '+' in a name must come back as '+', not as a space.
    EXPECT_EQ(second[4], (QPair<QByteArray, QByteArray>("name", "Products + variants")));
}

TEST(TnvctlRulesTest, WrongUseAndUnreadableFiles)
{
    const struct
    {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{"monitor-rules", "render", MonitorExample}, 64},
        {{"monitor-rules", "render", MonitorExample, "--app", "x"}, 64},
        {{"monitor-rules", "frobnicate", MonitorExample, "--app", "1"}, 64},
        {{"monitor-rules", "render", "--app", "1"}, 64},
        {{"monitor-rules", "delete", MonitorExample, "--app", "1"}, 64},
        {{"rule-json", "render", JsonExample}, 64},
        {{"pagecache-rules", "render"}, 64},
        {{"pagecache-rules", "render", PageCacheExample, "--app", "1.5"}, 64},
        {{"monitor-rules", "render", "/nonexistent/rules.xml", "--app", "1"}, 2},
        {{"rule-json", "render", "/nonexistent/rule.json", "--app", "1"}, 2},
        {{"rule-json", "render", MonitorExample, "--app", "1"}, 2}, // not JSON
        {{"pagecache-rules", "render", "/nonexistent/pagecache.xml"}, 2},
        {{"pagecache-rules", "render", JsonExample}, 2},     // not XML
        {{"monitor-rules", "render", PageCacheExample, "--app", "1"}, 2},
    };
    for (const auto &c : cases) {
        const TnvctlResult r = runTnvctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        // Every failure, whether of use or of reading, must say something on stderr.
        EXPECT_FALSE(r.err.isEmpty()) << c.args.join(' ').toStdString();
    }
}

TEST(TnvctlRulesTest, MalformedMonitorFileShowsTheRulesBeforeTheFault)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("cut.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file breaks off inside the second rule, after one complete rule.
    file.write("<rules><rule><ruleProperties><name>kept</name></ruleProperties></rule><rule><ruleProperties>");
    file.close();
    const TnvctlResult r = runTnvctl({"monitor-rules", "render", file.fileName(), "--app", "2"});
    EXPECT_EQ(r.exitCode, 2);
    // The rule read before the fault is still printed, even though the exit code is 2.
    EXPECT_EQ(outputLines(r).size(), 1);
    EXPECT_TRUE(r.err.contains(file.fileName())) << r.err.toStdString();
}

TEST(TnvctlRulesTest, TheFormatCheckNamesEachMistakeAtItsPlace)
{
    QTemporaryDir dir;
    // The QFile closes when the lambda returns, so the contents are on disk before tnvctl reads
    // the file.
    const auto write = [&dir](const char *name, const QByteArray &contents) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    };
    const QString pageCache = write("pc.xml",
                                    "<pagecache>\n"
                                    "  <url path=\"/a\" nmae=\"A\" match_type=\"exakt\">\n"
                                    "    <conditions_OR_block><conditions_AND_blok/></conditions_OR_block>\n"
                                    "  </url>\n"
                                    "</pagecache>\n");
    const QString monitor = write("mr.xml",
                                  "<rules>\n"
                                  "  <rule><ruleProprties><name>typo</name></ruleProprties></rule>\n"
                                  "  <rule><ruleProperties><nmae>x</nmae><name>ok</name></ruleProperties></rule>\n"
                                  "</rules>\n");
    const QString broken = write("broken.xml", "<rules>\n  <rule>\n</rules>\n");
    const QString pcFindings =
        QStringLiteral("%1:2:3: unknown attribute \"nmae\" of <url> (known: schema, host, path, name, match_type, "
                       "lifetime, compress)\n"
                       "%1:2:3: match_type \"exakt\" is neither exact nor regex_match (leave it out for a "
                       "case-insensitive regular expression)\n"
                       "%1:3:26: unknown element <conditions_AND_blok> in <conditions_OR_block> (known: "
                       "conditions_AND_block)\n")
            .arg(pageCache);
    const QString mrWarnings =
        QStringLiteral("tnvctl: warning: %1:2:9: <ruleProprties> is not documented in <rule> (documented: "
                       "ruleProperties, ruleConditions, ruleTriggers); it is sent as a property of that name\n"
                       "tnvctl: warning: %1:3:25: <nmae> is not documented in <ruleProperties> (documented: name, "
                       "description, rule_type_id, enabled, url); it is sent as a property of that name\n")
            .arg(monitor);
    // Adds the prefix to each line, so the same findings are expected once as problems ("tnvctl:
    // ") and once as warnings ("tnvctl: warning: ").
    const auto prefixed = [](const QString &lines, const QString &prefix) {
        QStringList out;
        for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << prefix + line + QLatin1Char('\n');
        return out.join(QString());
    };
    const struct
    {
        QStringList args;
        int exitCode;
        // Without --lenient each problem counts: the pagecache file has 3, while the monitor file
        // has only the missing name, because its unknown elements are warnings. --lenient gives
        // exit 0 and no summary line, but cannot rescue malformed XML, which exits 2 either way.
        QString err;
    } cases[] = {
        {{"pagecache-rules", "render", pageCache}, 2,
         prefixed(pcFindings, "tnvctl: ") +
             QStringLiteral("tnvctl: %1: 3 problems in the file (--lenient takes them as warnings); the rules read "
                            "are shown\n")
                 .arg(pageCache)},
        {{"pagecache-rules", "render", pageCache, "--lenient"}, 0, prefixed(pcFindings, "tnvctl: warning: ")},
        {{"monitor-rules", "render", monitor, "--app", "1"}, 2,
         mrWarnings + QStringLiteral("tnvctl: %1:2:3: rule 1 has no name (<ruleProperties><name>)\n"
                                     "tnvctl: %1: 1 problem in the file (--lenient takes them as warnings); the "
                                     "rules read are shown\n")
                          .arg(monitor)},
        {{"monitor-rules", "render", monitor, "--app", "1", "--lenient"}, 0,
         mrWarnings + QStringLiteral("tnvctl: warning: %1:2:3: rule 1 has no name (<ruleProperties><name>)\n")
                          .arg(monitor)},
        {{"monitor-rules", "render", broken, "--app", "1"}, 2,
         QStringLiteral("tnvctl: %1:3:8: Opening and ending tag mismatch.\n").arg(broken)},
        {{"pagecache-rules", "render", broken, "--lenient"}, 2,
         QStringLiteral("tnvctl: %1:3:8: Opening and ending tag mismatch.\n").arg(broken)},
    };
    for (const auto &c : cases) {
        const TnvctlResult r = runTnvctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err, c.err) << c.args.join(' ').toStdString();
    }
    // The examples pass the check.
    for (const QStringList &args : {QStringList{"pagecache-rules", "render", PageCacheExample},
                                    QStringList{"monitor-rules", "render", MonitorExample, "--app", "1"}})
        EXPECT_EQ(runTnvctl(args).err, QString()) << args.join(' ').toStdString();
}

TEST(TnvctlRulesTest, AFileOfDashIsReadFromStandardInput)
{
    const struct
    {
        QStringList args;
        QString file;
    } cases[] = {
        {{"monitor-rules", "render", "-", "--app", "7"}, MonitorExample},
        {{"pagecache-rules", "render", "-", "--app", "7"}, PageCacheExample},
        {{"rule-json", "render", "-", "--app", "7"}, JsonExample},
    };
    for (const auto &c : cases) {
        QFile file(c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList fromFile = c.args;
        // Replaces "-" with the path, so the two runs differ only in where the bytes come from.
        fromFile[2] = c.file;
        const TnvctlResult piped = runTnvctl(TnvctlRun{c.args, file.readAll()});
        EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
        EXPECT_EQ(piped.out, runTnvctl(fromFile).out) << c.file.toStdString();
    }
    const TnvctlResult typo = runTnvctl(TnvctlRun{{"pagecache-rules", "render", "-"}, "<p>\n<url nmae=\"x\"/></p>"});
    EXPECT_EQ(typo.exitCode, 2);
    EXPECT_TRUE(typo.err.startsWith(QStringLiteral("tnvctl: <stdin>:2:1: unknown attribute \"nmae\" of <url>")))
        << typo.err.toStdString();
}

namespace {

class TnvctlApplyTest : public ConsoleClientTest
{
protected:
    // args is taken by value so the fixture options can be appended. Every run is made at -vvvvv,
    // and both streams are then checked for the key hash and the database password.
    TnvctlResult run(QStringList args)
    {
        args << QStringLiteral("--base-dir") << dir.path() << QStringLiteral("--data-dir") << dataDir()
             << QStringLiteral("--key-name") << KeyName << QStringLiteral("-vvvvv");
        const TnvctlResult r = runTnvctl(args);
        for (const QString &secret : {KeyHash, DbPassword})
            EXPECT_FALSE(r.out.contains(secret) || r.err.contains(secret)) << "secret in tnvctl output";
        return r;
    }
};

} // namespace

TEST_F(TnvctlApplyTest, ApplyPostsEveryRuleAndPrintsTheCount)
{
    const struct
    {
        QStringList args;
        const char *path;
        int posts;
        QByteArray notifyChange;
    } cases[] = {
        {{"monitor-rules", "apply", MonitorExample, "--app", "7", "--console", peer.url()},
         "/api/monitorRuleSave", 2, "0"},
        {{"monitor-rules", "apply", MonitorExample, "--app", "7", "--notify-change", "--console", peer.url()},
         "/api/monitorRuleSave", 2, "1"},
        {{"pagecache-rules", "apply", PageCacheExample, "--console", peer.url()}, "/api/pagecacheSaveRule", 2, "0"},
        {{"pagecache-rules", "apply", PageCacheExample, "--app", "4", "--notify-change", "--console", peer.url()},
         "/api/pagecacheSaveApplicationRule", 2, "1"},
    };
    for (const auto &c : cases) {
        // Clearing the peer makes requests() hold only this case's posts.
        peer.clear();
        const TnvctlResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.path << "\n" << r.err.toStdString();
        // stdout is the number of rules posted. Pagecache rules go to pagecacheSaveRule without
        // --app and to pagecacheSaveApplicationRule with it.
        EXPECT_EQ(r.out, QStringLiteral("%1\n").arg(c.posts));
        const QList<PeerRequest> received = peer.requests();
        ASSERT_EQ(received.size(), c.posts) << c.path;
        for (const PeerRequest &request : received) {
            EXPECT_EQ(request.path, QLatin1String(c.path));
            EXPECT_TRUE(request.signatureOk);
            // notifyChange is always the last field: "1" with --notify-change and "0" without it.
            EXPECT_EQ(request.fields.last(), (QPair<QByteArray, QByteArray>("notifyChange", c.notifyChange)));
        }
    }
}

TEST_F(TnvctlApplyTest, ApplyFailsWhenAnyRuleIsRefusedAndSaysWhich)
{
    // Leaves out -vvvvv so stderr holds only the failure line that the test counts.
    const QStringList quietly{"--base-dir", dir.path(), "--data-dir", dataDir(), "--key-name", KeyName};
    const QString secondRule = monitorRuleNames(MonitorExample).value(1);
    // The first rule is accepted and the second refused, so the message must name rule #2 together
    // with the name the library reads for it.
    peer.queue({PeerAnswer(), PeerAnswer::apiError(400, QStringLiteral("Bad trigger"))});
    const QStringList apply{"monitor-rules", "apply", MonitorExample, "--app", "7", "--console", peer.url()};
    const TnvctlResult r = runTnvctl(apply + quietly);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, QStringLiteral("1\n"));
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << "one line says what failed: " << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tnvctl: posted 1 of 2 rules, 1 failed: #2 \"%1\"").arg(secondRule)))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Bad trigger"))) << r.err.toStdString();

    // Now the first rule is refused; its JSON index is 1, so the index counts from 1, as the
    // text's #2 does.
    peer.queue({PeerAnswer::apiError(500, QStringLiteral("Down")), PeerAnswer()});
    const TnvctlResult json = runTnvctl(apply + quietly + QStringList{"--json"});
    EXPECT_EQ(json.exitCode, 2);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_TRUE(o.value("error").toString().startsWith(QStringLiteral("posted 1 of 2 rules, 1 failed")));
    EXPECT_EQ(o.value("posted").toInt(), 1);
    EXPECT_EQ(o.value("rules").toInt(), 2);
    const QJsonArray failed = o.value("failed").toArray();
    ASSERT_EQ(failed.size(), 1) << json.out.toStdString();
    EXPECT_EQ(failed[0].toObject().value("index").toInt(), 1);
    EXPECT_TRUE(failed[0].toObject().value("error").toString().contains(QStringLiteral("Down")));

    // Nobody listens: said once for the whole file, not once per rule, and nothing counts as posted.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
    const TnvctlResult unreached = runTnvctl(QStringList{"pagecache-rules", "apply", PageCacheExample, "--console",
                                                        nowhere} + quietly);
    EXPECT_EQ(unreached.exitCode, 2);
    EXPECT_EQ(unreached.out, QString());
    // An unreachable console is reported once for the whole file, and stdout stays empty because
    // no count is printed.
    EXPECT_EQ(unreached.err, QStringLiteral("tnvctl: cannot reach the console at %1 (Connection refused); none of "
                                            "the 2 rules was posted\n")
                                 .arg(nowhere));
}

TEST_F(TnvctlApplyTest, ApplyOfAFileThatDoesNotReadWholePostsNothing)
{
    const QString cut = writeFile(QStringLiteral("cut.xml"),
                                  "<rules><rule><ruleProperties><name>kept</name></ruleProperties></rule><rule>");
    // A missing file, a cut file, JSON given as XML and a pagecache file with no rules all end
    // with exit 2 before any request reaches the peer, so apply reads the whole file before it
    // posts anything.
    const QStringList cases[] = {
        {"monitor-rules", "apply", "/nonexistent/rules.xml", "--app", "7"},
        {"monitor-rules", "apply", cut, "--app", "7"},
        {"monitor-rules", "apply", JsonExample, "--app", "7"},
        {"pagecache-rules", "apply", "/nonexistent/rules.xml"},
        {"pagecache-rules", "apply", JsonExample},
        {"pagecache-rules", "apply", writeFile(QStringLiteral("empty.xml"), "<pagecache/>")},
    };
    for (const QStringList &args : cases) {
        peer.clear();
        const TnvctlResult r = run(args + QStringList{"--console", peer.url()});
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was posted"))) << r.err.toStdString();
        EXPECT_TRUE(peer.requests().isEmpty()) << args.join(' ').toStdString();
    }
}

TEST_F(TnvctlApplyTest, AFileThatFailsTheCheckPostsNothingUnlessLenient)
{
    const QString typo = writeFile(QStringLiteral("typo.xml"),
                                   "<pagecache><url path=\"/a\" match_type=\"exakt\"/></pagecache>");
    const QStringList apply{"pagecache-rules", "apply", typo, "--console", peer.url()};
    const TnvctlResult refused = run(apply);
    EXPECT_EQ(refused.exitCode, 2);
    // The summary is the last line and says nothing was posted, which the empty request list
    // confirms.
    EXPECT_TRUE(refused.err.endsWith(QStringLiteral("tnvctl: %1: 1 problem in the file (--lenient takes them as "
                                                    "warnings); nothing was posted\n")
                                         .arg(typo)))
        << refused.err.toStdString();
    EXPECT_TRUE(peer.requests().isEmpty());

    const TnvctlResult lenient = run(apply + QStringList{"--lenient"});
    EXPECT_EQ(lenient.exitCode, 0) << lenient.err.toStdString();
    // "<pagecache>" is 11 characters, so the <url> holding match_type starts at column 12.
    EXPECT_TRUE(lenient.err.contains(QStringLiteral("tnvctl: warning: %1:1:12: match_type \"exakt\"").arg(typo)))
        << lenient.err.toStdString();
    ASSERT_EQ(peer.requests().size(), 1);
    // What the library makes of it, as its documentation says.
    EXPECT_TRUE(peer.requests()[0].fields.contains(QPair<QByteArray, QByteArray>("matchType", "regexIMatch")));

    // From standard input, the library reads the same bytes through a private copy.
    QFile example(MonitorExample);
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    peer.clear();
    // No -vvvvv or fixture run() here; the two monitor rules from standard input are posted just
    // as they would be from the file.
    const TnvctlResult piped = runTnvctl(TnvctlRun{{"monitor-rules", "apply", "-", "--app", "7", "--console",
                                                    peer.url(), "--base-dir", dir.path(), "--data-dir", dataDir(),
                                                    "--key-name", KeyName},
                                                   example.readAll()});
    EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, QStringLiteral("2\n"));
    EXPECT_EQ(peer.requests().size(), 2);
}

TEST_F(TnvctlApplyTest, ConsoleRequestsReachThePeer)
{
    // The queued answers are used in order: the first sync gets a success and prints 200, the
    // second gets 500 and prints 500.
    peer.queue({PeerAnswer(), PeerAnswer::apiError(500, QStringLiteral("No such server"))});
    const TnvctlResult ok = run({"console", "sync", "--app", "3", "--server", "8", "--console", peer.url()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, QStringLiteral("200\n"));
    const TnvctlResult failed = run({"console", "sync", "--app", "3", "--server", "8", "--console", peer.url()});
    // An answer the console refuses gives exit 1, unlike exit 2 for a request that never arrives
    // or is not accepted.
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, QStringLiteral("500\n"));
    EXPECT_TRUE(failed.err.contains(QLatin1String("Error while synchronizing app 3 . No such server")))
        << failed.err.toStdString();

    const TnvctlResult email = run({"console", "email", "welcome", "--to", "ann@example.com", "--subject", "a+b",
                                    "--param", "lang=de", "--param", "x==y", "--console", peer.url()});
    EXPECT_EQ(email.exitCode, 0) << email.err.toStdString();
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[2].path, QStringLiteral("/api/emailSend"));
    // The two syncs came first, so the e-mail is the third request. Unset options are sent as
    // empty fields in a fixed order, and --param splits at the first '=', so "x==y" becomes x with
    // the value "=y".
    EXPECT_EQ(received[2].fields, (QList<QPair<QByteArray, QByteArray>>{{"templateName", "welcome"},
                                                                       {"to", "ann@example.com"},
                                                                       {"toName", ""},
                                                                       {"from", ""},
                                                                       {"fromName", ""},
                                                                       {"subject", "a+b"},
                                                                       {"replyTo", ""},
                                                                       {"templateParams[lang]", "de"},
                                                                       {"templateParams[x]", "=y"}}));

    peer.queue({PeerAnswer::apiError(403, QStringLiteral("Template unknown"))});
    const TnvctlResult refused = run({"console", "email", "nope", "--to", "ann@example.com", "--console", peer.url()});
    // A refused e-mail request exits 2, not 1 as a refused sync does.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("tnvctl: the console did not accept the e-mail request")))
        << refused.err.toStdString();
    const TnvctlResult unreached = run({"console", "sync", "--app", "3", "--server", "8", "--console",
                                        QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort())});
    EXPECT_EQ(unreached.exitCode, 2);
    EXPECT_TRUE(unreached.err.contains(QStringLiteral("did not reach the console"))) << unreached.err.toStdString();
    // Calls runTnvctl directly because run() would add the fixture's --key-name after "missing".
    const TnvctlResult noKey = runTnvctl({"console", "sync", "--app", "3", "--server", "8", "--console", peer.url(),
                                          "--key-name", "missing", "--base-dir", dir.path(), "--data-dir", dataDir()});
    EXPECT_EQ(noKey.exitCode, 2);
    EXPECT_TRUE(noKey.err.contains(QStringLiteral("no Web API key named \"missing\""))) << noKey.err.toStdString();

    // Usage errors: a sync without --server, a --param without '=', and an unknown console
    // subcommand.
    for (const QStringList &wrong : {QStringList{"console", "sync", "--app", "3"},
                                     QStringList{"console", "email", "t", "--param", "novalue"},
                                     QStringList{"console", "wave"}})
        EXPECT_EQ(run(wrong).exitCode, 64) << wrong.join(' ').toStdString();
}

TEST_F(TnvctlApplyTest, DeleteRemovesTheApplicationsRulesFromTheDaemonDatabase)
{
    // A unique connection name keeps this connection apart from any other QSqlDatabase connection
    // in the process.
    const QString connectionName = QUuid::createUuid().toString();
    const auto count = [&](const char *sql) {
        return queryValue(QSqlDatabase::database(connectionName), QLatin1String(sql)).toInt();
    };
    {
        // The handles live only in this block, so none is still open when removeDatabase runs at
        // the end.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(dataDir() + QStringLiteral("/db/tnv.db"));
        ASSERT_TRUE(db.open());
        applySchema(db, QStringLiteral("tnv"));
        QSqlQuery query(db);
        // Rule 1 belongs to app 7 with trigger 10, rule 2 to app 8 with trigger 20, and each
        // trigger has one action.
        for (const char *sql : {"INSERT INTO TNV_MONITOR_RULES (RULE_ID, APP_ID) VALUES (1, 7), (2, 8)",
                                "INSERT INTO TNV_MONITOR_RULE_TRIGGERS (TRIGGER_ID, RULE_ID) VALUES (10, 1), (20, 2)",
                                "INSERT INTO TNV_MONITOR_ACTIONS (TRIGGER_ID) VALUES (10), (20)"})
            ASSERT_TRUE(query.exec(QLatin1String(sql))) << sql;
    }
    // delete works on the daemon database alone, so no console or key name is given.
    const TnvctlResult r = runTnvctl({"monitor-rules", "delete", "--app", "7", "--base-dir", dir.path(), "--data-dir",
                                      dataDir(), "-vvvvv"});
    EXPECT_FALSE(r.err.contains(DbPassword));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM TNV_MONITOR_RULES WHERE APP_ID = 7"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TNV_MONITOR_RULE_TRIGGERS WHERE RULE_ID = 1"), 0);
    // Only app 8's rows remain: one rule, with its trigger 20 and that trigger's action.
    EXPECT_EQ(count("SELECT COUNT(*) FROM TNV_MONITOR_ACTIONS"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TNV_MONITOR_RULES"), 1);
    // Every count() call opens only a temporary handle, so by now the connection can be removed.
    QSqlDatabase::removeDatabase(connectionName);
}

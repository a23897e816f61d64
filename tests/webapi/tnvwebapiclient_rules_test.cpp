// SPDX-License-Identifier: MIT
#include "clientfixture.h"
#include "formdecode.h"
#include "qtprinters.h"

#include <QDir>

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Both url entries produce a post each, so every test on this file expects two requests. The first
// entry carries match_type, lifetime and compress while the second leaves them out. The rejection
// test's log line shows how they are sent: match_type "exact" goes out as matchType=exactMatch and
// compress "true" as compress=TRUE.
const QByteArray TwoPageCacheRules = R"(<pagecache>
  <url schema="https" host="a.example" path="/x" name="first" match_type="exact" lifetime="60" compress="true"/>
  <url schema="http" host="b.example" path="/y" name="second"/>
</pagecache>)";

// Builds a rules document with one rule element per name, each with the same one-condition block.
// For example {"a", QString()} gives two rules, and the second has no ruleProperties element, so
// it is an unnamed rule.
QByteArray monitorRules(const QStringList &names)
{
    QByteArray xml = "<rules>";
    for (const QString &name : names) {
        xml += "<rule>";
        // The test is isNull, not isEmpty: an empty but non-null string still writes an empty name
        // element, and only a null one leaves the element out.
        if (!name.isNull())
            xml += "<ruleProperties><name>" + name.toUtf8() + "</name></ruleProperties>";
        xml += "<ruleConditions><condition><operand>1</operand></condition></ruleConditions></rule>";
    }
    return xml + "</rules>";
}

} // namespace

// appId -1 must go to pagecacheSaveRule and 42 to pagecacheSaveApplicationRule. The expected
// fields come from readPageCacheRules itself, so this checks the endpoint and the appended notify
// pair, not the parsing.
TEST_F(ConsoleClientTest, PageCacheRulesGoOutOnePostEachWithTheNotifyFields)
{
    const QString file = writeFile(QStringLiteral("pagecache.xml"), TwoPageCacheRules);
    const struct
    {
        int appId;
        bool notifyChange;
        const char *path;
    } cases[] = {
        {-1, false, "/api/pagecacheSaveRule"},
        {42, true, "/api/pagecacheSaveApplicationRule"},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        // Clearing the peer makes each case count its own requests from zero, since both cases
        // share one client and one peer.
        peer.clear();
        EXPECT_EQ(client->applyPageCacheRule(file, c.appId, c.notifyChange), 2u);
        const QList<PeerRequest> received = peer.requests();
        const QList<Fields> expected = TNVWebApiClient::readPageCacheRules(file, c.appId);
        ASSERT_EQ(received.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(received[i].path, QLatin1String(c.path));
            // notifySelfOnly is 1 in every case and notifyChange follows the flag. Both come after
            // the rule's own fields, in that order.
            EXPECT_EQ(received[i].fields, (expected[i] + Fields{{"notifySelfOnly", "1"},
                                                                {"notifyChange", c.notifyChange ? "1" : "0"}}));
            EXPECT_TRUE(received[i].signatureOk);
        }
        // applicationId is the fourth field, after urlScheme, urlHost and urlPath. It is sent even
        // when it is -1.
        EXPECT_EQ(received[0].fields[3], (QPair<QByteArray, QByteArray>("applicationId", QByteArray::number(c.appId))));
    }
}

// A rejected post does not stop the loop, and the returned count still says 2: it counts rules
// posted, not rules accepted.
TEST_F(ConsoleClientTest, RejectedPageCacheRuleIsLoggedCountedAndTheNextOneStillPosted)
{
    const QString file = writeFile(QStringLiteral("pagecache.xml"), TwoPageCacheRules);
    // Answers are used in order: the first post gets a 409 with an API message, the second gets
    // the default answer.
    peer.queue({PeerAnswer::apiError(409, QStringLiteral("Duplicate rule")), PeerAnswer()});
    EXPECT_EQ(makeClient()->applyPageCacheRule(file, 7, false), 2u);
    EXPECT_EQ(peer.requests().size(), 2);
    // The API's message text ends up on the level-0 line; this form of the line names no rule.
    EXPECT_EQ(log.at(0), QStringList{QStringLiteral("Error while posting rule: Duplicate rule")});
    const QStringList level3 = log.at(3);
    ASSERT_EQ(level3.size(), 3);
    EXPECT_EQ(level3[0], QStringLiteral("Posting pagecacheSaveRule with args urlScheme=https urlHost=a.example "
                                        "urlPath=/x applicationId=7 name=first matchType=exactMatch lifetime=60 "
                                        "compress=TRUE conditionsType=and notifySelfOnly=1 notifyChange=0"));
    EXPECT_TRUE(level3[1].startsWith(QLatin1String("Posting pagecacheSaveRule with args urlScheme=http ")));
    // There is only one success line because only the second post was accepted. The rejected
    // post's response body goes to level 4 instead.
    EXPECT_EQ(level3[2], QStringLiteral("Rule was successfully set"));
    ASSERT_EQ(log.at(4).size(), 1);
    EXPECT_TRUE(log.at(4)[0].startsWith(QLatin1String("webAPI response body::")));
}

// A missing file, a file that breaks before any complete url, and a root with no url all return 0,
// post nothing and leave the log silent.
TEST_F(ConsoleClientTest, UnusablePageCacheFilesPostNothing)
{
    const auto client = makeClient();
    for (const QString &file : {QStringLiteral("/nonexistent/rules.xml"),
                                writeFile(QStringLiteral("broken.xml"), "<pagecache><url path=\"/\">"),
                                writeFile(QStringLiteral("empty.xml"), "<pagecache/>")})
        EXPECT_EQ(client->applyPageCacheRule(file, 1, false), 0u) << file.toStdString();
    EXPECT_TRUE(peer.requests().isEmpty());
    EXPECT_TRUE(log.silent());
}

TEST_F(ConsoleClientTest, MonitorRulesArePostedInOrderAndARejectedOneIsCounted)
{
    // The null third name gives an unnamed rule, which the last log line checks.
    const QString file = writeFile(QStringLiteral("rules.xml"),
                                   monitorRules({QStringLiteral("first"), QStringLiteral("second"), QString()}));
    peer.queue({PeerAnswer(), PeerAnswer::apiError(409, QStringLiteral("Name taken")), PeerAnswer()});
    // The second of three posts is rejected, yet the count is 3.
    EXPECT_EQ(makeClient()->applyMonitorRule(file, 7, false), 3u);

    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 3);
    for (const PeerRequest &r : received) {
        EXPECT_EQ(r.path, QStringLiteral("/api/monitorRuleSave"));
        EXPECT_TRUE(r.signatureOk);
        // Each monitor rule is posted with ruleId=-1 first and the notify pair last.
        EXPECT_TRUE(r.rawBody.startsWith("ruleId=-1&"));
        EXPECT_TRUE(r.rawBody.endsWith("&notifySelfOnly=1&notifyChange=0")) << r.rawBody.toStdString();
    }
    // A nested XML element becomes a bracketed key: ruleProperties/name is sent as
    // ruleProperties[name], the fifth field.
    EXPECT_EQ(received[0].fields[4], (QPair<QByteArray, QByteArray>("ruleProperties[name]", "first")));

    const QStringList posting = log.at(3);
    ASSERT_EQ(posting.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(posting[i], QStringLiteral("Posting ") + QString::fromLatin1(received[i].rawBody));
    // Unlike the page-cache message, this one quotes the rejected rule's name.
    EXPECT_EQ(log.at(0), QStringList{QStringLiteral("Error while posting rule \"second\": Name taken")});
    const QStringList details = log.at(4);
    ASSERT_EQ(details.size(), 3);
    EXPECT_EQ(details[0], QStringLiteral("Rule \"first\" was successfully set"));
    EXPECT_TRUE(details[1].startsWith(QLatin1String("webAPI response body::")));
    // An unnamed rule shows an empty pair of quotes.
    EXPECT_EQ(details[2], QStringLiteral("Rule \"\" was successfully set"));
}

TEST_F(ConsoleClientTest, NotifyFlagsCloseEveryMonitorRuleBody)
{
    const QString file = writeFile(QStringLiteral("rules.xml"), monitorRules({QStringLiteral("only")}));
    const auto client = makeClient();
    for (const bool notifyChange : {false, true}) {
        peer.clear();
        ASSERT_EQ(client->applyMonitorRule(file, 3, notifyChange), 1u);
        const QList<PeerRequest> received = peer.requests();
        ASSERT_EQ(received.size(), 1);
        const Fields fields = received[0].fields;
        // Guards the mid() below against a body shorter than the two notify fields.
        ASSERT_GE(fields.size(), 2);
        EXPECT_EQ(fields.mid(fields.size() - 2),
                  (Fields{{"notifySelfOnly", "1"}, {"notifyChange", notifyChange ? "1" : "0"}}));
    }
}

TEST_F(ConsoleClientTest, MonitorRuleFilesThatCannotBeUsedFully)
{
    const auto client = makeClient();
    // Missing: nothing posted, nothing logged.
    EXPECT_EQ(client->applyMonitorRule(dir.filePath(QStringLiteral("missing.xml")), 1, false), 0u);
    EXPECT_TRUE(log.silent());

    // Without any rule element.
    EXPECT_EQ(client->applyMonitorRule(writeFile(QStringLiteral("none.xml"), "<rules/>"), 1, false), 0u);

    // Exists but cannot be opened: one level-0 line with the name and the device's error text.
    const QString unreadable = dir.filePath(QStringLiteral("a-directory.xml"));
    // A directory at the rules path exists but cannot be opened as a file; that is how the
    // unreadable case is made.
    ASSERT_TRUE(QDir().mkpath(unreadable));
    EXPECT_EQ(client->applyMonitorRule(unreadable, 1, false), 0u);
    ASSERT_EQ(log.at(0).size(), 1);
    EXPECT_TRUE(log.at(0)[0].startsWith(QStringLiteral("Can't open rules file %1 . ").arg(unreadable)))
        << log.at(0)[0].toStdString();
    EXPECT_TRUE(peer.requests().isEmpty());

    // Malformed: the rules completed before the fault are posted, the one cut off is not.
    QByteArray cut = monitorRules({QStringLiteral("kept"), QStringLiteral("also kept")});
    // Removing the closing root tag and adding an unfinished rule makes the document end in the
    // middle of the third rule.
    cut.chop(int(strlen("</rules>")));
    cut += "<rule><ruleProperties><name>cut off</name></ruleProperties>";
    // Parsing stops at the fault, but the two rules already read are still posted.
    EXPECT_EQ(client->applyMonitorRule(writeFile(QStringLiteral("cut.xml"), cut), 1, false), 2u);
    QStringList names;
    for (const PeerRequest &r : peer.requests())
        names << QString::fromUtf8(r.fields.value(4).second);
    EXPECT_EQ(names, (QStringList{QStringLiteral("kept"), QStringLiteral("also kept")}));
}

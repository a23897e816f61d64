// SPDX-License-Identifier: MIT
#include "YDMonitorRuleXmlContentHandler.h"

#include "formdecode.h"
#include "peak_memory.h"
#include "qtprinters.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// The outcome of one read: whether parse succeeded, the handler's error text, and each rule as a
// pair of its name and its form-encoded body.
struct ReadResult
{
    bool ok = false;
    QString error;
    QList<QPair<QString, QByteArray>> rules;

    // QList::value returns a default pair for an index out of range. A missing rule therefore
    // decodes from an empty body instead of reading past the list.
    Fields fields(int rule) const { return decodeForm(rules.value(rule).second); }
};

// xml is taken by value because QBuffer needs a pointer to a modifiable array, and the buffer
// reads this copy. The error and the rules are collected even when parse fails, so tests can check
// the rules kept before a fault. appId becomes the app_id item.
ReadResult readRules(QByteArray xml, int appId = 7)
{
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    YDMonitorRuleXmlContentHandler handler(appId);
    ReadResult result;
    result.ok = handler.parse(buffer);
    result.error = handler.errorString();
    result.rules = handler.getRules();
    return result;
}

// Uses EXPECT rather than ASSERT, so it can still return a value: a file that fails to open is
// recorded, and empty bytes are returned.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray ruleXml(const QByteArray &inner)
{
    return "<rules><rule>" + inner + "</rule></rules>";
}

} // namespace

// Items come in document order, and each container element adds an id item of "-1" ahead of its
// children. An element adds an item only if it is present, so the empty condition gives only its
// condition_id.
TEST(MonitorRuleReaderTest, WorkedExampleGivesEveryItemInDocumentOrder)
{
    const ReadResult r = readRules(R"(<?xml version="1.0"?>
<rules>
  <rule>
    <ruleProperties><name>Slow pages</name></ruleProperties>
    <ruleConditions><condition><operation>gt</operation></condition></ruleConditions>
    <ruleTriggers>
      <trigger>
        <triggerProperties><severity>2</severity></triggerProperties>
        <triggerConditions><condition/></triggerConditions>
        <triggerActions><action><action_type>1</action_type></action></triggerActions>
      </trigger>
    </ruleTriggers>
  </rule>
</rules>)");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.rules.size(), 1);
    EXPECT_EQ(r.rules[0].first, QStringLiteral("Slow pages"));
    // ruleProperties adds four identity items before its children: ruleId, rule_parent_id, creator
    // and app_id. app_id carries the 7 passed to readRules.
    const Fields expected = {
        {"ruleId", "-1"},
        {"ruleProperties[rule_parent_id]", "-1"},
        {"ruleProperties[creator]", "2"},
        {"ruleProperties[app_id]", "7"},
        {"ruleProperties[name]", "Slow pages"},
        {"ruleConditions[0][condition_id]", "-1"},
        {"ruleConditions[0][operation]", "gt"},
        {"ruleTriggers[0][triggerProperties][trigger_id]", "-1"},
        {"ruleTriggers[0][triggerProperties][severity]", "2"},
        {"ruleTriggers[0][triggerConditions][0][condition_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_type]", "1"},
    };
    EXPECT_EQ(r.fields(0), expected);
}

TEST(MonitorRuleReaderTest, EachRuleStartsAfreshAndKeepsItsOrder)
{
    // The second rule must carry nothing from the first: not its name, not its enabled item.
    const ReadResult r = readRules(R"(<rules>
  <rule><ruleProperties><name>first</name><enabled>1</enabled></ruleProperties></rule>
  <rule><ruleConditions><condition><operand>x</operand></condition></ruleConditions></rule>
</rules>)");
    ASSERT_EQ(r.rules.size(), 2);
    EXPECT_EQ(r.rules[0].first, QStringLiteral("first"));
    // An unnamed rule keeps an empty name, and without ruleProperties it has no identity items.
    EXPECT_EQ(r.rules[1].first, QString());
    EXPECT_EQ(r.fields(1), (Fields{{"ruleId", "-1"},
                                   {"ruleConditions[0][condition_id]", "-1"},
                                   {"ruleConditions[0][operand]", "x"}}));
}

// The reader emits one item for each piece of text it is handed. A comment or a CDATA section
// splits a value into several pieces. The rule's name is the last piece of its name element. Blank
// text between elements adds nothing, but blanks inside a value are kept.
TEST(MonitorRuleReaderTest, TextIsSentAsWrittenOneItemPerPiece)
{
    const struct
    {
        const char *what;
        QByteArray properties;
        Fields items;
        QString name;
    } cases[] = {
        {"blanks around a value", "<name>  padded name </name><url> /a b </url>",
         {{"ruleProperties[name]", "  padded name "}, {"ruleProperties[url]", " /a b "}}, "  padded name "},
        {"a comment splits the text", "<name>first<!-- note -->second</name>",
         {{"ruleProperties[name]", "first"}, {"ruleProperties[name]", "second"}}, "second"},
        {"a CDATA section is a piece of its own", "<name>a<![CDATA[ & b]]></name>",
         {{"ruleProperties[name]", "a"}, {"ruleProperties[name]", " & b"}}, " & b"},
        {"reserved characters and non-ASCII text", "<name>a+b &amp; c=d [x] \xc3\xa9</name>",
         {{"ruleProperties[name]", "a+b & c=d [x] \xc3\xa9"}}, QStringLiteral("a+b & c=d [x] \u00e9")},
        {"blank text between elements adds nothing", "\n   <name>n</name>\n\t ", {{"ruleProperties[name]", "n"}}, "n"},
    };
    for (const auto &c : cases) {
        const ReadResult r = readRules(ruleXml("<ruleProperties>" + c.properties + "</ruleProperties>"));
        ASSERT_EQ(r.rules.size(), 1) << c.what;
        // mid(4) skips the four identity items that every ruleProperties adds, leaving only the
        // items from the case's own text.
        EXPECT_EQ(r.fields(0).mid(4), c.items) << c.what;
        EXPECT_EQ(r.rules[0].first, c.name) << c.what;
    }
}

// Condition and action numbers restart at 0 inside each trigger. The stray condition lies outside
// any container, so its key has no prefix. Its index carries on from the last condition numbered,
// which was trigger 1's condition 0, so it is 1.
TEST(MonitorRuleReaderTest, IndicesRestartPerContainerAndContinueOutsideOne)
{
    const ReadResult r = readRules(ruleXml(R"(
<ruleTriggers>
  <trigger>
    <triggerConditions><condition><operation>a</operation></condition><condition/></triggerConditions>
    <triggerActions><action/><action/></triggerActions>
  </trigger>
  <trigger>
    <triggerConditions><condition><operation>b</operation></condition></triggerConditions>
    <triggerActions><action/></triggerActions>
  </trigger>
</ruleTriggers>
<condition><operation>stray</operation></condition>)"));
    ASSERT_EQ(r.rules.size(), 1);
    const Fields expected = {
        {"ruleId", "-1"},
        {"ruleTriggers[0][triggerConditions][0][condition_id]", "-1"},
        {"ruleTriggers[0][triggerConditions][0][operation]", "a"},
        {"ruleTriggers[0][triggerConditions][1][condition_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_id]", "-1"},
        {"ruleTriggers[0][triggerActions][1][action_id]", "-1"},
        {"ruleTriggers[1][triggerConditions][0][condition_id]", "-1"},
        {"ruleTriggers[1][triggerConditions][0][operation]", "b"},
        {"ruleTriggers[1][triggerActions][0][action_id]", "-1"},
        // Not inside a conditions container: numbering goes on from the last condition.
        {"[1][condition_id]", "-1"},
        {"[1][operation]", "stray"},
    };
    EXPECT_EQ(r.fields(0), expected);
}

// Rule 1 numbers its triggers 0 and 1. Rule 2's trigger has no ruleTriggers container, so the
// count is not reset and goes on to 2. Its key has no prefix.
TEST(MonitorRuleReaderTest, IndicesCarryOverBetweenRulesUntilTheirContainerStarts)
{
    const ReadResult r = readRules(R"(<rules>
  <rule><ruleTriggers><trigger/><trigger/></ruleTriggers></rule>
  <rule><trigger><triggerProperties/></trigger></rule>
</rules>)");
    ASSERT_EQ(r.rules.size(), 2);
    EXPECT_EQ(r.fields(1), (Fields{{"ruleId", "-1"}, {"[2][triggerProperties][trigger_id]", "-1"}}));
}

TEST(MonitorRuleReaderTest, OnlyLocalNamesCount)
{
    // Namespace prefixes are ignored. The five items are the four identity items plus the name.
    const ReadResult r = readRules(R"(<m:rules xmlns:m="urn:x"><m:rule>
  <m:ruleProperties><m:name>ns</m:name></m:ruleProperties></m:rule></m:rules>)");
    ASSERT_EQ(r.rules.size(), 1);
    EXPECT_EQ(r.rules[0].first, QStringLiteral("ns"));
    EXPECT_EQ(r.fields(0).size(), 5);
}

TEST(MonitorRuleReaderTest, FaultsKeepOnlyTheRulesCompletedBeforeThem)
{
    // Two complete rules. Every fault case below comes after them, except the two read from test
    // data files.
    const QByteArray twoGoodRules = "<rules><rule><ruleProperties><name>one</name></ruleProperties></rule>"
                                    "<rule><ruleProperties><name>two</name></ruleProperties></rule>";
    const struct
    {
        const char *what;
        QByteArray xml;
        QStringList names;
        const char *errorContains;
    } cases[] = {
        {"a mismatched tag inside the third rule",
         twoGoodRules + "<rule><ruleProperties><name>three</ruleProperties></rule></rules>", {"one", "two"}, ""},
        {"a file cut off inside a rule", twoGoodRules + "<rule><ruleProperties><name>thr", {"one", "two"}, ""},
        {"nesting past the bound", twoGoodRules + "<rule>" + QByteArray("<p>").repeated(300), {"one", "two"},
         "nested deeper"},
        {"billion laughs", fileBytes(QStringLiteral(TNV_TEST_DATA_DIR "/xml/billion_laughs.xml")), {},
         "expand into more than"},
        {"an external entity", fileBytes(QStringLiteral(TNV_TEST_DATA_DIR "/xml/external_entity.xml")), {},
         "External entity"},
    };
    for (const auto &c : cases) {
        const ReadResult r = readRules(c.xml);
        EXPECT_FALSE(r.ok) << c.what;
        // An empty errorContains matches any text. For those cases only the failure itself and the
        // kept rules are checked.
        EXPECT_TRUE(r.error.contains(QLatin1String(c.errorContains))) << c.what << ": " << r.error.toStdString();
        QStringList names;
        for (const auto &rule : r.rules) {
            names << rule.first;
            // No kept rule body may contain the marker text SENTINEL that the fault cases can
            // carry.
            EXPECT_FALSE(rule.second.contains("SENTINEL")) << c.what;
        }
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(MonitorRuleReaderTest, ShippedExampleFileReadsCleanly)
{
    // The shipped example must read without error into two named rules. Each body must begin with
    // ruleId=-1&, which makes ruleId the first item of every rule.
    const ReadResult r = readRules(fileBytes(QStringLiteral(TNV_SOURCE_DIR "/examples/rules/monitor_rules.xml")));
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.rules.size(), 2);
    for (const auto &rule : r.rules) {
        EXPECT_FALSE(rule.first.isEmpty());
        EXPECT_TRUE(rule.second.startsWith("ruleId=-1&")) << rule.second.toStdString();
    }
}

namespace {

// 256 << 20 is 268,435,456 bytes, the most the peak memory may grow while one file is read.
constexpr std::uint64_t MaxPeakGrowth = 256u << 20;

QByteArray goodRule(const QByteArray &name)
{
    return "<rule><ruleProperties><name>" + name + "</name></ruleProperties></rule>";
}

/** depth nested elements, each named by length letters, with inner in the deepest. */
QByteArray nestedNames(int depth, int length, const QByteArray &inner)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i) {
        // The first letter cycles from a to z with the depth, and the remaining length - 1 letters
        // are 'n'. Depth 0 with length 3 gives "ann", and depth 1 gives "bnn".
        const QByteArray name = QByteArray(1, char('a' + i % 26)) + QByteArray(length - 1, 'n');
        open += '<' + name + '>';
        // Closing tags are prepended, so they close in the reverse of the order they were opened.
        close.prepend("</" + name + '>');
    }
    return open + inner + close;
}

} // namespace

// Files of up to about a megabyte shaped to make the reader build far more
// than they hold: every one is read within a bounded peak, refused at the
// bound it breaks, with the rules before it kept as for any other fault.
TEST(MonitorRuleReaderTest, HostileShapesAreRefusedAtTheirBoundWithinBoundedMemory)
{
    // One internal entity of 4,000 characters, declared before the root element.
    const QByteArray entity = "<!DOCTYPE rules [<!ENTITY big '" + QByteArray(4000, 'x') + "'>]>";
    const struct
    {
        const char *what;
        QByteArray xml;
        QStringList names;
        const char *errorContains;
    } cases[] = {
        {"long element names nested deep, many leaves under them",
         "<rules>" + goodRule("one") + "<rule>"
             + nestedNames(250, 1000, QByteArray("<v>1</v>").repeated(2000)) + "</rule></rules>",
         {"one"}, "key longer than 4096 bytes"},
        {"one entity used 20,000 times",
         entity + "<rules>" + goodRule("one") + "<rule><ruleProperties><name>"
             + QByteArray("&big;").repeated(20000) + "</name></ruleProperties></rule></rules>",
         {}, "expand into more than 1048576 characters"},
        {"one entity used once in each of 20,000 items",
         entity + "<rules>" + goodRule("one") + "<rule><ruleProperties>"
             + QByteArray("<v>&big;</v>").repeated(20000) + "</ruleProperties></rule></rules>",
         {}, "expand into more than"},
        {"a key just within the bound for 100,000 short items",
         "<rules>" + goodRule("one") + "<rule>" + nestedNames(4, 1000, QByteArray("<v>1</v>").repeated(100000))
             + "</rule></rules>",
         {"one"}, "A rule longer than 8388608 bytes"},
        {"one text longer than a megabyte", "<rules>" + goodRule("one") + "<rule><ruleProperties><name>"
             + QByteArray(1100000, 't') + "</name></ruleProperties></rule></rules>",
         {"one"}, "text longer than 1048576 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Memory is measured only where the bounds apply and the peak could be reset. The && stops
        // the reset from being tried where the bounds do not apply.
        const bool measured = tnvtest::peakMemoryBoundsApply() && tnvtest::resetPeakMemory();
        const std::uint64_t before = tnvtest::currentMemoryBytes();
        const ReadResult r = readRules(c.xml);
        if (measured)
            EXPECT_LT(tnvtest::peakMemoryBytes() - before, MaxPeakGrowth);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.errorContains))) << r.error.toStdString();
        QStringList names;
        for (const auto &rule : r.rules)
            names << rule.first;
        EXPECT_EQ(names, c.names);
    }
}

// Rules that each stay within their bound still may not add up without end.
TEST(MonitorRuleReaderTest, ManyRulesAsLargeAsOneMayBeAreRefusedTogether)
{
    // Each rule has 1,900 items with keys under 4,096 bytes each, so it stays under 7,782,400
    // bytes. That is within the 8,388,608-byte rule bound, so each large rule passes alone. Sixty
    // of them exceed the bound on the whole file.
    const QByteArray large = "<rule><ruleProperties><name>large</name></ruleProperties>"
        + nestedNames(4, 1000, QByteArray("<v>1</v>").repeated(1900)) + "</rule>";
    const bool measured = tnvtest::peakMemoryBoundsApply() && tnvtest::resetPeakMemory();
    const std::uint64_t before = tnvtest::currentMemoryBytes();
    const ReadResult r = readRules("<rules>" + goodRule("one") + large.repeated(60) + "</rules>");
    if (measured)
        EXPECT_LT(tnvtest::peakMemoryBytes() - before, MaxPeakGrowth);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QLatin1String("Rules longer than"))) << r.error.toStdString();
    // "one" and at least one large rule are kept. Fewer than 61 means the read stopped before
    // every rule was kept.
    ASSERT_GE(r.rules.size(), 2);
    EXPECT_LT(r.rules.size(), 61);
    EXPECT_EQ(r.rules[0].first, QStringLiteral("one"));
    EXPECT_EQ(r.rules[1].first, QStringLiteral("large"));
}

// The bounds leave room for any ordinary file: a megabyte of ordinary rules
// reads whole, each rule exactly as when it stands alone.
TEST(MonitorRuleReaderTest, OrdinaryFileOfAMegabyteReadsWhole)
{
    const QByteArray example = fileBytes(QStringLiteral(TNV_SOURCE_DIR "/examples/rules/monitor_rules.xml"));
    // ASSERT_GT also catches -1, meaning no <rule> was found, since the example must start with
    // its prolog or root.
    const qsizetype begin = example.indexOf("<rule>");
    const qsizetype end = example.lastIndexOf("</rules>");
    ASSERT_GT(begin, 0);
    const QByteArray rules = example.mid(begin, end - begin);
    const ReadResult one = readRules("<rules>" + rules + "</rules>");
    ASSERT_TRUE(one.ok) << one.error.toStdString();
    // Copies enough to pass a mebibyte. With a 3,000-byte block: 1,048,576 / 3,000 = 349, + 1
    // gives 350 copies, or 1,050,000 bytes.
    const int copies = int((1 << 20) / rules.size()) + 1;

    const ReadResult all = readRules("<rules>" + rules.repeated(copies) + "</rules>");
    EXPECT_TRUE(all.ok) << all.error.toStdString();
    ASSERT_EQ(all.rules.size(), one.rules.size() * copies);
    for (int i = 0; i < all.rules.size(); ++i)
        ASSERT_EQ(all.rules[i], one.rules[i % one.rules.size()]) << i;
}

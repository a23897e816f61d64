// SPDX-License-Identifier: MIT
#include "webapi/pagecacherulereader_p.h"

#include "baselib/xml/xmlbounds_p.h"

#include "peak_memory.h"
#include "qtprinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Fields = YWebApi::formFields;

QList<Fields> readXml(const QByteArray &xml, int appId = 12)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pagecache.xml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    TNVPrivate::PageCacheRuleReader reader(path, appId);
    EXPECT_TRUE(reader.read());
    return reader.getRules();
}

QByteArray valueOf(const Fields &fields, const QByteArray &key)
{
    for (const auto &field : fields) {
        if (field.first == key)
            return field.second;
    }
    return "<absent>";
}

} // namespace

TEST(PageCacheRuleReaderTest, RuleFieldsComeInTheirFixedOrder)
{
    const QList<Fields> rules = readXml(R"(<pagecache><rules>
  <url schema="https" host="shop.example.com" path="/catalog" name="Catalog" match_type="exact"
       lifetime="300" compress="true"/>
</rules></pagecache>)");
    ASSERT_EQ(rules.size(), 1);
    const Fields expected = {
        {"urlScheme", "https"}, {"urlHost", "shop.example.com"}, {"urlPath", "/catalog"},
        {"applicationId", "12"}, {"name", "Catalog"},           {"matchType", "exactMatch"},
        {"lifetime", "300"},     {"compress", "TRUE"},          {"conditionsType", "and"},
    };
    EXPECT_EQ(rules[0], expected);
}

TEST(PageCacheRuleReaderTest, AttributeValuesMapToTheConsoleWords)
{
    const struct
    {
        QByteArray attributes;
        QByteArray key;
        QByteArray value;
    } cases[] = {
        {R"(match_type="exact")", "matchType", "exactMatch"},
        {R"(match_type="regex_match")", "matchType", "regexMatch"},
        {R"(match_type="Exact")", "matchType", "regexIMatch"},
        {"", "matchType", "regexIMatch"},
        {R"(compress="true")", "compress", "TRUE"},
        {R"(compress="TRUE")", "compress", "FALSE"},
        {R"(compress="1")", "compress", "FALSE"},
        {"", "compress", "FALSE"},
        {R"(lifetime=" 5m ")", "lifetime", " 5m "},
        {"", "urlHost", ""},
        {R"(name="attr")", "name", "attr"},
    };
    for (const auto &c : cases) {
        const QList<Fields> rules = readXml("<url " + c.attributes + "><name>child</name></url>");
        ASSERT_EQ(rules.size(), 1) << c.attributes.toStdString();
        EXPECT_EQ(valueOf(rules[0], c.key), c.value) << c.attributes.toStdString();
    }
    // Without a name attribute the first child element "name" gives it.
    EXPECT_EQ(valueOf(readXml(R"(<url name=""><name>first</name><name>second</name></url>)").value(0), "name"),
              QByteArray("first"));
}

TEST(PageCacheRuleReaderTest, ConditionsFollowTheNumberOfAndBlocks)
{
    const struct
    {
        const char *what;
        QByteArray conditions;
        QByteArray conditionsType;
        Fields conditionFields;
    } cases[] = {
        {"no conditions block", "", "and", {}},
        {"one AND block: every condition, global split at the first [",
         R"(<conditions_OR_block><conditions_AND_block>
              <condition global="_COOKIE[lang][x]" element="ignored" type="equals" value="en"/>
              <condition global="_SERVER[HTTPS]" type="set" value=""/>
              <condition global="plain" type="t" value="v"/>
            </conditions_AND_block></conditions_OR_block>)",
         "and",
         {{"conditions[0][global]", "_COOKIE"}, {"conditions[0][element]", "[lang][x]"},
          {"conditions[0][type]", "equals"}, {"conditions[0][value]", "en"},
          {"conditions[1][global]", "_SERVER"}, {"conditions[1][element]", "[HTTPS]"},
          {"conditions[1][type]", "set"}, {"conditions[1][value]", ""},
          {"conditions[2][global]", "plain"}, {"conditions[2][element]", "plain"},
          {"conditions[2][type]", "t"}, {"conditions[2][value]", "v"}}},
        {"three AND blocks: the first condition of each, attributes as written",
         R"(<conditions_OR_block>
              <conditions_AND_block><condition global="g0[a]" element="e0" type="t0" value="v0"/>
                                    <condition global="skipped" element="x" type="x" value="x"/></conditions_AND_block>
              <conditions_AND_block><condition global="g1" element="e1" type="t1" value="v1"/>
                                    <condition global="skipped" element="x" type="x" value="x"/></conditions_AND_block>
              <conditions_AND_block><wrap><condition global="g2" element="e2" type="t2" value="v2"/></wrap>
                                    <condition global="skipped" element="x" type="x" value="x"/></conditions_AND_block>
            </conditions_OR_block>)",
         "or",
         {{"conditions[0][global]", "g0[a]"}, {"conditions[0][element]", "e0"},
          {"conditions[0][type]", "t0"}, {"conditions[0][value]", "v0"},
          {"conditions[1][global]", "g1"}, {"conditions[1][element]", "e1"},
          {"conditions[1][type]", "t1"}, {"conditions[1][value]", "v1"},
          {"conditions[2][global]", "g2"}, {"conditions[2][element]", "e2"},
          {"conditions[2][type]", "t2"}, {"conditions[2][value]", "v2"}}},
        {"two AND blocks, one of them empty",
         R"(<conditions_OR_block><conditions_AND_block/>
              <conditions_AND_block><condition global="g" element="e" type="t" value="v"/></conditions_AND_block>
            </conditions_OR_block>)",
         "or",
         {{"conditions[0][global]", ""}, {"conditions[0][element]", ""},
          {"conditions[0][type]", ""}, {"conditions[0][value]", ""},
          {"conditions[1][global]", "g"}, {"conditions[1][element]", "e"},
          {"conditions[1][type]", "t"}, {"conditions[1][value]", "v"}}},
        {"only the first OR block counts",
         R"(<conditions_OR_block/><conditions_OR_block><conditions_AND_block>
              <condition global="g" type="t" value="v"/></conditions_AND_block></conditions_OR_block>)",
         "and", {}},
    };
    for (const auto &c : cases) {
        const QList<Fields> rules = readXml("<url schema=\"http\">" + c.conditions + "</url>");
        ASSERT_EQ(rules.size(), 1) << c.what;
        EXPECT_EQ(valueOf(rules[0], "conditionsType"), c.conditionsType) << c.what;
        EXPECT_EQ(rules[0].mid(9), c.conditionFields) << c.what;
    }
}

TEST(PageCacheRuleReaderTest, EveryUrlElementAnywhereIsARuleInDocumentOrder)
{
    const QList<Fields> rules = readXml(R"(<a><url path="/1"/><b><c><url path="/2"/></c></b><url path="/3"/></a>)", -1);
    ASSERT_EQ(rules.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(valueOf(rules[i], "urlPath"), "/" + QByteArray::number(i + 1));
        EXPECT_EQ(valueOf(rules[i], "applicationId"), QByteArray("-1"));
    }
}

// A rule is what its element's subtree says: an inner url element belongs to
// the outer rule's subtree as well, an AND block inside another is a block of
// its own, and the name child's text leaves out blank runs outside CDATA.
TEST(PageCacheRuleReaderTest, NestedRulesAndBlocksReadAsTheirSubtreesSay)
{
    const QList<Fields> rules = readXml(R"(<pagecache>
  <url path="/outer">
    <name>Out<b>er</b> <![CDATA[ x ]]> <!-- note --> end&#x20;</name>
    <url path="/inner" name="Inner">
      <conditions_OR_block>
        <condition global="outside" type="t" value="v"/>
        <conditions_AND_block>
          <condition global="g[a]" type="t1" value="v1"/>
          <conditions_AND_block><condition global="n[b]" element="e" type="t2" value="v2"/></conditions_AND_block>
        </conditions_AND_block>
      </conditions_OR_block>
    </url>
  </url>
  <url path="/last"><conditions_OR_block><conditions_AND_block><wrap>
    <condition global="g[a]" type="t1" value="v1"/></wrap>
    <conditions_OR_block><condition global="n[b]" type="t2" value="v2"/></conditions_OR_block>
  </conditions_AND_block></conditions_OR_block><name>&#x20;</name></url>
</pagecache>)");
    const Fields twoBlocks = {
        {"conditionsType", "or"},
        {"conditions[0][global]", "g[a]"}, {"conditions[0][element]", ""},
        {"conditions[0][type]", "t1"}, {"conditions[0][value]", "v1"},
        {"conditions[1][global]", "n[b]"}, {"conditions[1][element]", "e"},
        {"conditions[1][type]", "t2"}, {"conditions[1][value]", "v2"},
    };
    const struct
    {
        QByteArray path;
        QByteArray name;
        Fields conditions;
    } expected[] = {
        {"/outer", "Outer x  end ", twoBlocks},
        {"/inner", "Inner", twoBlocks},
        {"/last", "",
         {{"conditionsType", "and"},
          {"conditions[0][global]", "g"}, {"conditions[0][element]", "[a]"},
          {"conditions[0][type]", "t1"}, {"conditions[0][value]", "v1"},
          {"conditions[1][global]", "n"}, {"conditions[1][element]", "[b]"},
          {"conditions[1][type]", "t2"}, {"conditions[1][value]", "v2"}}},
    };
    ASSERT_EQ(rules.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(valueOf(rules[i], "urlPath"), expected[i].path);
        EXPECT_EQ(valueOf(rules[i], "name"), expected[i].name) << expected[i].path.toStdString();
        EXPECT_EQ(rules[i].mid(8), expected[i].conditions) << expected[i].path.toStdString();
    }
}

TEST(PageCacheRuleReaderTest, FilesThatAreNotUsableXmlGiveNoRules)
{
    const struct
    {
        const char *what;
        QByteArray xml;
    } cases[] = {
        {"not well-formed", R"(<rules><url path="/1"/><url path="/2">)"},
        {"no url element", "<rules><rule/></rules>"},
        {"nesting past the bound", QByteArray("<d>").repeated(300) + "<url/>" + QByteArray("</d>").repeated(300)},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(readXml(c.xml).isEmpty()) << c.what;

    for (const char *name : {"billion_laughs.xml", "external_entity.xml"}) {
        TNVPrivate::PageCacheRuleReader reader(QStringLiteral(TNV_TEST_DATA_DIR "/xml/") + QLatin1String(name), 1);
        EXPECT_TRUE(reader.read()) << name;
        EXPECT_TRUE(reader.getRules().isEmpty()) << name;
    }

    TNVPrivate::PageCacheRuleReader missing(QStringLiteral("/nonexistent/pagecache.xml"), 1);
    EXPECT_FALSE(missing.read());
    EXPECT_TRUE(missing.getRules().isEmpty());
}

// Shapes that make one condition count once for every rule it lies in, or
// expand entities without end: refused, like any file that is not usable XML,
// within a bounded peak; a megabyte of ordinary rules still reads whole.
TEST(PageCacheRuleReaderTest, HostileShapesGiveNoRulesWithinBoundedMemory)
{
    const QByteArray condition = R"(<condition global="_COOKIE[lang]" type="equals" value="en"/>)";
    const QByteArray orAnd = "<conditions_OR_block><conditions_AND_block>";
    const QByteArray andOr = "</conditions_AND_block></conditions_OR_block>";
    const QByteArray entity = "<!DOCTYPE rules [<!ENTITY big '" + QByteArray(4000, 'x') + "'>]>";
    const struct
    {
        const char *what;
        QByteArray xml;
    } cases[] = {
        {"250 nested url elements around 5,000 conditions",
         "<rules>" + QByteArray("<url path=\"/p\">" + orAnd).repeated(250) + condition.repeated(5000)
             + QByteArray(andOr + "</url>").repeated(250) + "</rules>"},
        {"one entity used 20,000 times in names",
         entity + "<rules>" + QByteArray("<url><name>&big;</name></url>").repeated(20000) + "</rules>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool measured = tnvtest::peakMemoryBoundsApply() && tnvtest::resetPeakMemory();
        const std::uint64_t before = tnvtest::currentMemoryBytes();
        EXPECT_TRUE(readXml(c.xml).isEmpty());
        if (measured)
            EXPECT_LT(tnvtest::peakMemoryBytes() - before, 256u << 20);
    }

    const QByteArray ordinary = "<url schema=\"https\" host=\"shop.example.com\" path=\"/catalog\" name=\"Catalog\">"
        + orAnd + condition.repeated(3) + andOr + "</url>";
    const int copies = int((1 << 20) / ordinary.size()) + 1;
    const QList<Fields> one = readXml("<rules>" + ordinary + "</rules>");
    const QList<Fields> all = readXml("<rules>" + ordinary.repeated(copies) + "</rules>");
    ASSERT_EQ(one.size(), 1);
    ASSERT_EQ(all.size(), copies);
    EXPECT_EQ(all.last(), one.first());
}

// A rule's fields may come to MaxRuleRequestBytes, one request's body; one
// byte more and the file gives no rules, also none of those before it.
TEST(PageCacheRuleReaderTest, ARuleIsKeptUpToItsBoundAndTheFileRefusedPastIt)
{
    const QByteArray ordinary = R"(<url path="/first" name="First"/>)";
    const QList<Fields> unnamed = readXml("<rules><url/></rules>");
    ASSERT_EQ(unnamed.size(), 1);
    qint64 fieldBytes = 0;
    for (const auto &field : unnamed.first())
        fieldBytes += field.first.size() + field.second.size();
    const qint64 nameAtTheBound = TNVPrivate::MaxRuleRequestBytes - fieldBytes;
    const auto withName = [&](qint64 length) {
        return readXml("<rules>" + ordinary + "<url name=\"" + QByteArray(length, 'n') + "\"/></rules>");
    };
    EXPECT_EQ(withName(nameAtTheBound).size(), 2);
    EXPECT_TRUE(withName(nameAtTheBound + 1).isEmpty());
}

// Eighty url elements inside one another keep each condition of the
// innermost once for every one of them: a few thousand conditions, a file of
// about 130 KB, make rules past the bound of all rules of a file.
TEST(PageCacheRuleReaderTest, ConditionsKeptByNestedRulesPastTheBoundOfAFileGiveNoRules)
{
    const auto nested = [](int conditions) {
        constexpr int Rules = 80;
        const QByteArray open = R"(<url path="/p"><conditions_OR_block><conditions_AND_block>)";
        const QByteArray close = "</conditions_AND_block></conditions_OR_block></url>";
        const QByteArray condition = R"(<condition global="_COOKIE[lang]" type="equals" value="en"/>)";
        return "<rules>" + open.repeated(Rules) + condition.repeated(conditions) + close.repeated(Rules) + "</rules>";
    };
    EXPECT_EQ(readXml(nested(100)).size(), 80);
    const QByteArray past = nested(2000);
    EXPECT_LT(past.size(), 140000);
    EXPECT_TRUE(readXml(past).isEmpty());
}

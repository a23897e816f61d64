// SPDX-License-Identifier: MIT
// The rule file readers on files of 10,000 rules, each next to a bare pass of
// the Qt parser it is built on over the same file:
//   monitor_rules_10000    YDMonitorRuleXmlContentHandler, file to form
//                          bodies, against a QXmlStreamReader that only reads
//                          every token;
//   pagecache_rules_10000  the page-cache rule reader, file to form fields,
//                          against QDomDocument::setContent of the file's bytes.

#include "webapi/pagecacherulereader_p.h"
#include "xmlpass.h"

#include <YDMonitorRuleXmlContentHandler.h>

#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int RuleCount = 10000;

QByteArray monitorRule(int i)
{
    const QByteArray n = QByteArray::number(i);
    // Each rule holds one condition and one trigger with one action. The &amp; entities make the
    // reader decode escapes. The operand runs from 1000 to 5999 and the severity from 0 to 3; for
    // example, i = 5002 gives operand 1002 and severity 2.
    return "  <rule>\n"
           "    <ruleProperties>\n"
           "      <name>Slow checkout pages " + n + "</name>\n"
           "      <description>Alert when page " + n + " answers slowly &amp; often</description>\n"
           "      <rule_type_id>2</rule_type_id>\n"
           "      <enabled>1</enabled>\n"
           "      <url>/shop/checkout/" + n + "</url>\n"
           "    </ruleProperties>\n"
           "    <ruleConditions>\n"
           "      <condition>\n"
           "        <operation>gt</operation>\n"
           "        <attribute>response_time</attribute>\n"
           "        <operand>" + QByteArray::number(1000 + i % 5000) + "</operand>\n"
           "      </condition>\n"
           "    </ruleConditions>\n"
           "    <ruleTriggers>\n"
           "      <trigger>\n"
           "        <triggerProperties>\n"
           "          <severity>" + QByteArray::number(i % 4) + "</severity>\n"
           "        </triggerProperties>\n"
           "        <triggerConditions>\n"
           "          <condition>\n"
           "            <operation>ge</operation>\n"
           "            <attribute>hits</attribute>\n"
           "            <operand>10</operand>\n"
           "          </condition>\n"
           "        </triggerConditions>\n"
           "        <triggerActions>\n"
           "          <action>\n"
           "            <action_type>1</action_type>\n"
           "            <action_url>http://ops.example.com/hook?rule=" + n + "&amp;level=2</action_url>\n"
           "            <tracing_duration>0</tracing_duration>\n"
           "          </action>\n"
           "        </triggerActions>\n"
           "      </trigger>\n"
           "    </ruleTriggers>\n"
           "  </rule>\n";
}

// Every other rule has one AND block of two conditions, the others two AND blocks.
QByteArray pageCacheRule(int i)
{
    const QByteArray n = QByteArray::number(i);
    // Even rules use an exact match, carry the name as an attribute and set compress. Odd rules
    // use a regex path with a name element and two AND blocks whose conditions use the element
    // attribute. For example, i = 7 gives the path ^/product/7/[0-9]+$ and the name "Products +
    // variants 7".
    if (i % 2 == 0)
        return "  <url schema=\"https\" host=\"shop.example.com\" path=\"/catalog/" + n + "\" name=\"Catalog " + n
            + "\"\n       match_type=\"exact\" lifetime=\"300\" compress=\"true\">\n"
              "    <conditions_OR_block>\n"
              "      <conditions_AND_block>\n"
              "        <condition global=\"_COOKIE[lang]\" type=\"equals\" value=\"en\"/>\n"
              "        <condition global=\"_SERVER[HTTPS]\" type=\"equals\" value=\"on\"/>\n"
              "      </conditions_AND_block>\n"
              "    </conditions_OR_block>\n"
              "  </url>\n";
    return "  <url schema=\"https\" host=\"shop.example.com\" path=\"^/product/" + n + "/[0-9]+$\"\n"
           "       match_type=\"regex_match\" lifetime=\"60\">\n"
           "    <name>Products + variants " + n + "</name>\n"
           "    <conditions_OR_block>\n"
           "      <conditions_AND_block>\n"
           "        <condition global=\"_GET\" element=\"[preview]\" type=\"not_set\" value=\"\"/>\n"
           "      </conditions_AND_block>\n"
           "      <conditions_AND_block>\n"
           "        <condition global=\"_COOKIE\" element=\"[role]\" type=\"equals\" value=\"guest &amp; visitor\"/>\n"
           "      </conditions_AND_block>\n"
           "    </conditions_OR_block>\n"
           "  </url>\n";
}

/** A file of RuleCount rules in a directory that lives as long as the program. */
QString ruleFile(const char *name, const char *root, QByteArray (*rule)(int))
{
    // The directory is static, so it and both rule files last until the program exits and are
    // shared by every benchmark that reads them.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(name));
    // The root element name comes from the caller: "rules" for the monitor file and "pagecache"
    // for the page-cache file.
    QByteArray text = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root + ">\n";
    for (int i = 0; i < RuleCount; ++i)
        text += rule(i);
    text += QByteArrayLiteral("</") + root + ">\n";
    QFile file(path);
    // A failed or short write is only reported on stderr; the path is returned either way.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return path;
}

const QString &monitorRuleFile()
{
    // The file is written on the first call only; every later call returns the same path without
    // writing again.
    static const QString path = ruleFile("monitor_rules.xml", "rules", monitorRule);
    return path;
}

const QString &pageCacheRuleFile()
{
    static const QString path = ruleFile("pagecache_rules.xml", "pagecache", pageCacheRule);
    return path;
}

void bytesOfFile(benchmark::State &state, const QString &path)
{
    // The size is read from the file on disk, so throughput counts the exact bytes each iteration
    // parsed.
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

void monitorRulesOurs(benchmark::State &state)
{
    for (auto _ : state) {
        // Opening and reading the file happen inside the timed loop, as in the QDomDocument
        // baseline, so both sides pay for file access.
        QFile file(monitorRuleFile());
        file.open(QIODevice::ReadOnly);
        YDMonitorRuleXmlContentHandler handler(7);
        handler.parse(file);
        // A reader that stops early would look faster. The count check turns that case into an
        // error report instead of a timing.
        if (handler.getRules().size() != RuleCount)
            state.SkipWithError("not every rule was read");
    }
    bytesOfFile(state, monitorRuleFile());
}

void monitorRulesBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        // The baseline only walks the tokens and builds no rule objects, so the difference between
        // the two rows is the cost of building the rules.
        if (!readEveryXmlToken(monitorRuleFile()))
            state.SkipWithError("the file does not parse");
    }
    bytesOfFile(state, monitorRuleFile());
}

void pageCacheRulesOurs(benchmark::State &state)
{
    for (auto _ : state) {
        // A new reader is built each iteration, so no state carries over from one read of the file
        // to the next.
        TNVPrivate::PageCacheRuleReader reader(pageCacheRuleFile(), 7);
        reader.read();
        if (reader.getRules().size() != RuleCount)
            state.SkipWithError("not every rule was read");
    }
    bytesOfFile(state, pageCacheRuleFile());
}

void pageCacheRulesBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        QFile file(pageCacheRuleFile());
        file.open(QIODevice::ReadOnly);
        QDomDocument document;
        // readAll loads the whole file into memory before the DOM tree is built; the tree is freed
        // at the end of each iteration, inside the timing.
        if (!document.setContent(file.readAll()))
            state.SkipWithError("the file does not parse");
    }
    bytesOfFile(state, pageCacheRuleFile());
}

// Milliseconds suit the size of these runs, since each iteration reads 10,000 rules.
BENCHMARK(monitorRulesOurs)->Name("monitor_rules_10000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(monitorRulesBaseline)->Name("monitor_rules_10000/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(pageCacheRulesOurs)->Name("pagecache_rules_10000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(pageCacheRulesBaseline)->Name("pagecache_rules_10000/baseline")->Unit(benchmark::kMillisecond);

} // namespace

// The library's macro supplies main, which parses the benchmark flags and runs every registered
// benchmark. The rule files are written lazily, the first time a benchmark asks for them.
BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
#include "rulecheck.h"

#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>

namespace {

/** What a walk hands on for each element: its path from the root (itself last) and where its tag starts. */
struct ElementAt
{
    // Element names from the root down, for example {"rules", "rule", "ruleProperties", "name"}.
    QStringList path;
    QString where;   // "FILE:LINE:COLUMN"
    QXmlStreamAttributes attributes;

    QString name() const { return path.last(); }
    // For the root this is path.value(-1), an empty string.
    QString parent() const { return path.value(path.size() - 2); }
};

struct Walk
{
    std::function<void(const ElementAt &)> start;
    std::function<void(const ElementAt &)> end;
    std::function<void(const ElementAt &, QStringView)> text;
};

QString place(const QString &name, qint64 line, qint64 column)
{
    return QStringLiteral("%1:%2:%3").arg(name).arg(line).arg(column);
}

/**
 * Where a start tag begins, as line and column from 1. The reader tells only
 * where a token ends, in characters of the decoded text; a start tag holds no
 * other "<", so it begins at the last one before its end.
 */
class TagPlaces
{
public:
    explicit TagPlaces(const QString &text)
        : m_text(text)
    {
        m_lineStarts << 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\n'))
                m_lineStarts << i + 1;
        }
    }

    QString of(const QString &name, qint64 tagEnd) const
    {
        // Searches back from the character before tagEnd; if no "<" is found, lastIndexOf gives
        // -1, which is clamped to 0.
        const qsizetype start = std::max<qsizetype>(0, m_text.lastIndexOf(QLatin1Char('<'), qsizetype(tagEnd) - 1));
        const auto line = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), start) - 1;
        return place(name, line - m_lineStarts.begin() + 1, start - *line + 1);
    }

private:
    const QString &m_text;
    QList<qsizetype> m_lineStarts;
};

/** Reads the whole file; returns the XML error with its place, empty for a well-formed file. */
QString walkXml(QIODevice &file, const QString &name, const Walk &walk)
{
    const QByteArray data = file.readAll();
    // Rewinds so that the caller can read the same file again; readRules hands it to the library's
    // parser next.
    file.seek(0);
    const QString text = QString::fromUtf8(data);
    // places keeps a reference to text, so text has to outlive it; both are locals of this call.
    const TagPlaces places(text);
    // The reader gets the raw bytes, and its characterOffset counts decoded characters, which
    // index the same text that fromUtf8 produced.
    QXmlStreamReader xml(data);
    QList<ElementAt> open;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // A child's path is its parent's path with its own name appended.
            ElementAt element{open.isEmpty() ? QStringList() : open.last().path,
                              places.of(name, xml.characterOffset()), xml.attributes()};
            element.path << xml.name().toString();
            open << element;
            walk.start(open.last());
        } else if (xml.isEndElement()) {
            // The end handler gets the entry made at the start tag, so where still names the start
            // tag's place.
            walk.end(open.last());
            open.removeLast();
        } else if (xml.isCharacters() && !open.isEmpty() && walk.text) {
            walk.text(open.last(), xml.text());
        }
    }
    // After an error the reader reports atEnd, so the loop stops; the place comes from the
    // reader's own line and column.
    return xml.hasError()
        ? QStringLiteral("%1: %2").arg(place(name, xml.lineNumber(), xml.columnNumber()), xml.errorString())
        : QString();
}

/** Children each element may have; an element missing here has none. */
using Children = QHash<QString, QStringList>;

/**
 * Looks at an element's place in the documented tree. Returns false, after
 * reporting it, for an element that does not belong; its contents are then
 * not looked at (skipDepth), so that one typo gives one finding.
 */
struct TreeCheck
{
    const Children &children;
    /** What the root may hold whatever its name; empty: as children says. */
    QStringList rootChildren;
    // The path length of the element last reported; 0 while nothing is being skipped.
    int skipDepth = 0;

    // Only elements deeper than the reported one are skipped; the reported element itself was
    // handled when it was reported.
    bool skipped(const ElementAt &element) const { return skipDepth > 0 && element.path.size() > skipDepth; }

    bool belongs(const ElementAt &element, const std::function<void(const QStringList &expected)> &report)
    {
        if (skipped(element))
            return false;
        // The root always belongs; any check of its name is left to the caller.
        if (element.path.size() == 1)
            return true;
        // Elements directly under the root are checked against rootChildren when it is set; others
        // are checked against their parent's entry. A parent missing from children yields an empty
        // list, so each of its children is reported.
        const QStringList expected = element.path.size() == 2 && !rootChildren.isEmpty()
            ? rootChildren
            : children.value(element.parent());
        if (expected.contains(element.name()))
            return true;
        report(expected);
        skipDepth = int(element.path.size());
        return false;
    }

    void leave(const ElementAt &element)
    {
        // Leaving the reported element ends the skip. For <url><nme><x/></nme></url>, <nme> is
        // reported and skipDepth becomes 3; <x>, at depth 4, is skipped; </nme> resets skipDepth
        // to 0.
        if (skipDepth == element.path.size())
            skipDepth = 0;
    }
};

QString listed(const QStringList &names)
{
    // Gives "none" for an element that allows no children or attributes.
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

RuleCheck checkPageCacheRules(QIODevice &file, const QString &name)
{
    static const Children children{
        {QStringLiteral("url"), {QStringLiteral("name"), QStringLiteral("conditions_OR_block")}},
        {QStringLiteral("conditions_OR_block"), {QStringLiteral("conditions_AND_block")}},
        {QStringLiteral("conditions_AND_block"), {QStringLiteral("condition")}},
    };
    // The attributes each element may carry; an element not listed here may carry none.
    static const QHash<QString, QStringList> attributes{
        {QStringLiteral("url"),
         {QStringLiteral("schema"), QStringLiteral("host"), QStringLiteral("path"), QStringLiteral("name"),
          QStringLiteral("match_type"), QStringLiteral("lifetime"), QStringLiteral("compress")}},
        {QStringLiteral("condition"),
         {QStringLiteral("global"), QStringLiteral("element"), QStringLiteral("type"), QStringLiteral("value")}},
    };
    static const QStringList matchTypes{QStringLiteral("exact"), QStringLiteral("regex_match")};

    RuleCheck check;
    // Any root; it holds the rules.
    TreeCheck tree{children, {QStringLiteral("url")}};
    Walk walk;
    walk.start = [&](const ElementAt &element) {
        const bool known = tree.belongs(element, [&](const QStringList &expected) {
            check.errors << QStringLiteral("%1: unknown element <%2> in <%3> (known: %4)")
                                .arg(element.where, element.name(), element.parent(), listed(expected));
        });
        // Attributes are not checked on an element that was already reported or skipped, nor on
        // the root.
        if (!known || element.path.size() == 1)
            return;
        const QStringList allowed = attributes.value(element.name());
        for (const QXmlStreamAttribute &attribute : element.attributes) {
            const QString attributeName = attribute.name().toString();
            if (!allowed.contains(attributeName))
                check.errors << QStringLiteral("%1: unknown attribute \"%2\" of <%3> (known: %4)")
                                    .arg(element.where, attributeName, element.name(), listed(allowed));
        }
        // A missing match_type reads as an empty string and is accepted.
        const QString matchType = element.attributes.value(QLatin1String("match_type")).toString();
        if (element.name() == QLatin1String("url") && !matchType.isEmpty() && !matchTypes.contains(matchType))
            check.errors << QStringLiteral("%1: match_type \"%2\" is neither exact nor regex_match (leave it out "
                                           "for a case-insensitive regular expression)")
                                .arg(element.where, matchType);
    };
    walk.end = [&](const ElementAt &element) { tree.leave(element); };
    check.xmlError = walkXml(file, name, walk);
    return check;
}

RuleCheck checkMonitorRules(QIODevice &file, const QString &name)
{
    static const Children children{
        {QStringLiteral("rules"), {QStringLiteral("rule")}},
        {QStringLiteral("rule"),
         {QStringLiteral("ruleProperties"), QStringLiteral("ruleConditions"), QStringLiteral("ruleTriggers")}},
        {QStringLiteral("ruleProperties"),
         {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("rule_type_id"),
          QStringLiteral("enabled"), QStringLiteral("url")}},
        {QStringLiteral("ruleConditions"), {QStringLiteral("condition")}},
        {QStringLiteral("condition"),
         {QStringLiteral("operation"), QStringLiteral("attribute"), QStringLiteral("operand")}},
        {QStringLiteral("ruleTriggers"), {QStringLiteral("trigger")}},
        {QStringLiteral("trigger"),
         {QStringLiteral("triggerProperties"), QStringLiteral("triggerConditions"), QStringLiteral("triggerActions")}},
        {QStringLiteral("triggerProperties"), {QStringLiteral("severity")}},
        {QStringLiteral("triggerConditions"), {QStringLiteral("condition")}},
        {QStringLiteral("triggerActions"), {QStringLiteral("action")}},
        {QStringLiteral("action"),
         {QStringLiteral("action_type"), QStringLiteral("action_url"), QStringLiteral("tracing_duration")}},
    };
    // Compared with the last three entries of an element's path.
    const QStringList namePath{QStringLiteral("rule"), QStringLiteral("ruleProperties"), QStringLiteral("name")};

    RuleCheck check;
    // Without rootChildren, the root's own name picks its children. A root other than <rules> has
    // no entry, so each of its children is warned about as well.
    TreeCheck tree{children};
    int ruleNumber = 0;
    bool named = false;
    Walk walk;
    walk.start = [&](const ElementAt &element) {
        if (element.path.size() == 1 && element.name() != QLatin1String("rules"))
            check.warnings << QStringLiteral("%1: the root element is <%2>, not <rules>")
                                  .arg(element.where, element.name());
        // The result is not used: an undocumented element only warns, and the rule count goes on.
        // Its contents are still skipped, so nested elements give one warning.
        tree.belongs(element, [&](const QStringList &expected) {
            check.warnings << QStringLiteral("%1: <%2> is not documented in <%3> (documented: %4); it is sent "
                                             "as a property of that name")
                                  .arg(element.where, element.name(), element.parent(), listed(expected));
        });
        // Counts <rule> start tags from 1, and clears named for the rule that begins.
        if (element.name() == QLatin1String("rule")) {
            ++ruleNumber;
            named = false;
        }
    };
    walk.text = [&](const ElementAt &element, QStringView text) {
        // A name counts only when it has non-blank text directly inside rule/ruleProperties/name.
        if (element.path.mid(element.path.size() - 3) == namePath && !text.trimmed().isEmpty())
            named = true;
    };
    walk.end = [&](const ElementAt &element) {
        tree.leave(element);
        // Placed at the rule's start tag. The third <rule> without a name yields
        // "FILE:LINE:COLUMN: rule 3 has no name".
        if (element.name() == QLatin1String("rule") && !named)
            check.errors << QStringLiteral("%1: rule %2 has no name (<ruleProperties><name>)")
                                .arg(element.where)
                                .arg(ruleNumber);
    };
    check.xmlError = walkXml(file, name, walk);
    return check;
}

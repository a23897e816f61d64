// SPDX-License-Identifier: MIT
#include "pagecacherulereader_p.h"

#include "baselib/xml/xmlbounds_p.h"

#include <QFile>
#include <QXmlStreamReader>

#include <vector>

namespace TNVPrivate {

// The file is read in one streaming pass that also applies the library's XML
// bounds, so that it is read once and no tree is built only to be walked once
// (docs/PERFORMANCE.md, "What it took"). What is
// collected below is what a walk over the document tree would find: elements
// are matched by their qualified name (a tree built without namespace
// processing), and an element's text is its character data without the runs
// that are blank (character references included) outside CDATA, which a Qt
// DOM drops.

namespace {

QByteArray attribute(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toLocal8Bit();
}

QByteArray matchType(QStringView value)
{
    if (value == u"exact")
        return QByteArrayLiteral("exactMatch");
    if (value == u"regex_match")
        return QByteArrayLiteral("regexMatch");
    return QByteArrayLiteral("regexIMatch");
}

// What one kept condition comes to in a rule's fields, at most: its four
// keys and the attribute values that become its four values.
qint64 conditionBytes(const QXmlStreamAttributes &attributes)
{
    constexpr qint64 KeysBytes = 4 * 32;
    qint64 bytes = KeysBytes;
    for (const QXmlStreamAttribute &attribute : attributes)
        bytes += 3 * attribute.value().size();
    return bytes;
}

qint64 fieldBytes(const YWebApi::formFields &fields)
{
    qint64 bytes = 0;
    for (const auto &field : fields)
        bytes += field.first.size() + field.second.size();
    return bytes;
}

void addCondition(YWebApi::formFields &fields, int index, const QByteArray &global, const QByteArray &element,
                  const QByteArray &type, const QByteArray &value)
{
    const QByteArray prefix = "conditions[" + QByteArray::number(index) + "]";
    fields.append({prefix + "[global]", global});
    fields.append({prefix + "[element]", element});
    fields.append({prefix + "[type]", type});
    fields.append({prefix + "[value]", value});
}

/** What one "url" element contributes, gathered while its element is open. */
class UrlRule
{
public:
    UrlRule(int depth, qsizetype slot, const QXmlStreamAttributes &attributes)
        : m_depth(depth)
        , m_slot(slot)
        , m_attributes(attributes)
    {
    }

    int depth() const { return m_depth; }
    qsizetype slot() const { return m_slot; }

    /**
     * An element starts below the url element, at depth (the url element's
     * depth + 1 for a child). Returns how many blocks or conditions it kept.
     */
    int startElement(QStringView name, const QXmlStreamAttributes &attributes, int depth)
    {
        int kept = 0;
        // The name is the first child element "name", however many follow.
        if (!m_nameSeen && depth == m_depth + 1 && name == u"name") {
            m_nameSeen = true;
            m_nameDepth = depth;
        }
        // Conditions count only inside the first OR block below the url element.
        if (m_orDepth < 0) {
            if (!m_orSeen && name == u"conditions_OR_block") {
                m_orSeen = true;
                m_orDepth = depth;
            }
            return kept;
        }
        if (name == u"conditions_AND_block") {
            m_openAndBlocks.push_back({depth, m_andBlocks.size()});
            m_andBlocks.push_back({});
            ++kept;
        } else if (name == u"condition") {
            // A condition belongs to every AND block it lies in, nested ones included.
            for (const OpenBlock &open : m_openAndBlocks) {
                AndBlock &block = m_andBlocks[open.index];
                if (!block.hasCondition) {
                    block.hasCondition = true;
                    block.firstCondition = attributes;
                }
                if (open.index == 0) {
                    m_firstBlockConditions.push_back(attributes);
                    ++kept;
                }
            }
        }
        return kept;
    }

    void characters(QStringView text)
    {
        if (m_nameDepth >= 0)
            m_nameText += text;
    }

    void endElement(int depth)
    {
        if (depth == m_nameDepth)
            m_nameDepth = -1;
        if (depth == m_orDepth)
            m_orDepth = -1;
        if (!m_openAndBlocks.empty() && m_openAndBlocks.back().depth == depth)
            m_openAndBlocks.pop_back();
    }

    YWebApi::formFields fields(int appId) const
    {
        QString name = m_attributes.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            name = m_nameText;
        const bool anyOf = m_andBlocks.size() >= 2;
        YWebApi::formFields fields = {
            {QByteArrayLiteral("urlScheme"), attribute(m_attributes, "schema")},
            {QByteArrayLiteral("urlHost"), attribute(m_attributes, "host")},
            {QByteArrayLiteral("urlPath"), attribute(m_attributes, "path")},
            {QByteArrayLiteral("applicationId"), QByteArray::number(appId)},
            {QByteArrayLiteral("name"), name.toLocal8Bit()},
            {QByteArrayLiteral("matchType"), matchType(m_attributes.value(QLatin1String("match_type")))},
            {QByteArrayLiteral("lifetime"), attribute(m_attributes, "lifetime")},
            {QByteArrayLiteral("compress"), m_attributes.value(QLatin1String("compress")) == u"true"
                                                ? QByteArrayLiteral("TRUE")
                                                : QByteArrayLiteral("FALSE")},
            {QByteArrayLiteral("conditionsType"), anyOf ? QByteArrayLiteral("or") : QByteArrayLiteral("and")},
        };
        if (anyOf)
            addOrConditions(fields);
        else
            addAndConditions(fields);
        return fields;
    }

private:
    struct AndBlock
    {
        bool hasCondition = false;
        QXmlStreamAttributes firstCondition;
    };
    struct OpenBlock
    {
        int depth;
        std::size_t index;
    };

    // One AND block: every condition of it, its "global" split at the first "["
    // into the variable and the bracketed element ("_COOKIE[lang]").
    void addAndConditions(YWebApi::formFields &fields) const
    {
        int index = 0;
        for (const QXmlStreamAttributes &condition : m_firstBlockConditions) {
            const QStringView global = condition.value(QLatin1String("global"));
            const qsizetype bracket = global.indexOf(QLatin1Char('['));
            const QStringView variable = bracket < 0 ? global : global.left(bracket);
            const QStringView element = bracket < 0 ? global : global.mid(bracket);
            addCondition(fields, index++, variable.toLocal8Bit(), element.toLocal8Bit(),
                         attribute(condition, "type"), attribute(condition, "value"));
        }
    }

    // Several AND blocks: the console takes one condition per block, the block's first.
    void addOrConditions(YWebApi::formFields &fields) const
    {
        for (std::size_t i = 0; i < m_andBlocks.size(); ++i) {
            const QXmlStreamAttributes &condition = m_andBlocks[i].firstCondition;
            addCondition(fields, int(i), attribute(condition, "global"), attribute(condition, "element"),
                         attribute(condition, "type"), attribute(condition, "value"));
        }
    }

    int m_depth;
    qsizetype m_slot;
    QXmlStreamAttributes m_attributes;
    bool m_nameSeen = false;
    int m_nameDepth = -1;
    QString m_nameText;
    bool m_orSeen = false;
    int m_orDepth = -1;
    std::vector<AndBlock> m_andBlocks;
    std::vector<OpenBlock> m_openAndBlocks;
    std::vector<QXmlStreamAttributes> m_firstBlockConditions;
};

} // namespace

PageCacheRuleReader::PageCacheRuleReader(const QString &fileName, int appId)
    : fileName(fileName)
    , appId(appId)
{
}

PageCacheRuleReader::~PageCacheRuleReader() = default;

bool PageCacheRuleReader::read()
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read whole, so that the entities' expansion is known before any text is built.
    const QByteArray data = file.readAll();
    QXmlStreamReader reader(data);
    // The url elements open at this moment, outermost first: one inside
    // another is a rule of its own, and a part of the outer one's subtree.
    std::vector<UrlRule> open;
    // Each kept block or condition becomes fields of a rule: what they will
    // come to is counted as they are kept, since url elements nested deep
    // keep one condition once for every rule it lies in.
    const qint64 maxBytes = TNVPrivate::maxRulesBytesFor(data.size());
    qint64 keptBytes = 0;
    TNVPrivate::readBoundedXml(reader, data, [&](QXmlStreamReader::TokenType token, int depth) {
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            int kept = 0;
            for (UrlRule &rule : open)
                kept += rule.startElement(name, attributes, depth);
            keptBytes += kept * conditionBytes(attributes);
            if (keptBytes > maxBytes) {
                reader.raiseError(QStringLiteral("Rules longer than %1 bytes together").arg(maxBytes));
                return;
            }
            if (name == u"url") {
                // Rules keep the document order of their start tags.
                open.emplace_back(depth, rules.size(), attributes);
                rules.append(YWebApi::formFields());
            }
        } else if (token == QXmlStreamReader::Characters && (reader.isCDATA() || !reader.text().trimmed().isEmpty())) {
            for (UrlRule &rule : open)
                rule.characters(reader.text());
        } else if (token == QXmlStreamReader::EndElement) {
            for (UrlRule &rule : open)
                rule.endElement(depth);
            if (!open.empty() && open.back().depth() == depth) {
                YWebApi::formFields &fields = rules[open.back().slot()];
                fields = open.back().fields(appId);
                open.pop_back();
                if (fieldBytes(fields) > TNVPrivate::MaxRuleRequestBytes)
                    reader.raiseError(QStringLiteral("A rule longer than %1 bytes").arg(TNVPrivate::MaxRuleRequestBytes));
            }
        }
    });
    // A document that does not parse, or breaks the bounds, has no rules at all.
    if (reader.hasError())
        rules.clear();
    return true;
}

const QList<YWebApi::formFields> &PageCacheRuleReader::getRules() const
{
    return rules;
}

} // namespace TNVPrivate

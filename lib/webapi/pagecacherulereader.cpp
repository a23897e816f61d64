#include "pagecacherulereader_p.h"

#include "baselib/xmlbounds_p.h"

#include <QDomDocument>
#include <QFile>

namespace {

QByteArray attribute(const QDomElement &element, const char *name)
{
    return element.attribute(QLatin1String(name)).toLocal8Bit();
}

QByteArray matchType(const QString &value)
{
    if (value == QLatin1String("exact"))
        return QByteArrayLiteral("exactMatch");
    if (value == QLatin1String("regex_match"))
        return QByteArrayLiteral("regexMatch");
    return QByteArrayLiteral("regexIMatch");
}

QDomElement firstDescendant(const QDomElement &parent, const QString &tagName)
{
    return parent.elementsByTagName(tagName).item(0).toElement();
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

// One AND block: every condition of it, its "global" split at the first "["
// into the variable and the bracketed element ("_COOKIE[lang]").
void addAndConditions(YWebApi::formFields &fields, const QDomElement &andBlock)
{
    const QDomNodeList conditions = andBlock.elementsByTagName(QStringLiteral("condition"));
    for (int i = 0; i < conditions.size(); ++i) {
        const QDomElement condition = conditions.item(i).toElement();
        const QString global = condition.attribute(QStringLiteral("global"));
        const qsizetype bracket = global.indexOf(QLatin1Char('['));
        const QString variable = bracket < 0 ? global : global.left(bracket);
        const QString element = bracket < 0 ? global : global.mid(bracket);
        addCondition(fields, i, variable.toLocal8Bit(), element.toLocal8Bit(), attribute(condition, "type"),
                     attribute(condition, "value"));
    }
}

// Several AND blocks: the console takes one condition per block, the block's first.
void addOrConditions(YWebApi::formFields &fields, const QDomNodeList &andBlocks)
{
    for (int i = 0; i < andBlocks.size(); ++i) {
        const QDomElement condition = firstDescendant(andBlocks.item(i).toElement(), QStringLiteral("condition"));
        addCondition(fields, i, attribute(condition, "global"), attribute(condition, "element"),
                     attribute(condition, "type"), attribute(condition, "value"));
    }
}

YWebApi::formFields ruleFields(const QDomElement &url, int appId)
{
    QString name = url.attribute(QStringLiteral("name"));
    if (name.isEmpty())
        name = url.firstChildElement(QStringLiteral("name")).text();
    const QDomElement orBlock = firstDescendant(url, QStringLiteral("conditions_OR_block"));
    const QDomNodeList andBlocks = orBlock.elementsByTagName(QStringLiteral("conditions_AND_block"));
    const bool anyOf = andBlocks.size() >= 2;

    YWebApi::formFields fields = {
        {"urlScheme", attribute(url, "schema")},
        {"urlHost", attribute(url, "host")},
        {"urlPath", attribute(url, "path")},
        {"applicationId", QByteArray::number(appId)},
        {"name", name.toLocal8Bit()},
        {"matchType", matchType(url.attribute(QStringLiteral("match_type")))},
        {"lifetime", attribute(url, "lifetime")},
        {"compress", url.attribute(QStringLiteral("compress")) == QLatin1String("true") ? "TRUE" : "FALSE"},
        {"conditionsType", anyOf ? "or" : "and"},
    };
    if (anyOf)
        addOrConditions(fields, andBlocks);
    else
        addAndConditions(fields, andBlocks.item(0).toElement());
    return fields;
}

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
    QDomDocument document;
    // A document that does not parse, or breaks the bounds, simply has no "url" element.
    tnv::parseBoundedXml(file.readAll(), document);
    const QDomNodeList urls = document.elementsByTagName(QStringLiteral("url"));
    for (int i = 0; i < urls.size(); ++i)
        rules.append(ruleFields(urls.item(i).toElement(), appId));
    return true;
}

const QList<YWebApi::formFields> &PageCacheRuleReader::getRules() const
{
    return rules;
}

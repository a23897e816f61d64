#include "YDMonitorRuleXmlContentHandler.h"

#include "baselib/formencoding_p.h"
#include "baselib/xmlbounds_p.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace {

// The one constant the library builds when it is loaded.
const QString BracketPattern = QStringLiteral("[%1]");

QByteArray bracketed(const QString &inner)
{
    return BracketPattern.arg(inner).toUtf8();
}

} // namespace

YDMonitorRuleXmlContentHandler::YDMonitorRuleXmlContentHandler(int appId)
    : appId(appId)
    , triggerIndex(-1)
    , conditionIndex(-1)
    , actionIndex(-1)
{
}

YDMonitorRuleXmlContentHandler::~YDMonitorRuleXmlContentHandler() = default;

QList<QPair<QString, QByteArray>> &YDMonitorRuleXmlContentHandler::getRules()
{
    return rules;
}

QString YDMonitorRuleXmlContentHandler::errorString() const
{
    return parseError;
}

void YDMonitorRuleXmlContentHandler::addItem(const QByteArray &key, const QByteArray &value)
{
    query.append({key, value});
}

bool YDMonitorRuleXmlContentHandler::startElement(QStringView, QStringView localName, QStringView,
                                                  const QXmlStreamAttributes &)
{
    if (localName == u"rules")
        return true;
    if (localName == u"rule") {
        currentRuleName.clear();
        keyPath.clear();
        query = {{QByteArrayLiteral("ruleId"), QByteArrayLiteral("-1")}};
        return true;
    }
    pathLengths.push(int(keyPath.size()));
    if (localName == u"condition") {
        keyPath += bracketed(QString::number(++conditionIndex));
        addItem(keyPath + "[condition_id]", "-1");
    } else if (localName == u"trigger") {
        keyPath += bracketed(QString::number(++triggerIndex));
    } else if (localName == u"action") {
        keyPath += bracketed(QString::number(++actionIndex));
        addItem(keyPath + "[action_id]", "-1");
    } else {
        const bool container =
            localName == u"ruleProperties" || localName == u"ruleTriggers" || localName == u"ruleConditions";
        keyPath += container ? localName.toUtf8() : bracketed(localName.toString());
        if (localName == u"ruleProperties") {
            addItem("ruleProperties[rule_parent_id]", "-1");
            addItem("ruleProperties[creator]", "2");
            addItem("ruleProperties[app_id]", QByteArray::number(appId));
        } else if (localName == u"ruleConditions" || localName == u"triggerConditions") {
            conditionIndex = -1;
        } else if (localName == u"ruleTriggers") {
            triggerIndex = -1;
        } else if (localName == u"triggerActions") {
            actionIndex = -1;
        } else if (localName == u"triggerProperties") {
            addItem(keyPath + "[trigger_id]", "-1");
        }
    }
    return true;
}

bool YDMonitorRuleXmlContentHandler::endElement(QStringView, QStringView localName, QStringView)
{
    if (localName == u"rules")
        return true;
    if (localName == u"rule") {
        rules.append({currentRuleName, tnv::encodeFormFields(query)});
        return true;
    }
    if (!pathLengths.isEmpty())
        keyPath.truncate(pathLengths.pop());
    return true;
}

bool YDMonitorRuleXmlContentHandler::characters(const QString &text)
{
    if (text.trimmed().isEmpty())
        return true;
    // The value goes out exactly as the file has it, blanks included.
    addItem(keyPath, text.toUtf8());
    if (keyPath.endsWith("ruleProperties[name]"))
        currentRuleName = text;
    return true;
}

bool YDMonitorRuleXmlContentHandler::parse(QIODevice &device)
{
    parseError.clear();
    QXmlStreamReader reader(&device);
    tnv::limitXmlReader(reader);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        if (!tnv::checkXmlToken(reader, depth))
            break;
        switch (token) {
        case QXmlStreamReader::StartElement:
            startElement(reader.namespaceUri(), reader.name(), reader.qualifiedName(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            endElement(reader.namespaceUri(), reader.name(), reader.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            characters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        parseError = reader.errorString();
    return parseError.isEmpty();
}

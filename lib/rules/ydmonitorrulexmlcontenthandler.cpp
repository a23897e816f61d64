#include "YDMonitorRuleXmlContentHandler.h"

#include "baselib/http/formencoding_p.h"
#include "baselib/xml/xmlbounds_p.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace {

// Appends "[inner]" as bytes: it runs for every element of a rule file, so
// no pattern is filled and nothing is converted to UTF-8 here.
void appendBracketed(QByteArray &path, QByteArrayView inner)
{
    path += '[';
    path += inner;
    path += ']';
}

} // namespace

YDMonitorRuleXmlContentHandler::YDMonitorRuleXmlContentHandler(int appId)
    : appId(appId)
    , triggerIndex(-1)
    , conditionIndex(-1)
    , actionIndex(-1)
    , ruleBytes(0)
    , rulesBytes(0)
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
    ruleBytes += key.size() + value.size();
    rulesBytes += key.size() + value.size();
}

QString YDMonitorRuleXmlContentHandler::boundBroken(qint64 fileSize) const
{
    if (keyPath.size() > TNVPrivate::MaxRuleKeyPathBytes)
        return QStringLiteral("Elements nested into a key longer than %1 bytes").arg(TNVPrivate::MaxRuleKeyPathBytes);
    if (ruleBytes > TNVPrivate::MaxRuleRequestBytes)
        return QStringLiteral("A rule longer than %1 bytes").arg(TNVPrivate::MaxRuleRequestBytes);
    if (rulesBytes > TNVPrivate::maxRulesBytesFor(fileSize))
        return QStringLiteral("Rules longer than %1 bytes together").arg(TNVPrivate::maxRulesBytesFor(fileSize));
    return QString();
}

bool YDMonitorRuleXmlContentHandler::startElement(QStringView, QStringView localName, QStringView,
                                                  const QXmlStreamAttributes &)
{
    if (localName == u"rules")
        return true;
    if (localName == u"rule") {
        currentRuleName.clear();
        keyPath.clear();
        // clear() keeps the list's capacity for the next rule.
        query.clear();
        ruleBytes = 0;
        addItem(QByteArrayLiteral("ruleId"), QByteArrayLiteral("-1"));
        return true;
    }
    pathLengths.push(int(keyPath.size()));
    if (localName == u"condition") {
        appendBracketed(keyPath, QByteArray::number(++conditionIndex));
        addItem(keyPath + "[condition_id]", "-1");
    } else if (localName == u"trigger") {
        appendBracketed(keyPath, QByteArray::number(++triggerIndex));
    } else if (localName == u"action") {
        appendBracketed(keyPath, QByteArray::number(++actionIndex));
        addItem(keyPath + "[action_id]", "-1");
    } else {
        const bool container =
            localName == u"ruleProperties" || localName == u"ruleTriggers" || localName == u"ruleConditions";
        if (container)
            keyPath += localName.toUtf8();
        else
            appendBracketed(keyPath, localName.toUtf8());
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
        rules.append({currentRuleName, TNVPrivate::encodeFormFields(query)});
        return true;
    }
    if (!pathLengths.isEmpty())
        keyPath.truncate(pathLengths.pop());
    return true;
}

bool YDMonitorRuleXmlContentHandler::characters(const QString &text)
{
    if (QStringView(text).trimmed().isEmpty())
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
    rulesBytes = 0;
    // Read whole, so that the entities' expansion is known before any text is built.
    const QByteArray data = device.readAll();
    QXmlStreamReader reader(data);
    TNVPrivate::readBoundedXml(reader, data, [this, &reader, &data](QXmlStreamReader::TokenType token, int) {
        switch (token) {
        case QXmlStreamReader::StartElement:
            startElement(reader.namespaceUri(), reader.name(), reader.qualifiedName(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.namespaceUri(), reader.name(), reader.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            // Blanks between elements are most of the text tokens of a rule
            // file and add nothing; they need not become a QString first.
            if (!reader.isWhitespace())
                characters(reader.text().toString());
            break;
        default:
            return;
        }
        const QString broken = boundBroken(data.size());
        if (!broken.isEmpty())
            reader.raiseError(broken);
    });
    if (reader.hasError())
        parseError = reader.errorString();
    return parseError.isEmpty();
}

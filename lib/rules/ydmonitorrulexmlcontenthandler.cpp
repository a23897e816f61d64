// SPDX-License-Identifier: MIT
#include "YDMonitorRuleXmlContentHandler.h"

#include "baselib/http/formencoding_p.h"
#include "baselib/xml/xmlbounds_p.h"

#include <QIODevice>
#include <QStack>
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

struct YDMonitorRuleXmlContentHandler::Private
{
    void addItem(const QByteArray &key, const QByteArray &value);
    /** The bound that the rules read so far from a file of fileSize bytes break; empty when none. */
    QString boundBroken(qint64 fileSize) const;

    int appId;
    QList<QPair<QByteArray, QByteArray>> query;
    QByteArray keyPath;
    int triggerIndex = -1;
    int conditionIndex = -1;
    int actionIndex = -1;
    // Bytes of keys and values of the rule being read, and of every rule so far.
    qint64 ruleBytes = 0;
    qint64 rulesBytes = 0;
    QStack<int> pathLengths;
    QList<QPair<QString, QByteArray>> rules;
    QString currentRuleName;
    QString parseError;
};

YDMonitorRuleXmlContentHandler::YDMonitorRuleXmlContentHandler(int appId)
    : d(std::make_unique<Private>())
{
    d->appId = appId;
}

YDMonitorRuleXmlContentHandler::~YDMonitorRuleXmlContentHandler() = default;

QList<QPair<QString, QByteArray>> &YDMonitorRuleXmlContentHandler::getRules()
{
    return d->rules;
}

QString YDMonitorRuleXmlContentHandler::errorString() const
{
    return d->parseError;
}

void YDMonitorRuleXmlContentHandler::Private::addItem(const QByteArray &key, const QByteArray &value)
{
    query.append({key, value});
    ruleBytes += key.size() + value.size();
    rulesBytes += key.size() + value.size();
}

QString YDMonitorRuleXmlContentHandler::Private::boundBroken(qint64 fileSize) const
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
        d->currentRuleName.clear();
        d->keyPath.clear();
        // clear() keeps the list's capacity for the next rule.
        d->query.clear();
        d->ruleBytes = 0;
        d->addItem(QByteArrayLiteral("ruleId"), QByteArrayLiteral("-1"));
        return true;
    }
    d->pathLengths.push(int(d->keyPath.size()));
    if (localName == u"condition") {
        appendBracketed(d->keyPath, QByteArray::number(++d->conditionIndex));
        d->addItem(d->keyPath + "[condition_id]", "-1");
    } else if (localName == u"trigger") {
        appendBracketed(d->keyPath, QByteArray::number(++d->triggerIndex));
    } else if (localName == u"action") {
        appendBracketed(d->keyPath, QByteArray::number(++d->actionIndex));
        d->addItem(d->keyPath + "[action_id]", "-1");
    } else {
        const bool container =
            localName == u"ruleProperties" || localName == u"ruleTriggers" || localName == u"ruleConditions";
        if (container)
            d->keyPath += localName.toUtf8();
        else
            appendBracketed(d->keyPath, localName.toUtf8());
        if (localName == u"ruleProperties") {
            d->addItem("ruleProperties[rule_parent_id]", "-1");
            d->addItem("ruleProperties[creator]", "2");
            d->addItem("ruleProperties[app_id]", QByteArray::number(d->appId));
        } else if (localName == u"ruleConditions" || localName == u"triggerConditions") {
            d->conditionIndex = -1;
        } else if (localName == u"ruleTriggers") {
            d->triggerIndex = -1;
        } else if (localName == u"triggerActions") {
            d->actionIndex = -1;
        } else if (localName == u"triggerProperties") {
            d->addItem(d->keyPath + "[trigger_id]", "-1");
        }
    }
    return true;
}

bool YDMonitorRuleXmlContentHandler::endElement(QStringView, QStringView localName, QStringView)
{
    if (localName == u"rules")
        return true;
    if (localName == u"rule") {
        d->rules.append({d->currentRuleName, TNVPrivate::encodeFormFields(d->query)});
        return true;
    }
    if (!d->pathLengths.isEmpty())
        d->keyPath.truncate(d->pathLengths.pop());
    return true;
}

bool YDMonitorRuleXmlContentHandler::characters(const QString &text)
{
    if (QStringView(text).trimmed().isEmpty())
        return true;
    // The value goes out exactly as the file has it, blanks included.
    d->addItem(d->keyPath, text.toUtf8());
    if (d->keyPath.endsWith("ruleProperties[name]"))
        d->currentRuleName = text;
    return true;
}

bool YDMonitorRuleXmlContentHandler::parse(QIODevice &device)
{
    d->parseError.clear();
    d->rulesBytes = 0;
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
        const QString broken = d->boundBroken(data.size());
        if (!broken.isEmpty())
            reader.raiseError(broken);
    });
    if (reader.hasError())
        d->parseError = reader.errorString();
    return d->parseError.isEmpty();
}

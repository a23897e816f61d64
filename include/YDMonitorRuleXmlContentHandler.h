// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDMONITORRULEXMLCONTENTHANDLER_H
#define TNVLIB_YDMONITORRULEXMLCONTENTHANDLER_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStack>
#include <QString>
#include <QStringView>

#include <memory>

class QIODevice;
class QXmlStreamAttributes;

/**
 * Reads a monitor rule file in one pass into one form body per "rule" element,
 * in the key grammar of AppRule::toPostData: the file's element names become
 * the property names of the body.
 *
 *     <rules>
 *       <rule>
 *         <ruleProperties><name>Slow pages</name></ruleProperties>
 *         <ruleConditions><condition><operation>gt</operation></condition></ruleConditions>
 *         <ruleTriggers><trigger>
 *           <triggerProperties><severity>2</severity></triggerProperties>
 *           <triggerConditions><condition>...</condition></triggerConditions>
 *           <triggerActions><action><action_type>1</action_type></action></triggerActions>
 *         </trigger></ruleTriggers>
 *       </rule>
 *     </rules>
 *
 * parse() drives startElement, endElement and characters from a streaming XML
 * reader. A rule completed before a well-formedness error is kept; a rule cut
 * off by it is not. External entities are refused and never read; entity
 * expansion (per use and per file), nesting depth, the text and key of one
 * item, the size of one rule and of all rules of a file are bounded, and a
 * file that breaks a bound reads as one with an error at that point. The element callbacks never fail;
 * they are public so that another XML source can drive the handler.
 *
 * One handler serves one parse; it is not copied.
 */
class TNVLIB_EXPORT YDMonitorRuleXmlContentHandler
{
public:
    explicit YDMonitorRuleXmlContentHandler(int appId);
    ~YDMonitorRuleXmlContentHandler();
    YDMonitorRuleXmlContentHandler(const YDMonitorRuleXmlContentHandler &) = delete;
    YDMonitorRuleXmlContentHandler &operator=(const YDMonitorRuleXmlContentHandler &) = delete;

    /** Reads the whole device through this handler. False after an XML error (see errorString). */
    bool parse(QIODevice &device);
    /** Why the last parse() stopped early; empty when it did not. */
    QString errorString() const;

    /** The rule entries, (rule name, form body), in document order. */
    QList<QPair<QString, QByteArray>> &getRules();

    bool startElement(QStringView namespaceURI, QStringView localName, QStringView qName,
                      const QXmlStreamAttributes &attributes);
    bool endElement(QStringView namespaceURI, QStringView localName, QStringView qName);
    bool characters(const QString &text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

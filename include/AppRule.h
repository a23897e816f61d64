// SPDX-License-Identifier: MIT
#ifndef TNVLIB_APPRULE_H
#define TNVLIB_APPRULE_H

#include "YDbConnectionPtr.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class YJSONElement;

/** A condition of a rule or of a trigger. */
struct AppRuleCondition
{
    QString operation;
    QString attribute;
    QString operand;
};

/** What a trigger does. Type 3 never occurs here and type 0 carries no URL. */
struct AppRuleAction
{
    int actionType = 0;
    QString actionUrl;
    int tracingMode = 0; // sent as "tracing_duration"
};

/** A trigger of a rule, with its own conditions and actions. */
struct AppRuleTrigger
{
    int severity = 0;
    QList<AppRuleCondition> conditions;
    QList<AppRuleAction> actions;
};

/**
 * One application monitor rule as the console describes it in JSON, rendered as
 * the form body with which the console's Web API sets a monitor rule:
 *
 *     {"type-id": "2", "enabled": 1, "name": "Slow pages", "description": "...", "url": "/shop",
 *      "conditions": [{"operation": "gt", "attribute": "response_time", "operand": "2000"}],
 *      "triggers": [{"severity": 2, "conditions": [...],
 *                    "actions": [{"action-type": 1, "action-url": "http://...", "tracing-mode": 0}]}]}
 *
 * Keys of the body: ruleId, ruleProperties[p], ruleTriggers[t][triggerProperties][p],
 * ruleTriggers[t][triggerConditions][c][p], ruleTriggers[t][triggerActions][a][p],
 * ruleConditions[c][p]. Missing JSON members read as empty text or 0.
 * A plain value; copies are independent.
 */
class TNVLIB_EXPORT AppRule
{
public:
    /** An empty rule: texts empty, enabled 0, no conditions or triggers. */
    AppRule();
    explicit AppRule(const YJSONElement &rule);
    AppRule(const AppRule &other);
    AppRule &operator=(const AppRule &other);
    ~AppRule();

    const QString &getName() const;
    /** The form body for the console, every key and value percent-encoded. */
    QByteArray toPostData(int appId) const;

    /**
     * Deletes every monitor rule of the application from the daemon database,
     * bottom-up: each trigger's actions and conditions, the triggers, the
     * rule's conditions, then the rules, all in one transaction committed
     * once. A failing statement throws YException; the deletions before it
     * are committed all the same.
     */
    static void deleteByAppId(int appId, YDbConnectionPtr connection);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif

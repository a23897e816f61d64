// SPDX-License-Identifier: MIT
#include "AppRule.h"

#include "YJSONElement.h"
#include "baselib/http/formencoding_p.h"

#include <QVariant>

#include <functional>

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// The builders of the key grammar: each adds one item and returns the list, so
// that calls chain. Indices go in first, the property name last.
Fields &addItem(Fields &fields, const QString &key, const QVariant &value)
{
    // The value goes through QVariant::toString, so the int -1 becomes "-1". Fields stay in the
    // order they are appended, and that is the order they are encoded in.
    fields.append({key.toUtf8(), value.toString().toUtf8()});
    return fields;
}

Fields &addProperty(Fields &fields, const QString &name, const QVariant &value)
{
    // For example, "name" gives the key "ruleProperties[name]".
    return addItem(fields, QStringLiteral("ruleProperties[%1]").arg(name), value);
}

Fields &addTriggerProperty(Fields &fields, int trigger, const QString &name, const QVariant &value)
{
    // For example, trigger 0 and "severity" give "ruleTriggers[0][triggerProperties][severity]".
    return addItem(fields, QStringLiteral("ruleTriggers[%1][triggerProperties][%2]").arg(trigger).arg(name), value);
}

Fields &addConditionProperty(Fields &fields, int condition, const QString &name, const QVariant &value)
{
    // For example, condition 2 and "operand" give "ruleConditions[2][operand]".
    return addItem(fields, QStringLiteral("ruleConditions[%1][%2]").arg(condition).arg(name), value);
}

Fields &addTriggerConditionProperty(Fields &fields, int trigger, int condition, const QString &name,
                                    const QVariant &value)
{
    // For example, trigger 1, condition 0 and "attribute" give
    // "ruleTriggers[1][triggerConditions][0][attribute]".
    return addItem(fields,
                   QStringLiteral("ruleTriggers[%1][triggerConditions][%2][%3]").arg(trigger).arg(condition).arg(name),
                   value);
}

Fields &addTriggerActionProperty(Fields &fields, int trigger, int action, const QString &name, const QVariant &value)
{
    // For example, trigger 0, action 1 and "action_url" give
    // "ruleTriggers[0][triggerActions][1][action_url]".
    return addItem(fields,
                   QStringLiteral("ruleTriggers[%1][triggerActions][%2][%3]").arg(trigger).arg(action).arg(name),
                   value);
}

QString text(const YJSONElement &object, const char *key)
{
    return object.namedObject(QLatin1String(key)).toString();
}

int integer(const YJSONElement &object, const char *key)
{
    return object.namedObject(QLatin1String(key)).toInt();
}

// Reads the optional array owner[key], one item at a time, in array order.
template <typename Item, typename Read>
QList<Item> readArray(const YJSONElement &owner, const char *key, Read read)
{
    // If the key is missing, the list comes back empty. Because read may skip an item, the list's
    // indices can differ from the array's.
    QList<Item> items;
    if (!owner.hasObject(QLatin1String(key)))
        return items;
    const YJSONElement array = owner.namedObject(QLatin1String(key));
    for (int i = 0; i < array.arraySize(); ++i)
        read(array.arrayItem(i), items);
    return items;
}

QList<AppRuleCondition> readConditions(const YJSONElement &owner)
{
    return readArray<AppRuleCondition>(owner, "conditions", [](const YJSONElement &item, auto &conditions) {
        // The three values are braced in the order operation, attribute, operand.
        conditions.append({text(item, "operation"), text(item, "attribute"), text(item, "operand")});
    });
}

QList<AppRuleAction> readActions(const YJSONElement &trigger)
{
    return readArray<AppRuleAction>(trigger, "actions", [](const YJSONElement &item, auto &actions) {
        AppRuleAction action{integer(item, "action-type"), text(item, "action-url"), integer(item, "tracing-mode")};
        // The console does not take type 3 from a rule, and type 0 has no target.
        if (action.actionType == 3)
            return;
        if (action.actionType == 0)
            action.actionUrl.clear();
        actions.append(action);
    });
}

QList<AppRuleTrigger> readTriggers(const YJSONElement &rule)
{
    return readArray<AppRuleTrigger>(rule, "triggers", [](const YJSONElement &item, auto &triggers) {
        // Each trigger carries its own conditions and actions, read from the same keys that the
        // rule level uses for its conditions.
        triggers.append({integer(item, "severity"), readConditions(item), readActions(item)});
    });
}

// Serves both rule-level and trigger-level conditions: add supplies the key shape, and c numbers
// the conditions from 0. Each condition sends condition_id -1 before its three values.
void addConditions(Fields &fields, const QList<AppRuleCondition> &conditions,
                   const std::function<Fields &(Fields &, int, const QString &, const QVariant &)> &add)
{
    for (int c = 0; c < conditions.size(); ++c) {
        const AppRuleCondition &condition = conditions[c];
        add(fields, c, QStringLiteral("condition_id"), -1);
        add(fields, c, QStringLiteral("operation"), condition.operation);
        add(fields, c, QStringLiteral("attribute"), condition.attribute);
        add(fields, c, QStringLiteral("operand"), condition.operand);
    }
}

} // namespace

struct AppRule::Private
{
    QString typeId;
    int enabled = 0;
    QString name;
    QString description;
    QString url;
    QList<AppRuleCondition> conditions;
    QList<AppRuleTrigger> triggers;
};

AppRule::AppRule()
    : d(std::make_unique<Private>())
{
}

// Conditions and triggers are read from the rule object itself. Nested ones come from each trigger
// item.
AppRule::AppRule(const YJSONElement &rule)
    : d(std::make_unique<Private>(Private{text(rule, "type-id"), integer(rule, "enabled"), text(rule, "name"),
                                          text(rule, "description"), text(rule, "url"), readConditions(rule),
                                          readTriggers(rule)}))
{
}

AppRule::AppRule(const AppRule &other)
    : d(std::make_unique<Private>(*other.d))
{
}

AppRule &AppRule::operator=(const AppRule &other)
{
    *d = *other.d;
    return *this;
}

AppRule::~AppRule() = default;

const QString &AppRule::getName() const
{
    return d->name;
}

// Builds the same fixed values that the XML rule reader adds: ruleId, rule_parent_id and each
// trigger_id, condition_id and action_id set to -1, and creator set to 2. The trigger and
// condition numbers come from positions in the lists.
QByteArray AppRule::toPostData(int appId) const
{
    Fields fields;
    addItem(fields, QStringLiteral("ruleId"), -1);
    addProperty(fields, QStringLiteral("app_id"), appId);
    addProperty(fields, QStringLiteral("rule_type_id"), d->typeId);
    addProperty(fields, QStringLiteral("rule_parent_id"), -1);
    addProperty(fields, QStringLiteral("name"), d->name);
    addProperty(fields, QStringLiteral("description"), d->description);
    addProperty(fields, QStringLiteral("enabled"), d->enabled);
    addProperty(fields, QStringLiteral("url"), d->url);
    addProperty(fields, QStringLiteral("creator"), 2);
    for (int t = 0; t < d->triggers.size(); ++t) {
        const AppRuleTrigger &trigger = d->triggers[t];
        addTriggerProperty(fields, t, QStringLiteral("severity"), trigger.severity);
        addTriggerProperty(fields, t, QStringLiteral("trigger_id"), -1);
        // The lambda captures t, so the shared condition writer produces keys under this trigger.
        addConditions(fields, trigger.conditions,
                      [t](Fields &f, int c, const QString &property, const QVariant &value) -> Fields & {
                          return addTriggerConditionProperty(f, t, c, property, value);
                      });
        for (int a = 0; a < trigger.actions.size(); ++a) {
            const AppRuleAction &action = trigger.actions[a];
            addTriggerActionProperty(fields, t, a, QStringLiteral("action_id"), -1);
            addTriggerActionProperty(fields, t, a, QStringLiteral("action_type"), action.actionType);
            addTriggerActionProperty(fields, t, a, QStringLiteral("action_url"), action.actionUrl);
            // The stored tracing mode is sent under the key tracing_duration.
            addTriggerActionProperty(fields, t, a, QStringLiteral("tracing_duration"), action.tracingMode);
        }
    }
    // Rule-level conditions go last, after every trigger. The function converts to the
    // std::function that addConditions takes.
    addConditions(fields, d->conditions, &addConditionProperty);
    return TNVPrivate::encodeFormFields(fields);
}

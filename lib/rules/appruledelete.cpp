#include "AppRule.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"

namespace {

// One statement on a query of its own, ":id" bound to one identifier. Nothing
// is caught: a failure leaves the deletion at once, earlier deletions stay.
void run(QSafeSqlQuery &query, const QString &statement, int id)
{
    query.prepare(statement);
    query.bindValue(QStringLiteral(":id"), id);
    query.exec();
}

void runOnce(const YDbConnectionPtr &connection, const QString &statement, int id)
{
    QSafeSqlQuery query(connection->getDatabase());
    run(query, statement, id);
}

void deleteTriggerActions(int triggerId, YDbConnectionPtr connection)
{
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_ACTIONS WHERE trigger_id = :id"), triggerId);
}

void deleteTriggerConditions(int triggerId, YDbConnectionPtr connection)
{
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULE_CONDITIONS WHERE trigger_id = :id"), triggerId);
}

void deleteRuleTriggers(int ruleId, YDbConnectionPtr connection)
{
    QSafeSqlQuery triggers(connection->getDatabase());
    run(triggers, QStringLiteral("SELECT TRIGGER_ID FROM TNV_MONITOR_RULE_TRIGGERS WHERE RULE_ID = :id"), ruleId);
    while (triggers.next()) {
        const int triggerId = triggers.value(0).toInt();
        deleteTriggerActions(triggerId, connection);
        deleteTriggerConditions(triggerId, connection);
    }
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULE_TRIGGERS WHERE RULE_ID = :id"), ruleId);
}

void deleteRuleConditions(int ruleId, YDbConnectionPtr connection)
{
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULE_CONDITIONS WHERE rule_id = :id"), ruleId);
}

} // namespace

void AppRule::deleteByAppId(int appId, YDbConnectionPtr connection)
{
    QSafeSqlQuery rules(connection->getDatabase());
    run(rules, QStringLiteral("SELECT RULE_ID FROM TNV_MONITOR_RULES WHERE APP_ID = :id"), appId);
    while (rules.next()) {
        const int ruleId = rules.value(0).toInt();
        deleteRuleTriggers(ruleId, connection);
        deleteRuleConditions(ruleId, connection);
    }
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULES WHERE APP_ID = :id"), appId);
}

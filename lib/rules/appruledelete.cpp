// SPDX-License-Identifier: MIT
#include "AppRule.h"

#include "QSafeSqlQuery.h"
#include "YDbConnection.h"
#include "db/onecommit_p.h"

#include <functional>
#include <vector>

namespace {

// One statement on a query of its own, ":id" bound to one identifier. Nothing
// is caught: a failure leaves the deletion at once, earlier deletions are
// committed (inOneCommit). Each is a selection or a deletion by identifier,
// which leaves on a second run what it left on the first.
void run(QSafeSqlQuery &query, const QString &statement, int id)
{
    query.prepare(statement);
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":id"), id);
    query.exec();
}

void runOnce(const YDbConnectionPtr &connection, const QString &statement, int id)
{
    QSafeSqlQuery query(connection->getDatabase());
    run(query, statement, id);
}

// Runs select (":id" = id) and hands each row's column 0 to step, in order.
// The rows are read to the end before the first step: a step whose statement
// reopens a lost connection frees the client's handle, and a selection still
// open on it would then read through freed memory (a crash seen when a
// cluster node died under a deletion).
void forEachId(const YDbConnectionPtr &connection, const QString &select, int id,
               const std::function<void(int)> &step)
{
    std::vector<int> ids;
    {
        QSafeSqlQuery rows(connection->getDatabase());
        run(rows, select, id);
        while (rows.next())
            ids.push_back(rows.value(0).toInt());
    }
    for (int each : ids)
        step(each);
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
    forEachId(connection, QStringLiteral("SELECT TRIGGER_ID FROM TNV_MONITOR_RULE_TRIGGERS WHERE RULE_ID = :id"),
              ruleId, [&connection](int triggerId) {
                  deleteTriggerActions(triggerId, connection);
                  deleteTriggerConditions(triggerId, connection);
              });
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULE_TRIGGERS WHERE RULE_ID = :id"), ruleId);
}

void deleteRuleConditions(int ruleId, YDbConnectionPtr connection)
{
    runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULE_CONDITIONS WHERE rule_id = :id"), ruleId);
}

} // namespace

void AppRule::deleteByAppId(int appId, YDbConnectionPtr connection)
{
    TNVPrivate::inOneCommit(connection->getDatabase(), [&] {
        forEachId(connection, QStringLiteral("SELECT RULE_ID FROM TNV_MONITOR_RULES WHERE APP_ID = :id"), appId,
                  [&connection](int ruleId) {
                      deleteRuleTriggers(ruleId, connection);
                      deleteRuleConditions(ruleId, connection);
                  });
        runOnce(connection, QStringLiteral("DELETE FROM TNV_MONITOR_RULES WHERE APP_ID = :id"), appId);
    });
}

// SPDX-License-Identifier: MIT
#include "AppRule.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include "mariadb_test_env.h"
#include "qtprinters.h"
#include "test_db.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every test of the fixture runs once per backend.
enum class Backend { SQLite, MariaDB };

// Lets gtest print the parameter by name in failure messages instead of as raw bytes.
void PrintTo(Backend backend, std::ostream *os)
{
    *os << (backend == Backend::SQLite ? "SQLite" : "MariaDB");
}

using Ids = QList<int>;

// Application 7: rule 1 without triggers, rule 2 with triggers 10 and 11.
// Application 8: rule 3 with trigger 12, which must survive every deletion of 7.
const char *const TreeRows[] = {
    "INSERT INTO TNV_MONITOR_RULES (RULE_ID, APP_ID) VALUES (1, 7), (2, 7), (3, 8)",
    "INSERT INTO TNV_MONITOR_RULE_TRIGGERS (TRIGGER_ID, RULE_ID) VALUES (10, 2), (11, 2), (12, 3)",
    "INSERT INTO TNV_MONITOR_RULE_CONDITIONS (CONDITION_ID, RULE_ID, TRIGGER_ID) VALUES "
    "(100, 1, NULL), (101, 2, NULL), (102, 2, NULL), (103, 3, NULL), "
    "(104, NULL, 10), (105, NULL, 10), (106, NULL, 11), (107, NULL, 12)",
    "INSERT INTO TNV_MONITOR_ACTIONS (ACTION_ID, TRIGGER_ID) VALUES (200, 10), (201, 10), (202, 11), (203, 12)",
};

// Each test gets a fresh database holding the schema and the rows of TreeRows. For SQLite it is a
// file in a temporary directory. For MariaDB it is a scratch database, and the test is skipped
// where none is available.
class RuleDeletionTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::MariaDB) {
            TNV_SKIP_WITHOUT_MARIADB();
            scratch = std::make_unique<ScratchMariaDb>();
            init = scratch->initData();
        } else {
            // The SQLite file lives in dir, so it is removed when the fixture is destroyed.
            init = TestDbInitData::sqlite(dir.filePath(QStringLiteral("tnv.db")));
        }
        YDb db(&init);
        // The code reads each table and calls deleteByAppId through this single connection. The
        // tests therefore see the deletions without any other session in between.
        connection = db.getConnection();
        // The schema has to exist before the TreeRows inserts below can run.
        applySchema(database(), QStringLiteral("tnv"));
        for (const char *rows : TreeRows)
            execute(QLatin1String(rows));
    }

    QSqlDatabase database() const { return connection->getDatabase(); }

    // A failing ASSERT here only leaves this helper, because fatal gtest assertions return from
    // the function they are in. SetUp still records the failure and goes on to the next statement.
    void execute(const QString &sql)
    {
        QSqlQuery query(database());
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }

    // Table and column are pasted into the SQL text, which is fine only for the constant names
    // used here. ORDER BY lets the result be compared with sorted lists, whatever order the
    // backend returns the rows in.
    Ids ids(const char *table, const char *column)
    {
        QSqlQuery query(database());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1").arg(QLatin1String(column),
                                                                                   QLatin1String(table))));
        Ids result;
        while (query.next())
            result << query.value(0).toInt();
        return result;
    }

    // Checks the surviving ids of all four tables at once, so a deletion that reaches too far or
    // not far enough shows in the table it touched.
    void expectRemaining(const Ids &rules, const Ids &triggers, const Ids &conditions, const Ids &actions)
    {
        EXPECT_EQ(ids("TNV_MONITOR_RULES", "RULE_ID"), rules);
        EXPECT_EQ(ids("TNV_MONITOR_RULE_TRIGGERS", "TRIGGER_ID"), triggers);
        EXPECT_EQ(ids("TNV_MONITOR_RULE_CONDITIONS", "CONDITION_ID"), conditions);
        EXPECT_EQ(ids("TNV_MONITOR_ACTIONS", "ACTION_ID"), actions);
    }

    // Members are destroyed in reverse order, so connection goes first and dir goes last. The
    // database is therefore closed before the directory holding the SQLite file is removed.
    QTemporaryDir dir;
    std::unique_ptr<ScratchMariaDb> scratch;
    TestDbInitData init;
    YDbConnectionPtr connection;
};

} // namespace

TEST_P(RuleDeletionTest, WholeTreeOfTheApplicationGoesAndNothingElse)
{
    // Removes rules 1 and 2, triggers 10 and 11, conditions 100 to 102 and 104 to 106, and actions
    // 200 to 202. Only the tree of application 8 is left.
    AppRule::deleteByAppId(7, connection);
    expectRemaining({3}, {12}, {103, 107}, {203});
}

TEST_P(RuleDeletionTest, ApplicationWithoutRulesChangesNothing)
{
    // No rule has app id 99, so every row of every table stays.
    AppRule::deleteByAppId(99, connection);
    expectRemaining({1, 2, 3}, {10, 11, 12}, {100, 101, 102, 103, 104, 105, 106, 107}, {200, 201, 202, 203});
}

TEST_P(RuleDeletionTest, FailureInTheMiddleKeepsTheDeletionsBeforeIt)
{
    // The conditions of trigger 11 cannot be deleted: everything before them is already gone.
    if (GetParam() == Backend::SQLite) {
        // The two backends need different trigger syntax. Both versions refuse only rows whose
        // TRIGGER_ID is 11.
        execute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON TNV_MONITOR_RULE_CONDITIONS "
                               "WHEN OLD.TRIGGER_ID = 11 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    } else {
        execute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON TNV_MONITOR_RULE_CONDITIONS FOR EACH ROW "
                               "BEGIN IF OLD.TRIGGER_ID = 11 THEN "
                               "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END"));
    }
    // The refused statement must reach the caller as a YException. The message must name the
    // statement and carry the database's own error text.
    try {
        AppRule::deleteByAppId(7, connection);
        ADD_FAILURE() << "the refused deletion did not reach the caller";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("TNV_MONITOR_RULE_CONDITIONS WHERE trigger_id")))
            << e.what();
        EXPECT_TRUE(e.message().contains(QLatin1String("refused"))) << e.what();
    }
    // Conditions 100, 104 and 105 and actions 200 to 202 are gone. All rules, all triggers and
    // conditions 101, 102 and 106 remain. The steps before the failure are kept, not rolled back.
    expectRemaining({1, 2, 3}, {10, 11, 12}, {101, 102, 103, 106, 107}, {203});
}

// The name generator gives readable test names ending in /SQLite or /MariaDB.
INSTANTIATE_TEST_SUITE_P(Backends, RuleDeletionTest, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
                         });

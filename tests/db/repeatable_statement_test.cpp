#include "db/repeatablestatement_p.h"

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// A statement taken for repeatable is run a second time after a lost answer:
// a wrong "yes" applies a write twice, a wrong "no" only costs an error.
TEST(RepeatableStatementTest, OnlyStatementsThatLeaveTheSameStateWhenRunTwiceAreRepeatable)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        {"SELECT COUNT(*) FROM TNV_AUDIT WHERE AUDIT_KEY=:AUDIT_KEY", true},
        {"  select * from T", true},
        {"DELETE FROM TNV_NOTIFICATIONS where NODE_ID=:NODE_ID", true},
        {"UPDATE TNV_NOTIFICATIONS SET REPEATS=:REPEATS WHERE ID=:ID", true},
        {"update T set A = 1, B = 'x, y', C = NULL, D = ? where E = 2", true},
        {"UPDATE T SET `A` = -2.5", true},
        {"INSERT INTO TNV_TASKS (NODE_ID) VALUES (:NODE_ID)", false},
        {"REPLACE INTO TNV_AUDIT (AUDIT_ID) VALUES (NULL)", false},
        {"UPDATE TNV_NOTIFICATIONS SET REPEATS=REPEATS+1 WHERE ID=:ID", false},
        {"UPDATE T SET A = :A, B = B + 1", false},
        {"UPDATE T SET A = NOW()", false},
        {"UPDATE T SET A = (SELECT MAX(A) FROM U)", false},
        {"UPDATE T WHERE A = 1", false},
        {"CREATE TABLE T (A INT)", false},
        {"SELECTX", false},
        {"", false},
    };
    for (const auto &[statement, repeatable] : cases)
        EXPECT_EQ(TNVPrivate::isRepeatableStatement(QString::fromLatin1(statement)), repeatable) << statement;
}

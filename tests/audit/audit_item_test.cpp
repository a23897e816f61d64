// SPDX-License-Identifier: MIT
#include "scratch_product.h"
#include "test_db.h"

#include "TNVAuditItem.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>

#include <thread>

namespace {

class AuditItemTest : public ::testing::Test
{
protected:
    // Returns an empty record when the query fails or finds no row. The first test asserts on that
    // before reading columns.
    QSqlRecord storedRow(int auditId) const
    {
        QSqlQuery query(connection->getDatabase());
        query.prepare(QStringLiteral("SELECT * FROM TNV_AUDIT WHERE AUDIT_ID = :ID"));
        query.bindValue(QStringLiteral(":ID"), auditId);
        if (!query.exec() || !query.next())
            return QSqlRecord();
        return query.record();
    }

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("audit-item-test"), 5);
    ScratchProduct product;
    // Members are built in declaration order, so product exists before connect is called on it.
    YDbConnectionPtr connection = product.connect();
};

TEST_F(AuditItemTest, FreshItemSavedAtOnceStoresItsDefaultsAndLearnsItsId)
{
    TNVAuditItem item(stream);
    // The id is -1 until save, which takes it from the database.
    EXPECT_EQ(item.getAuditId(), -1);
    item.save(connection);
    ASSERT_GT(item.getAuditId(), 0);

    const QSqlRecord row = storedRow(item.getAuditId());
    ASSERT_FALSE(row.isEmpty());
    EXPECT_TRUE(row.value(QStringLiteral("USERNAME")).toString().isEmpty());
    EXPECT_EQ(row.value(QStringLiteral("REQUEST_INTERFACE")).toInt(), 0);
    EXPECT_TRUE(row.value(QStringLiteral("REMOTE_ADDR")).toString().isEmpty());
    // The defaults a fresh item stores: 0 for REQUEST_INTERFACE, -1 for AUDIT_TYPE, and empty text
    // for the string columns.
    EXPECT_EQ(row.value(QStringLiteral("AUDIT_TYPE")).toInt(), -1);
    EXPECT_TRUE(row.value(QStringLiteral("BASE_URL")).toString().isEmpty());
    EXPECT_EQ(row.value(QStringLiteral("CREATION_TIME")).toInt(), item.getCreationTime());
    EXPECT_TRUE(row.value(QStringLiteral("EXTRA_DATA")).toString().isEmpty());
    EXPECT_TRUE(row.value(QStringLiteral("AUDIT_KEY")).toString().isEmpty());

    TNVAuditItem second(stream);
    second.save(connection);
    // A second save gets a larger id, so ids come from an increasing sequence.
    EXPECT_GT(second.getAuditId(), item.getAuditId());
}

TEST_F(AuditItemTest, SavedFieldsLandInTheirColumnsAndTheActionTimeNowhere)
{
    TNVAuditItem item(stream);
    item.setUsername(QStringLiteral("bob"));
    item.setRequestInterface(2);
    item.setRemoteAddress(QStringLiteral("10.0.0.9"));
    item.setAuditType(31);
    item.setBaseURL(QStringLiteral("/shop"));
    item.setExtraData(QStringLiteral("restart requested"));
    item.setKey(QStringLiteral("k-1"));
    // The action time is set, but no column may receive it. The loop below checks that 777 appears
    // nowhere in the row.
    item.setActionTime(777);
    item.save(connection);

    const QSqlRecord row = storedRow(item.getAuditId());
    EXPECT_EQ(row.value(QStringLiteral("USERNAME")).toString(), QStringLiteral("bob"));
    EXPECT_EQ(row.value(QStringLiteral("REQUEST_INTERFACE")).toInt(), 2);
    EXPECT_EQ(row.value(QStringLiteral("REMOTE_ADDR")).toString(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(row.value(QStringLiteral("AUDIT_TYPE")).toInt(), 31);
    EXPECT_EQ(row.value(QStringLiteral("BASE_URL")).toString(), QStringLiteral("/shop"));
    EXPECT_EQ(row.value(QStringLiteral("EXTRA_DATA")).toString(), QStringLiteral("restart requested"));
    EXPECT_EQ(row.value(QStringLiteral("AUDIT_KEY")).toString(), QStringLiteral("k-1"));
    // Every column is read as an int. Text such as "bob" converts to 0, so only a numeric 777 in
    // some column would fail.
    for (int i = 0; i < row.count(); ++i)
        EXPECT_NE(row.value(i).toInt(), 777) << row.fieldName(i).toStdString();
}

TEST_F(AuditItemTest, CreationTimeIsTakenAtConstructionAndKeptByCopies)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    TNVAuditItem item(stream);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(item.getCreationTime(), before);
    EXPECT_LE(item.getCreationTime(), after);

    TNVAuditItem copy(item);
    TNVAuditItem assigned(stream);
    // Saved in a later second than the item was made in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Assigned after the wait, so an assignment that reset the time to "now" would store a later
    // second than item's.
    assigned = item;
    copy.save(connection);
    assigned.save(connection);
    EXPECT_EQ(storedRow(copy.getAuditId()).value(QStringLiteral("CREATION_TIME")).toInt(), item.getCreationTime());
    EXPECT_EQ(storedRow(assigned.getAuditId()).value(QStringLiteral("CREATION_TIME")).toInt(),
              item.getCreationTime());
}

TEST_F(AuditItemTest, ExistsMatchesOnKeyAndCreationTimeOnly)
{
    TNVAuditItem probe(stream);
    probe.setKey(QStringLiteral("deploy-7"));
    probe.setCreationTime(1000);
    // An empty table must give false before anything is saved.
    EXPECT_FALSE(probe.exists(connection)) << "empty table";

    TNVAuditItem stored(stream);
    stored.setKey(QStringLiteral("deploy-7"));
    stored.setCreationTime(1000);
    stored.setUsername(QStringLiteral("alice"));
    stored.setAuditType(4);
    stored.save(connection);

    // Each case names itself in what, which is printed when its expectation fails.
    struct Case
    {
        const char *what;
        const char *key;
        int time;
        bool exists;
    };
    const Case cases[] = {
        {"same key and time, other fields differ", "deploy-7", 1000, true},
        {"same key, other time", "deploy-7", 1001, false},
        {"other key, same time", "deploy-8", 1000, false},
    };
    for (const Case &c : cases) {
        TNVAuditItem item(stream);
        // The username and audit type deliberately differ from the stored row, showing those
        // fields take no part in the match.
        item.setUsername(QStringLiteral("mallory"));
        item.setAuditType(99);
        item.setKey(QLatin1String(c.key));
        item.setCreationTime(c.time);
        EXPECT_EQ(item.exists(connection), c.exists) << c.what;
    }
}

} // namespace

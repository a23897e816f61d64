// SPDX-License-Identifier: MIT
#include "log_capture.h"
#include "scratch_product.h"
#include "test_db.h"

#include "YDbConnection.h"
#include "YNotificationEntry.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

namespace {

class NotificationEntryTest : public ::testing::Test
{
protected:
    // The extra data defaults to an empty byte array, so callers can leave it out.
    YNotificationEntry entry(int node, int type, int severity, const QByteArray &extra = QByteArray()) const
    {
        YNotificationEntry e(node, stream);
        e.setType(type);
        e.setSeverity(severity);
        e.setExtraData(extra);
        return e;
    }
    // The where text is appended to the SQL unescaped; the default "1=1" counts every row.
    int rowCount(const QString &where = QStringLiteral("1=1")) const
    {
        return queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS WHERE ") +
                                                         where)
            .toInt();
    }
    // Rows of one type for several nodes, which update() never makes itself.
    void storeRows(const QList<QPair<int, int>> &typeAndNode) const
    {
        // Rows are inserted with raw SQL, bypassing update(); only TYPE and NODE_ID are set, and
        // the values are plain integers.
        for (const auto &row : typeAndNode)
            QSqlQuery(connection->getDatabase())
                .exec(QStringLiteral("INSERT INTO TNV_NOTIFICATIONS (TYPE, NODE_ID) VALUES (%1, %2)")
                          .arg(row.first)
                          .arg(row.second));
    }

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("notification-test"), 5);
    ScratchProduct product;
    YDbConnectionPtr connection = product.connect();
};

TEST_F(NotificationEntryTest, NewEntryIsStoredAndLoadedBackWithEveryField)
{
    YNotificationEntry posted = entry(3, 7, 2, "disk almost full");
    posted.setRepeats(4);
    posted.setCreationTime(1000);
    posted.setShowAt(2000);
    posted.setNotified(1);
    // A newly built entry is not ok; the entry loaded back from the table is, with a positive
    // message id.
    EXPECT_FALSE(posted.isOk());
    LogCapture log;
    EXPECT_EQ(posted.update(connection), YNotificationEntry::UPDATE_RC_NEW_ENTRY);
    const QStringList inserted = log.lines(stream, 3);
    ASSERT_EQ(inserted.size(), 1);
    // The level-3 log line reports MSG_ID -1, meaning the posted entry's id is still unset when it
    // is logged, while the stored row gets a real id.
    EXPECT_TRUE(inserted[0].endsWith(QLatin1String("Inserted new message center entry MSG_ID= -1")))
        << inserted[0].toStdString();

    const YNotificationEntry loaded = YNotificationEntry::loadByType(connection, 7);
    EXPECT_TRUE(loaded.isOk());
    EXPECT_GT(loaded.getMsgId(), 0);
    EXPECT_EQ(loaded.getType(), 7);
    EXPECT_EQ(loaded.getSeverity(), 2);
    EXPECT_EQ(loaded.getCreationTime(), 1000);
    EXPECT_EQ(loaded.getRepeats(), 4);
    EXPECT_EQ(loaded.getShowAt(), 2000);
    EXPECT_EQ(loaded.getNotified(), 1);
    EXPECT_EQ(loaded.ExtraData(), QByteArray("disk almost full"));
    EXPECT_EQ(loaded.getNodeId(), 3);
}

TEST_F(NotificationEntryTest, AbsentTypeLoadsAsAnEntryThatIsNotOk)
{
    // A type with no row loads as an entry that is not ok, with both its message id and node id at
    // -1.
    const YNotificationEntry loaded = YNotificationEntry::loadByType(connection, 42);
    EXPECT_FALSE(loaded.isOk());
    EXPECT_EQ(loaded.getMsgId(), -1);
    EXPECT_EQ(loaded.getNodeId(), -1);
}

TEST_F(NotificationEntryTest, PostingAStoredTypeOnlyRaisesItsRepeatCount)
{
    struct Case
    {
        const char *what;
        int secondNode;
    };
    // Whether the second post comes from the same node or another one, it must count up the
    // existing row instead of adding a new one.
    for (const Case &c : {Case{"same node", 3}, Case{"another node", 6}}) {
        SCOPED_TRACE(c.what);
        // The table is cleared between cases, so the first post in each case is a new insert.
        QSqlQuery(connection->getDatabase()).exec(QStringLiteral("DELETE FROM TNV_NOTIFICATIONS"));
        YNotificationEntry first = entry(3, 7, 2, "first");
        first.setRepeats(5);
        first.setCreationTime(1000);
        first.setShowAt(1000);
        ASSERT_EQ(first.update(connection), YNotificationEntry::UPDATE_RC_NEW_ENTRY);

        YNotificationEntry second = entry(c.secondNode, 7, 9, "second");
        second.setRepeats(50);
        // The second entry's severity 9, extra data and repeats of 50 are all ignored. Only the
        // stored repeat count moves, from 5 to 6.
        EXPECT_EQ(second.update(connection), YNotificationEntry::UPDATE_RC_NO_NEW_ENTRY);

        EXPECT_EQ(rowCount(), 1);
        const YNotificationEntry stored = YNotificationEntry::loadByType(connection, 7);
        EXPECT_EQ(stored.getRepeats(), 6);
        EXPECT_EQ(stored.getSeverity(), 2);
        EXPECT_EQ(stored.getCreationTime(), 1000);
        EXPECT_EQ(stored.getShowAt(), 1000);
        EXPECT_EQ(stored.ExtraData(), QByteArray("first"));
        EXPECT_EQ(stored.getNodeId(), 3);
    }
}

TEST_F(NotificationEntryTest, EntryWithoutANodeIsStoredInTheLocalFile)
{
    for (int node : {0, -1}) {
        // The type is 10 + node, giving 10 for node 0 and 9 for node -1. The second post is
        // therefore a new type, not a repeat of the first.
        EXPECT_EQ(entry(node, 10 + node, 1).update(connection), YNotificationEntry::UPDATE_RC_NEW_ENTRY);
        EXPECT_EQ(rowCount(QStringLiteral("NODE_ID = %1").arg(node)), 1);
    }
}

TEST_F(NotificationEntryTest, ExtraDataIsStoredUpToTheFirstZeroByte)
{
    // The array is seven bytes long with a zero at index 3, and only "abc" is expected to be
    // stored.
    entry(1, 7, 0, QByteArray("abc\0def", 7)).update(connection);
    EXPECT_EQ(YNotificationEntry::loadByType(connection, 7).ExtraData(), QByteArray("abc"));
}

TEST_F(NotificationEntryTest, DeleteByTypeRemovesTheNodesRowsAndThoseOfNoNode)
{
    storeRows({{7, 5}, {7, -1}, {7, 6}, {8, 5}, {8, -1}});
    // The type and node are passed in explicitly. With type 7 and node 5, the rows for node 5 and
    // node -1 go, node 6's row stays, and both type-8 rows stay.
    entry(5, 7, 0).deleteByType(connection, 7, 5);
    EXPECT_EQ(rowCount(QStringLiteral("TYPE = 7")), 1);
    EXPECT_EQ(rowCount(QStringLiteral("TYPE = 7 AND NODE_ID = 6")), 1);
    EXPECT_EQ(rowCount(QStringLiteral("TYPE = 8")), 2);
}

TEST_F(NotificationEntryTest, DeleteAllByNodeIdKeepsRowsOfNoNode)
{
    storeRows({{7, 5}, {8, 5}, {7, -1}, {9, 6}});
    // Every type stored for node 5 is removed, while rows with no node (-1) and rows for other
    // nodes are kept.
    YNotificationEntry::deleteAllByNodeId(connection, 5, stream);
    EXPECT_EQ(rowCount(QStringLiteral("NODE_ID = 5")), 0);
    EXPECT_EQ(rowCount(QStringLiteral("NODE_ID = -1")), 1);
    EXPECT_EQ(rowCount(QStringLiteral("NODE_ID = 6")), 1);
}

// The directory form opens the SQLite file below the data directory, whatever
// database the ini file names.
TEST_F(NotificationEntryTest, DirectoryFormPostsIntoTheLocalFile)
{
    product.writeIni("yorv.database.type=MARIADB\nyorv.database.host_name=db.invalid\nyorv.database.name=other\n");
    EXPECT_EQ(entry(-1, 7, 1).update(product.baseDir(), product.dataDir()), YNotificationEntry::UPDATE_RC_NEW_ENTRY);
    // The second post through the directory form only counts up, and reading repeats 1 through the
    // fixture's connection shows that both posts reached the same file.
    EXPECT_EQ(entry(-1, 7, 1).update(product.baseDir(), product.dataDir()),
              YNotificationEntry::UPDATE_RC_NO_NEW_ENTRY);
    EXPECT_EQ(YNotificationEntry::loadByType(connection, 7).getRepeats(), 1);
}

} // namespace

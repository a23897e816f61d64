// SPDX-License-Identifier: MIT
#include "log_capture.h"
#include "scratch_product.h"
#include "test_db.h"

#include "YDbConnection.h"
#include "YException.h"
#include "YMessageCenterWriter.h"
#include "YNotificationEntry.h"

#include <gtest/gtest.h>

#include <QDir>

#include <optional>

namespace {

// Each test gets its own scratch product directories. The fixture's connection to that product is
// what the checks query to see what a writer stored.
class MessageCenterWriterTest : public ::testing::Test
{
protected:
    // The entry is for node 2 on the fixture's stream; only the type is set, and every other field
    // keeps its default.
    YNotificationEntry entry(int type) const
    {
        YNotificationEntry e(2, stream);
        e.setType(type);
        return e;
    }
    // The count is read back through the fixture's own connection, so it only sees rows that the
    // writer put into that same database.
    int repeatsOf(int type) const { return YNotificationEntry::loadByType(connection, type).getRepeats(); }
    int rowCount() const
    {
        return queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS")).toInt();
    }

    // Members initialize in declaration order, so the stream exists before the product and its
    // connection are made.
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("message-center-test"), 5);
    ScratchProduct product;
    YDbConnectionPtr connection = product.connect();
};

TEST_F(MessageCenterWriterTest, OpensTheLocalFileWhateverTheIniNamesAndCountsRepeats)
{
    // The ini names a MariaDB host under .invalid, a name that never resolves. The writer must
    // still use the local SQLite file, which shows up as rows on the fixture's connection.
    product.writeIni("yorv.database.type=MARIADB\nyorv.database.host_name=db.invalid\nyorv.database.name=other\n");
    LogCapture log;
    YMessageCenterWriter writer(stream, product.baseDir(), product.dataDir());
    writer.update(entry(7));
    writer.update(entry(7));
    // No level-0 lines means the writer logged no error while opening or posting.
    EXPECT_TRUE(log.lines(stream, 0).isEmpty());
    EXPECT_EQ(rowCount(), 1);
    // Two posts of type 7 leave one row with repeats 1, so the first post inserts the row and the
    // second only counts up.
    EXPECT_EQ(repeatsOf(7), 1);
}

TEST_F(MessageCenterWriterTest, WriterWhoseDatabaseCannotBeOpenedLogsOnceAndRefusesEachPost)
{
    // No db directory below this data directory: SQLite cannot create the file.
    const QString missing = product.dataDir() + QStringLiteral("/nowhere");
    LogCapture log;
    YMessageCenterWriter writer(stream, product.baseDir(), missing);
    const QStringList errors = log.lines(stream, 0);
    // The failure to open is logged exactly once, when the writer is constructed; the posts that
    // follow do not add to it.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("Unable to initialize connection to local notifications database.")))
        << errors[0].toStdString();

    // Two attempts show that the refusal holds: each post without a connection throws the same
    // YException and writes no log line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            writer.update(entry(7));
            FAIL() << "no exception";
        } catch (const YException &e) {
            EXPECT_STREQ(e.what(), "YMessageCenterWriter::update(): NULL database connection");
        }
    }
    EXPECT_EQ(log.lines(stream, 0).size(), 1);

    // A connection given with the entry still works.
    writer.update(entry(7), connection);
    // One row shows that the connection passed with the entry is used in place of the writer's
    // unopened one.
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(MessageCenterWriterTest, CopiesShareTheConnectionBeyondTheOriginal)
{
    // Holding the original in std::optional lets the test destroy it partway through, so the
    // copies must keep a usable connection after it is gone.
    std::optional<YMessageCenterWriter> original(std::in_place, stream, product.baseDir(), product.dataDir());
    YMessageCenterWriter copy(*original);
    ScratchProduct elsewhere;
    YMessageCenterWriter assigned(stream, elsewhere.baseDir(), elsewhere.dataDir());
    // The assignment replaces the connection to the other product's database with the original's.
    assigned = *original;
    original.reset();

    copy.update(entry(7));
    assigned.update(entry(7));
    assigned = copy;
    assigned.update(entry(7));
    // Three posts end up in one row with repeats 2 (one insert, then two increments), so every
    // writer wrote to the same file.
    EXPECT_EQ(repeatsOf(7), 2);
    // An empty table in the other product shows that, after assignment, nothing still goes to the
    // old target.
    EXPECT_EQ(queryValue(elsewhere.connect()->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS"))
                  .toInt(),
              0);
}

} // namespace

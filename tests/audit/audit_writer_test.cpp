// SPDX-License-Identifier: MIT
#include "log_capture.h"
#include "scratch_product.h"
#include "test_db.h"

#include "TNVAuditWriter.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QtEndian>
#include <QSqlQuery>

#include <optional>

namespace {

// Every report uses base URL "/app". The second constructor argument is always 0.
TNVAuditProgress report(int auditId, int progress)
{
    return TNVAuditProgress(auditId, 0, QStringLiteral("/app"), static_cast<TNVAuditProgress::PROGRESS>(progress));
}

// nodeName and extraData are QVariant, so a NULL column can be told apart from empty text.
struct ProgressRow
{
    int auditId;
    int nodeId;
    QString nodeIp;
    QVariant nodeName;
    qint64 creationTime;
    int progress;
    QVariant extraData;
};

class AuditWriterTest : public ::testing::Test
{
protected:
    TNVAuditWriterIniData node(int nodeId) const
    {
        TNVAuditWriterIniData ini;
        ini.baseDir = product.baseDir();
        ini.dataDir = product.dataDir();
        ini.nodeId = nodeId;
        ini.nodeIp = QStringLiteral("10.1.0.%1").arg(nodeId);
        return ini;
    }
    std::vector<ProgressRow> rows() const
    {
        QSqlQuery query(connection->getDatabase());
        // Ordered by AUDIT_PROGRESS_ID, so rows come back in the order they were inserted.
        query.exec(QStringLiteral("SELECT AUDIT_ID, NODE_ID, NODE_IP, NODE_NAME, CREATION_TIME, PROGRESS, EXTRA_DATA "
                                  "FROM TNV_AUDIT_PROGRESS ORDER BY AUDIT_PROGRESS_ID"));
        std::vector<ProgressRow> found;
        while (query.next())
            found.push_back({query.value(0).toInt(), query.value(1).toInt(), query.value(2).toString(),
                             query.value(3), query.value(4).toLongLong(), query.value(5).toInt(), query.value(6)});
        return found;
    }

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("audit-writer-test"), 5);
    ScratchProduct product;
    YDbConnectionPtr connection = product.connect();
    // Declared last, so the capture starts only after the product and connection are set up.
    LogCapture log;
};

TEST_F(AuditWriterTest, ReportIsWrittenWithTheWritersNodeOverATemporaryConnection)
{
    // No connection is set, so the writer opens a temporary one from the product's ini under
    // baseDir.
    TNVAuditWriter writer(stream, node(4));
    const TNVAuditProgress item = report(12, 3);
    // This checks the report's default username before writing. The stored row is not checked for
    // it.
    ASSERT_EQ(item.getUsername(), QStringLiteral("admin"));
    writer.write(item);

    const auto written = rows();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].auditId, 12);
    EXPECT_EQ(written[0].progress, 3);
    EXPECT_TRUE(written[0].extraData.toString().isEmpty());
    EXPECT_EQ(written[0].nodeId, 4);
    EXPECT_EQ(written[0].nodeIp, QStringLiteral("10.1.0.4"));
    EXPECT_TRUE(log.empty());
}

TEST_F(AuditWriterTest, NodeNameComesFromTheNodesTableOrStaysNull)
{
    QSqlQuery(connection->getDatabase())
        .exec(QStringLiteral("INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (4, 'alpha'), (5, 'beta')"));
    // Each temporary writer writes one report and is destroyed at the end of the statement.
    TNVAuditWriter(stream, node(4)).write(report(1, 1));
    // Node 9 has no TNV_NODES row, so NODE_NAME must stay NULL rather than become empty text.
    TNVAuditWriter(stream, node(9)).write(report(1, 1));

    const auto written = rows();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].nodeName.toString(), QStringLiteral("alpha"));
    EXPECT_TRUE(written[1].nodeName.isNull());
}

TEST_F(AuditWriterTest, ListIsWrittenInOrderWithOneCreationTime)
{
    TNVAuditWriter writer(stream, node(2));
    TNVAuditProgress last = report(8, 3);
    last.setExtraData(QStringLiteral("done"));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // All three reports share one creation time, taken between before and after. Whole seconds
    // make those bounds inclusive.
    writer.write(QList<TNVAuditProgress>{report(8, 1), report(8, 2), last});
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const auto written = rows();
    ASSERT_EQ(written.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(written[i].progress, i + 1);
        EXPECT_EQ(written[i].creationTime, written[0].creationTime);
    }
    EXPECT_GE(written[0].creationTime, before);
    EXPECT_LE(written[0].creationTime, after);
    EXPECT_EQ(written[2].extraData.toString(), QStringLiteral("done"));
}

// The temporary connection is opened even for an empty list: a database that
// cannot be opened shows in the log.
TEST_F(AuditWriterTest, EmptyListWritesNothing)
{
    struct Case
    {
        const char *what;
        QByteArray ini;
        int errors;
    };
    const Case cases[] = {
        {"database reachable", "yorv.database.type=SQLITE\n", 0},
        {"database on a server that does not answer",
         "yorv.database.type=MARIADB\nyorv.database.host_name=127.0.0.1\nyorv.database.port=1\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the ini before a new writer reads it.
        product.writeIni(c.ini);
        // The log accumulates over the cases, so each case counts only the lines it added.
        const int before = log.lines(stream, 0).size();
        TNVAuditWriter(stream, node(1)).write(QList<TNVAuditProgress>());
        EXPECT_EQ(log.lines(stream, 0).size() - before, c.errors);
        EXPECT_TRUE(rows().empty());
    }
}

TEST_F(AuditWriterTest, FailureInAListKeepsTheRowsBeforeItSkipsTheRestAndLogsOnce)
{
    // This SQLite trigger aborts the insert of any row with PROGRESS 2.
    QSqlQuery(connection->getDatabase())
        .exec(QStringLiteral("CREATE TRIGGER REFUSE_SECOND BEFORE INSERT ON TNV_AUDIT_PROGRESS WHEN NEW.PROGRESS = 2 "
                             "BEGIN SELECT RAISE(ABORT, 'second report refused'); END"));
    TNVAuditWriter writer(stream, node(3));
    writer.write(QList<TNVAuditProgress>{report(5, 1), report(5, 2), report(5, 3)});

    const auto written = rows();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].progress, 1);
    const QStringList errors = log.lines(stream, 0);
    ASSERT_EQ(errors.size(), 1);
    // The single error line must carry both the writer's own prefix and SQLite's message.
    EXPECT_TRUE(errors[0].contains(QLatin1String("TNVAuditWriter::write: QSafeSqlQuery::exec -> error in query:")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QLatin1String("second report refused"))) << errors[0].toStdString();
}

// SQLite counts the transactions committed to a file in rollback-journal mode
// in its header (bytes 24 to 27, big-endian): a list of three reports, also
// one with a refused report in it, is one commit, not one per row.
TEST_F(AuditWriterTest, ListIsOneCommit)
{
    // Reads the four bytes at offset 24 of the file header as a big-endian count.
    const auto commits = [this] {
        QFile file(product.dbPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(28);
        return qFromBigEndian<quint32>(header.constData() + 24);
    };
    QSqlQuery(connection->getDatabase())
        .exec(QStringLiteral("CREATE TRIGGER REFUSE_NINE BEFORE INSERT ON TNV_AUDIT_PROGRESS WHEN NEW.AUDIT_ID = 9 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    TNVAuditWriter writer(stream, node(3));
    writer.setDbConnection(connection);
    // Taken after CREATE TRIGGER, which is its own write to the file and would otherwise be
    // counted.
    const quint32 before = commits();
    writer.write(QList<TNVAuditProgress>{report(5, 1), report(5, 2), report(5, 3)});
    EXPECT_EQ(commits() - before, 1u);
    // Audit id 9 is refused in the middle of this list, yet it still adds only one commit. Report
    // 6/1 is kept and 6/3 is skipped.
    writer.write(QList<TNVAuditProgress>{report(6, 1), report(9, 2), report(6, 3)});
    EXPECT_EQ(commits() - before, 2u);
    // Three rows from the first list plus one from the second: 3 + 1 = 4.
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(AuditWriterTest, SetConnectionIsUsedAndAWriterFromTheStreamAloneIsNodeMinusOne)
{
    // A writer built from the stream alone has neither a connection nor an ini to open one from.
    // Its write logs one level-0 line and stores nothing.
    TNVAuditWriter writer(stream);
    writer.write(report(6, 1));
    EXPECT_EQ(log.lines(stream, 0).size(), 1) << "nothing to write over, and no crash";
    EXPECT_TRUE(rows().empty());

    writer.setDbConnection(connection);
    writer.write(report(6, 2));
    const auto written = rows();
    ASSERT_EQ(written.size(), 1u);
    // Node id -1 is what a writer made without node data writes.
    EXPECT_EQ(written[0].nodeId, -1);
    EXPECT_EQ(written[0].progress, 2);
}

TEST_F(AuditWriterTest, ATemporaryConnectionThatTheCallerLetGoStaysOpenForTheWriter)
{
    TNVAuditWriter writer(stream);
    // The test keeps no reference to this connection. The row below proves the writer holds it for
    // itself.
    writer.setDbConnection(product.connect());
    writer.write(report(8, 1));
    EXPECT_TRUE(log.empty()) << log.lines(stream, 0).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(AuditWriterTest, CopiesWriteOnAfterTheOriginalIsGone)
{
    // The optional lets the original be destroyed partway through the test, while its copies are
    // still in use.
    std::optional<TNVAuditWriter> original(std::in_place, stream, node(7));
    TNVAuditWriter copy(*original);
    TNVAuditWriter assigned(stream);
    assigned = *original;
    original.reset();
    copy.write(report(1, 1));
    assigned.write(report(1, 2));
    // Assigning from a copy after both have written must still carry node 7.
    assigned = copy;
    assigned.write(report(1, 3));

    const auto written = rows();
    ASSERT_EQ(written.size(), 3u);
    // All three rows, written by the copy and by both assignments, carry the original's node 7.
    for (const ProgressRow &row : written)
        EXPECT_EQ(row.nodeId, 7);
    EXPECT_TRUE(log.empty());
}

} // namespace

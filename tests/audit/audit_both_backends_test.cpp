// SPDX-License-Identifier: MIT
// One table of cases, run on an SQLite file and on the MariaDB server: a row
// that passes on one and fails on the other is a difference in meaning
// between the two back ends.

#include "mariadb_test_env.h"
#include "qtprinters.h"
#include "test_db.h"

#include "TNVAuditItem.h"
#include "TNVAuditWriter.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

enum class Backend { Sqlite, MariaDb };

// Each TEST_P below runs once for every Backend listed in INSTANTIATE_TEST_SUITE_P.
class AuditBothBackendsTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::MariaDb) {
            TNV_SKIP_WITHOUT_MARIADB();
            // The scratch database is owned by the fixture, so it lives exactly as long as the
            // test.
            scratch = std::make_unique<ScratchMariaDb>();
            init = scratch->initData();
        } else {
            // The SQLite file sits in the fixture's temporary directory and goes away with it.
            init = TestDbInitData::sqlite(dir.filePath(QStringLiteral("tnv.db")));
        }
        // The YDb is a temporary. Only the connection it hands out is kept, in the fixture.
        connection = YDb(&init).getTemporaryConnection();
        // Both back ends get the same schema, so the tests see identical tables.
        applySchema(connection->getDatabase(), QStringLiteral("tnv"));
    }

    QVariant value(const QString &sql) { return queryValue(connection->getDatabase(), sql); }

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("both-backends-test"), 0);
    QTemporaryDir dir;
    std::unique_ptr<ScratchMariaDb> scratch;
    TestDbInitData init;
    YDbConnectionPtr connection;
};

TEST_P(AuditBothBackendsTest, AnEntryIsFoundOnlyByItsExactKey)
{
    TNVAuditItem stored(stream);
    stored.setKey(QStringLiteral("Deploy-1"));
    stored.setCreationTime(1000);
    stored.save(connection);

    // The probes differ from the stored key only by case, outer spaces, an accented letter or a
    // missing last character. Only the exact key may match, so neither back end may compare
    // case-insensitively, trim, fold accents or match prefixes.
    const struct
    {
        const char *key;
        bool found;
    } probes[] = {{"Deploy-1", true}, {"deploy-1", false}, {"DEPLOY-1", false},
                  {"Deploy-1 ", false}, {" Deploy-1", false}, {"Deplöy-1", false}, {"Deploy-", false}};
    for (const auto &probe : probes) {
        TNVAuditItem item(stream);
        item.setKey(QString::fromUtf8(probe.key));
        item.setCreationTime(1000);
        EXPECT_EQ(item.exists(connection), probe.found) << "\"" << probe.key << "\"";
    }
}

TEST_P(AuditBothBackendsTest, LongTextsAreStoredWhole)
{
    // 255 and 256 lie on either side of the largest one-byte value, and 70000 is above 65535. Each
    // length is run through all five audit columns and the two progress columns.
    for (const int length : {255, 256, 70000}) {
        // For length 256 this gives 255 'x' and one 'ü': 256 characters, but 257 bytes in UTF-8. A
        // byte-for-character mix-up in either back end would show up as a mismatch.
        const QString text = QString(length - 1, QLatin1Char('x')) + QStringLiteral("ü");
        TNVAuditItem item(stream);
        item.setUsername(text);
        item.setRemoteAddress(text);
        item.setKey(text);
        item.setBaseURL(text);
        item.setExtraData(text);
        item.save(connection);
        for (const char *column : {"USERNAME", "REMOTE_ADDR", "AUDIT_KEY", "BASE_URL", "EXTRA_DATA"})
            EXPECT_EQ(value(QStringLiteral("SELECT %1 FROM TNV_AUDIT WHERE AUDIT_ID = %2")
                                .arg(QLatin1String(column))
                                .arg(item.getAuditId()))
                          .toString(),
                      text)
                << column << ", " << length << " characters";
        // A key as long as the text must still be found by exists.
        EXPECT_TRUE(item.exists(connection)) << length << " characters";

        // The nodes table is emptied each round, so node 1 carries only this round's text as its
        // name.
        value(QStringLiteral("DELETE FROM TNV_NODES"));
        // The text holds only 'x' and 'ü', with no quote, so pasting it straight into the SQL
        // keeps the statement well formed.
        value(QStringLiteral("INSERT INTO TNV_NODES (NODE_ID, NODE_NAME) VALUES (1, '%1')").arg(text));
        TNVAuditWriterIniData node;
        node.nodeId = 1;
        node.nodeIp = text;
        TNVAuditWriter writer(stream, node);
        writer.setDbConnection(connection);
        // The writer looks node 1's name up in TNV_NODES and copies its own nodeIp. Both must
        // arrive whole in the progress row.
        writer.write(TNVAuditProgress(item.getAuditId(), 0, QString(), TNVAuditProgress::PROGRESS(1)));
        for (const char *column : {"NODE_IP", "NODE_NAME"})
            EXPECT_EQ(value(QStringLiteral("SELECT %1 FROM TNV_AUDIT_PROGRESS WHERE AUDIT_ID = %2")
                                .arg(QLatin1String(column))
                                .arg(item.getAuditId()))
                          .toString(),
                      text)
                << column << ", " << length << " characters";
    }
}

INSTANTIATE_TEST_SUITE_P(, AuditBothBackendsTest, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             // The suffix goes into each test's name, so a failure shows which
                             // back end it came from.
                             return info.param == Backend::Sqlite ? "OnSqlite" : "OnMariaDb";
                         });

} // namespace

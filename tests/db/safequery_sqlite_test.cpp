// SPDX-License-Identifier: MIT
#include "test_db.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds SQLite's write lock from a connection of its own until released.
// IMMEDIATE lets other connections read (and prepare); EXCLUSIVE keeps them
// from even reading the schema, so their prepare fails too.
class LockHolder
{
public:
    // Opens a temporary connection from a YDb of its own and runs the given BEGIN statement on it.
    // The lock is held from then until release or destruction.
    LockHolder(const TestDbInitData &init, const char *begin)
        : m_connection(YDb(&init).getTemporaryConnection())
    {
        queryValue(m_connection->getDatabase(), QString::fromLatin1(begin));
    }
    ~LockHolder() { release(); }
    // Rolls back, so nothing held under the lock is ever written. m_held turns a second call into
    // a no-op, which covers an explicit release followed by the destructor.
    void release()
    {
        if (m_held)
            queryValue(m_connection->getDatabase(), QStringLiteral("ROLLBACK"));
        m_held = false;
    }

private:
    YDbConnectionPtr m_connection;
    bool m_held = true;
};

// The tests that loop run once under each kind of lock.
const char *const lockKinds[] = {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"};

// ID is given as NULL so that SQLite picks it. VALUE is bound in each test.
const QString insertText = QStringLiteral("INSERT INTO T (ID, VALUE) VALUES (NULL, :VALUE)");

// Keeps every line that this test's own debug stream writes at level 5, so tests can read back the
// retry messages in order.
class SafeQuerySqliteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // lines is guarded by linesMutex, which retryNumbers also takes.
        YDebug::setSink([this](YDebug::StreamId s, int level, const QString &line) {
            if (s == stream && level == 5) {
                std::lock_guard<std::mutex> lock(linesMutex);
                lines.push_back(line);
            }
        });
        YDb db(&init);
        queryValue(db.getConnection()->getDatabase(),
                   QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, VALUE TEXT)"));
    }
    // Removes the sink, because it captures this and must not outlive the fixture.
    void TearDown() override { YDebug::setSink({}); }

    // The numbers of the "DB is locked" messages, in order; -1 for any other line.
    std::vector<int> retryNumbers()
    {
        // For example, a line ending "DB is locked. Performing retry number: 2" gives 2, while any
        // other line gives -1, so an unexpected message makes the result differ from oneTo(n).
        static const QRegularExpression pattern(QStringLiteral("DB is locked\\. Performing retry number: (\\d+)$"));
        std::lock_guard<std::mutex> lock(linesMutex);
        std::vector<int> numbers;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = pattern.match(line);
            numbers.push_back(m.hasMatch() ? m.captured(1).toInt() : -1);
        }
        return numbers;
    }

    // The value is spliced into the SQL text. The test values contain no quote.
    int rowCount(const QString &value)
    {
        YDb db(&init);
        return queryValue(db.getConnection()->getDatabase(),
                          QStringLiteral("SELECT COUNT(*) FROM T WHERE VALUE = '%1'").arg(value))
            .toInt();
    }

    QTemporaryDir dir;
    // Needs dir already built, which is why dir is declared before it.
    TestDbInitData init = TestDbInitData::sqlite(dir.filePath(QStringLiteral("lock.db")));
    // The stream passed to exec by the tests that expect retry messages. The sink keeps only lines
    // from this stream.
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("safe-query-test"), 5);
    std::mutex linesMutex;
    std::vector<QString> lines;
};

// For example, oneTo(3) gives {1, 2, 3}, and oneTo(0) gives an empty vector.
std::vector<int> oneTo(int n)
{
    std::vector<int> numbers;
    for (int i = 1; i <= n; ++i)
        numbers.push_back(i);
    return numbers;
}

} // namespace

TEST_F(SafeQuerySqliteTest, StatementThatSucceedsWritesNoMessage)
{
    YDb db(&init);
    const YDbConnectionPtr connection = db.getConnection();
    {
        QSafeSqlQuery query(connection->getDatabase());
        ASSERT_TRUE(query.prepare(insertText));
        query.bindValue(QStringLiteral(":VALUE"), QStringLiteral("once"));
        EXPECT_TRUE(query.exec(stream, 3));
    }
    {
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(insertText);
        query.bindValue(QStringLiteral(":VALUE"), QStringLiteral("twice"));
        EXPECT_TRUE(query.exec());
        // A second exec of the same prepared query runs it again, so "twice" ends with 2 rows.
        EXPECT_TRUE(query.exec());
    }
    EXPECT_EQ(rowCount(QStringLiteral("once")), 1);
    EXPECT_EQ(rowCount(QStringLiteral("twice")), 2);
    EXPECT_TRUE(retryNumbers().empty());
}

TEST_F(SafeQuerySqliteTest, LockedStatementIsRetriedThenThrown)
{
    for (const char *kind : lockKinds) {
        // Cleared for each kind, so retryNumbers sees only the current round.
        lines.clear();
        LockHolder lock(init, kind);
        // Opened after the lock: it has not read the schema yet.
        YDb db(&init);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(insertText);
        query.bindValue(QStringLiteral(":VALUE"), QStringLiteral("never"));
        try {
            query.exec(stream, 2);
            ADD_FAILURE() << kind << ": no exception";
        } catch (const YException &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("QSafeSqlQuery::exec -> error in query: ") + insertText))
                << kind << ": " << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String("locked"))) << kind << ": " << e.what();
        }
        // With 2 retries allowed there are exactly two messages, numbered 1 and 2, before the
        // throw.
        EXPECT_EQ(retryNumbers(), oneTo(2)) << kind;
        // Released before counting, because under EXCLUSIVE even a read on another connection
        // would be refused.
        lock.release();
        EXPECT_EQ(rowCount(QStringLiteral("never")), 0) << kind;
    }
}

TEST_F(SafeQuerySqliteTest, ExclusiveLockMakesPrepareFailWithTheLockText)
{
    LockHolder lock(init, "BEGIN EXCLUSIVE");
    YDb db(&init);
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    QSafeSqlQuery query(connection->getDatabase());
    // With the schema unreadable under EXCLUSIVE, prepare returns false. Exec must still throw
    // rather than return quietly.
    EXPECT_FALSE(query.prepare(insertText));
    query.bindValue(QStringLiteral(":VALUE"), QStringLiteral("x"));
    try {
        query.exec();
        FAIL() << "no exception";
    } catch (const YException &e) {
        // Not "Parameter count mismatch": the failed prepare is what is reported.
        EXPECT_TRUE(e.message().contains(QLatin1String("database is locked"))) << e.what();
    }
}

TEST_F(SafeQuerySqliteTest, ZeroRetriesThrowAtOnce)
{
    LockHolder lock(init, "BEGIN IMMEDIATE");
    YDb db(&init);
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(insertText);
    query.bindValue(QStringLiteral(":VALUE"), QStringLiteral("never"));
    // With no retries allowed, the first locked run throws and no message is written.
    EXPECT_THROW(query.exec(stream, 0), YException);
    EXPECT_TRUE(retryNumbers().empty());
}

TEST_F(SafeQuerySqliteTest, LockReleasedDuringRetriesLetsTheStatementLandOnce)
{
    for (const char *kind : lockKinds) {
        lines.clear();
        const QString value = QString::fromLatin1(kind);
        std::promise<void> locked;
        // If the holder throws, it still sets the promise so that the wait below cannot hang. The
        // flag is then checked after join.
        std::atomic<bool> holderFailed{false};
        // The holder's connection lives and dies on its own thread, as Qt requires.
        std::thread holder([&] {
            try {
                LockHolder lock(init, kind);
                locked.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            } catch (...) {
                holderFailed = true;
                locked.set_value();
            }
        });
        // Waits until the lock is held, so that the insert is sure to meet it.
        locked.get_future().wait();
        {
            YDb db(&init);
            const YDbConnectionPtr connection = db.getTemporaryConnection();
            QSafeSqlQuery query(connection->getDatabase());
            query.prepare(insertText);
            query.bindValue(QStringLiteral(":VALUE"), value);
            // The holder keeps the lock for 700 ms. 20 retries are expected to last past that, so
            // the insert lands.
            EXPECT_TRUE(query.exec(stream, 20)) << kind;
        }
        // Joined before the checks. By then the holder has rolled back and the lock is gone.
        holder.join();
        ASSERT_FALSE(holderFailed) << kind;
        const std::vector<int> numbers = retryNumbers();
        EXPECT_FALSE(numbers.empty()) << kind << ": the lock was never met";
        // However many messages there were, they must be numbered 1 to n with no gaps and no other
        // lines.
        EXPECT_EQ(numbers, oneTo(int(numbers.size()))) << kind;
        EXPECT_EQ(rowCount(value), 1) << kind;
    }
}

TEST_F(SafeQuerySqliteTest, OtherErrorsAreThrownAfterOneRun)
{
    YDb db(&init);
    const YDbConnectionPtr connection = db.getConnection();
    queryValue(connection->getDatabase(), QStringLiteral("INSERT INTO T VALUES (1, 'first')"));
    const struct
    {
        const char *statement;
        const char *error;
        int retries;   // messages expected with 2 allowed
    } cases[] = {
        {"INSERT INTO T VALUES (1, 'again')", "UNIQUE constraint failed", 0},
        {"INSERT INTO MISSING VALUES (1)", "no such table", 0},
        // The search for "locked" covers the statement too.
        {"INSERT INTO locked_rows VALUES (1)", "no such table", 2},
    };
    for (const auto &c : cases) {
        lines.clear();
        const QString statement = QString::fromLatin1(c.statement);
        QSafeSqlQuery query(connection->getDatabase());
        query.prepare(statement);
        try {
            query.exec(stream, 2);
            ADD_FAILURE() << c.statement << ": no exception";
        } catch (const YException &e) {
            // The statement is named even when the failed prepare left executedQuery empty.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("QSafeSqlQuery::exec -> error in query: %1. [")
                                                   .arg(statement)))
                << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.error))) << e.what();
            EXPECT_TRUE(e.message().endsWith(QLatin1Char(']'))) << e.what();
        }
        // Gives {} for the first two cases and {1, 2} for locked_rows.
        EXPECT_EQ(retryNumbers(), oneTo(c.retries)) << c.statement;
    }
}

// A lost connection is recognised from the server text, matched without regard to case ("server
// has gone away" or "lost connection to server"), or from code 2006 alone. Anything else,
// including an all-empty error, is not a lost connection.
TEST(LostConnectionTest, RecognisesTheClientTextsAndCodes)
{
    const struct
    {
        const char *databaseText;
        const char *driverText;
        const char *code;
        bool lost;
    } cases[] = {
        {"Server has gone away", "QMYSQL3: Unable to execute statement", "2006", true},
        {"MySQL server has gone away", "QMYSQL: Unable to execute query", "", true},
        {"mysql SERVER HAS GONE AWAY", "", "", true},
        {"Lost connection to server during query", "QMYSQL: Unable to reset statement", "2013", true},
        {"LOST CONNECTION TO SERVER at handshake", "", "", true},
        {"Lost connection to MySQL server during query", "", "2013", true},
        {"", "", "2006", true},
        {"database is locked", "Unable to fetch row", "5", false},
        {"Table 'x.y' doesn't exist", "QMYSQL3: Unable to prepare statement", "1146", false},
        {"", "", "", false},
    };
    for (const auto &c : cases) {
        // QSqlError's arguments run driver text, database text, error type and then the native
        // error code.
        const QSqlError error(QString::fromLatin1(c.driverText), QString::fromLatin1(c.databaseText),
                              QSqlError::StatementError, QString::fromLatin1(c.code));
        EXPECT_EQ(isLostConnectionError(error), c.lost) << c.databaseText << " / " << c.code;
    }
}

// A connection left closed (as one is after a reopen that came while the
// server was still away) is opened again, by prepare and by exec alike.
TEST_F(SafeQuerySqliteTest, ClosedConnectionIsOpenedAgainForPrepareAndForExec)
{
    // One connection is reused for both rounds and is closed once in each.
    YDb db(&init);
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    for (const bool closeAfterPrepare : {false, true}) {
        const QString value = closeAfterPrepare ? QStringLiteral("closed after prepare")
                                                : QStringLiteral("closed before prepare");
        // A handle to the same connection that the query uses, so close() here closes the query's
        // connection too.
        QSqlDatabase database = connection->getDatabase();
        QSafeSqlQuery query(database);
        if (!closeAfterPrepare)
            database.close();
        EXPECT_TRUE(query.prepare(insertText)) << value.toStdString();
        query.bindValue(QStringLiteral(":VALUE"), value);
        if (closeAfterPrepare)
            database.close();
        EXPECT_TRUE(query.exec()) << value.toStdString();
        // The exec leaves the connection open again.
        EXPECT_TRUE(database.isOpen());
        EXPECT_EQ(rowCount(value), 1) << value.toStdString();
    }
}

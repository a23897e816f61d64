// SPDX-License-Identifier: MIT
#include "test_db.h"

#include "TNVDBRecord.h"
#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "YorvDbInitData.h"
#include "YorvDbSQliteInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace {

class SqliteConnectionTest : public ::testing::Test
{
protected:
    QString dbPath() const { return dir.filePath(QStringLiteral("test.db")); }

    QTemporaryDir dir;
    // init is built from dir, which works only because dir is declared first: members are
    // constructed in declaration order, so swapping the two would call filePath on a QTemporaryDir
    // not yet constructed. Each test thus gets its own test.db in a fresh directory that is
    // removed with the fixture.
    TestDbInitData init = TestDbInitData::sqlite(dir.filePath(QStringLiteral("test.db")));
};

int busyTimeout(const YDbConnectionPtr &connection)
{
    return queryValue(connection->getDatabase(), QStringLiteral("PRAGMA busy_timeout")).toInt();
}

} // namespace

TEST_F(SqliteConnectionTest, GetConnectionSharesOneConnectionAndTemporaryOnesAreNew)
{
    YDb db(&init);
    const YDbConnectionPtr first = db.getConnection();
    const YDbConnectionPtr second = db.getConnection();
    const YDbConnectionPtr temporary = db.getTemporaryConnection();
    ASSERT_TRUE(first);
    // Comparing raw pointers proves both calls return the very same connection object, not two
    // handles that merely compare equal.
    EXPECT_EQ(first.Get(), second.Get());
    // Qt keeps connections in a registry by name, so a temporary connection must have a name of
    // its own to be a separate open connection.
    EXPECT_NE(first->getConnectionName(), temporary->getConnectionName());
    EXPECT_TRUE(first->getDatabase().isOpen());
    EXPECT_TRUE(temporary->getDatabase().isOpen());
    EXPECT_TRUE(first->isSQlite());
}

TEST_F(SqliteConnectionTest, AConnectionUsedOnAnotherThreadSaysSo)
{
    YDb db(&init);
    const YDbConnectionPtr connection = db.getConnection();
    QString error;
    // The lambda captures by reference; join() below ends the thread before error is read, so the
    // write is visible without further locking.
    std::thread other([&] {
        try {
            connection->getDatabase();
        } catch (const YException &e) {
            error = e.message();
        }
    });
    other.join();
    EXPECT_TRUE(error.contains(QLatin1String("thread that did not open it"))) << error.toStdString();
    // The refused call from the other thread must leave the connection open and usable by the
    // thread that opened it.
    EXPECT_TRUE(connection->getDatabase().isOpen()) << "its own thread still uses it";
}

TEST(YDbTest, AMissingSqliteFileIsAnErrorNamingDbInitAndIsNotCreated)
{
    QTemporaryDir dir;
    // Built by hand instead of with TestDbInitData::sqlite, so only the driver and the path are
    // set.
    TestDbInitData init;
    init.dbType = QStringLiteral("QSQLITE");
    init.dbName = dir.filePath(QStringLiteral("tnv.db"));
    YDb db(&init);
    try {
        db.getConnection();
        ADD_FAILURE() << "opened a file that does not exist";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("`tnvctl db init`"))) << e.what();
    }
    // Checked after the catch, so a refusal that came only after the driver had already made the
    // file still fails the test.
    EXPECT_FALSE(QFile::exists(init.dbName)) << "an empty database was left behind";
}

TEST_F(SqliteConnectionTest, ConnectionsOutliveTheirYDbAndParameters)
{
    auto parameters = std::make_unique<TestDbInitData>(init);
    auto db = std::make_unique<YDb>(parameters.get());
    const YDbConnectionPtr shared = db->getConnection();
    const YDbConnectionPtr temporary = db->getTemporaryConnection();
    // The parameters go first, then the YDb, so both handles below prove they depend on neither
    // object still existing.
    parameters.reset();
    db.reset();
    EXPECT_EQ(queryValue(shared->getDatabase(), QStringLiteral("SELECT 40 + 2")).toInt(), 42);
    EXPECT_EQ(queryValue(temporary->getDatabase(), QStringLiteral("SELECT 7")).toInt(), 7);
}

TEST_F(SqliteConnectionTest, LastOwningHandleClosesAndRemovesTheConnection)
{
    QString name;
    {
        // Declared outside the block holding the YDb, so the handle outlives it.
        YDbConnectionPtr kept;
        {
            YDb db(&init);
            kept = db.getConnection();
            name = kept->getConnectionName();
        }
        YDbConnectionPtr copy = kept;
        // After this, copy is the only owning handle and the named connection must still be
        // registered.
        kept = YDbConnectionPtr();
        EXPECT_TRUE(QSqlDatabase::contains(name)) << "a copy still owns it";

        // Handles made from the raw connection own nothing.
        { YDbConnectionPtr borrowed(copy.Get()); }
        // The block above drops a borrowed handle by destruction, this one by assignment; neither
        // path may close the connection copy still owns.
        YDbConnectionPtr borrowed(copy.Get());
        borrowed = YDbConnectionPtr();
        EXPECT_TRUE(QSqlDatabase::contains(name));
        EXPECT_TRUE(copy->getDatabase().isOpen());
    }
    // copy left scope as the last owning handle, so the name is gone from QSqlDatabase's registry.
    EXPECT_FALSE(QSqlDatabase::contains(name));
}

// A default handle and one made from nullptr must both test false and hold no pointer.
TEST(ConnectionHandleTest, NullHandlesTestFalse)
{
    const YDbConnectionPtr none;
    const YDbConnectionPtr fromNull(static_cast<YDbConnection *>(nullptr));
    for (const YDbConnectionPtr *handle : {&none, &fromNull}) {
        EXPECT_TRUE(!*handle);
        EXPECT_FALSE(bool(*handle));
        EXPECT_EQ(handle->Get(), nullptr);
    }
}

TEST(YDbTest, DriverNamesMapToQtDrivers)
{
    EXPECT_EQ(YDb::qtDriverName(QStringLiteral("DRIZZLE")), QStringLiteral("QMYSQL"));
    EXPECT_EQ(YDb::qtDriverName(QStringLiteral("QSQLITE")), QStringLiteral("QSQLITE"));
    EXPECT_EQ(YDb::qtDriverName(QStringLiteral("QPSQL")), QStringLiteral("QPSQL"));
    // The mapping is case-sensitive: only "DRIZZLE" becomes QMYSQL, and lowercase "drizzle" passes
    // through unchanged like the Qt names.
    EXPECT_EQ(YDb::qtDriverName(QStringLiteral("drizzle")), QStringLiteral("drizzle"));
}

// Each case must throw a message starting "Failed to open database" that carries the cause, an
// unknown driver or a path that cannot exist, and must leave no registered connection behind.
TEST(YDbTest, FailureThrowsWithTheDriverTextAndNoConnectionLeft)
{
    TestDbInitData unknownDriver;
    unknownDriver.dbType = QStringLiteral("NOSUCHDRIVER");
    TestDbInitData missingDirectory = TestDbInitData::sqlite(QStringLiteral("/nonexistent/dir/x.db"));
    const struct
    {
        const char *what;
        const TestDbInitData *init;
        const char *expected;
    } cases[] = {{"unknown driver", &unknownDriver, "Driver not loaded"},
                 {"SQLite file in a missing directory", &missingDirectory, "tnvctl db init"}};
    for (const auto &c : cases) {
        // Taken before YDb is built, so any connection the failed open adds and fails to remove
        // shows up in the comparison below.
        const QStringList before = QSqlDatabase::connectionNames();
        YDb db(c.init);
        try {
            db.getConnection();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const YException &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.expected), Qt::CaseInsensitive))
                << c.what << ": " << e.what();
            EXPECT_TRUE(e.message().startsWith(QLatin1String("Failed to open database"))) << e.what();
        }
        EXPECT_EQ(QSqlDatabase::connectionNames(), before) << c.what;
    }
}

TEST(YDbTest, TheErrorTextIsBuiltWithoutThePasswordAndNotMaskedAfterwards)
{
    // Masking every occurrence of a one-letter password would mangle the text
    // and show, by where the marks fall, what the password is.
    TestDbInitData init = TestDbInitData::sqlite(QStringLiteral("/nonexistent/dir/x.db"));
    // The expected prefix below gives the message's shape: path, driver, host, port and user, with
    // an empty host and port 0 when unset and no field for the password.
    init.password = QStringLiteral("e");
    init.userName = QStringLiteral("deployer");
    YDb db(&init);
    try {
        db.getTemporaryConnection();
        FAIL() << "no exception";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String(
            "Failed to open database /nonexistent/dir/x.db (driver QSQLITE, host , port 0, user deployer): ")))
            << e.what();
        // No "***" anywhere shows nothing was masked after the text was built.
        EXPECT_FALSE(e.message().contains(QLatin1String("***"))) << e.what();
    }
}

// setDefaultDataDir changes what get(QString()) uses, while an explicit directory wins; path()
// appends /db/tnv.db, so "/srv/tnv" gives "/srv/tnv/db/tnv.db".
TEST(DaemonSqliteTest, DefaultDataDirIsSettable)
{
    const QString saved = YorvDbSQliteInfo::defaultDataDir();
    EXPECT_EQ(YorvDbSQliteInfo::get(QString()).dataDir(), saved);
    YorvDbSQliteInfo::setDefaultDataDir(QStringLiteral("/srv/tnv"));
    EXPECT_EQ(YorvDbSQliteInfo::get(QString()).path(YorvDbSQliteInfo::DAEMON_TYPE), QStringLiteral("/srv/tnv/db/tnv.db"));
    EXPECT_EQ(YorvDbSQliteInfo::get(QStringLiteral("/given")).path(YorvDbSQliteInfo::DAEMON_TYPE),
              QStringLiteral("/given/db/tnv.db"));
    // Restored because the default is shared state that later tests read; EXPECT failures do not
    // return early, so this line still runs.
    YorvDbSQliteInfo::setDefaultDataDir(saved);
}

// Three stages: without a db directory the error names it, with the directory but no file the
// error names the file and nothing is created, and once a schema exists the open succeeds.
TEST(DaemonSqliteTest, OpensOnlyAnExistingFileWithTheBusyTimeOut)
{
    QTemporaryDir data;
    const YorvDbSQliteInfo info = YorvDbSQliteInfo::get(data.path());
    try {
        info.connection(YorvDbSQliteInfo::DAEMON_TYPE);
        FAIL() << "opened without a db directory";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("directory"))) << e.what();
        EXPECT_TRUE(e.message().contains(data.path() + QStringLiteral("/db"))) << e.what();
    }
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("db")));
    try {
        info.connection(YorvDbSQliteInfo::DAEMON_TYPE);
        FAIL() << "opened a missing file";
    } catch (const YException &e) {
        EXPECT_TRUE(e.message().contains(info.path(YorvDbSQliteInfo::DAEMON_TYPE))) << e.what();
    }
    EXPECT_FALSE(QFile::exists(info.path(YorvDbSQliteInfo::DAEMON_TYPE))) << "created an empty database";

    {
        // Scoped so the creating YDb and its handle are gone before the daemon connection opens
        // the same file.
        const TestDbInitData file = TestDbInitData::sqlite(info.path(YorvDbSQliteInfo::DAEMON_TYPE));
        YDb creator(&file);
        applySchema(creator.getConnection()->getDatabase(), QStringLiteral("tnv"));
    }
    const YDbConnectionPtr connection = info.connection(YorvDbSQliteInfo::DAEMON_TYPE);
    EXPECT_TRUE(connection->isSQlite());
    EXPECT_EQ(busyTimeout(connection), 15000);
    EXPECT_EQ(queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS")).toInt(), 0);
}

TEST(DaemonSqliteTest, ParametersFromTheIniOpenTnvDbWithTheBusyTimeOut)
{
    QTemporaryDir product;
    QDir(product.path()).mkpath(QStringLiteral("base/etc"));
    QDir(product.path()).mkpath(QStringLiteral("data/db"));
    // As `tnvctl db init` leaves it: the library opens only a file that exists.
    ASSERT_TRUE(QFile(product.filePath(QStringLiteral("data/db/tnv.db"))).open(QIODevice::WriteOnly));
    QFile ini(product.filePath(QStringLiteral("base/etc/yorv_database.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Only the type is written; the file's location comes from the data directory handed to
    // TNVDatabaseConfig, giving data/db/tnv.db.
    ini.write("yorv.database.type = SQLITE\n");
    ini.close();
    const TNVDatabaseConfig config(YDebug::STDERR, product.filePath(QStringLiteral("base")),
                                   product.filePath(QStringLiteral("data")));
    const auto parameters = std::make_unique<YorvDbInitData>(&config);
    YDb db(parameters.get());
    const YDbConnectionPtr connection = db.getConnection();
    EXPECT_EQ(connection->getDatabase().databaseName(), product.filePath(QStringLiteral("data/db/tnv.db")));
    EXPECT_EQ(busyTimeout(connection), 15000);
}

namespace {

// A record as a host would write one: its row in a table of its own.
class NoteRecord : public TNVDBRecord
{
public:
    // Only save is overridden, so remove on this record is the base class's.
    void save(YDbConnectionPtr connection) override
    {
        queryValue(connection->getDatabase(), QStringLiteral("INSERT INTO NOTES VALUES (1)"));
    }
};

} // namespace

TEST_F(SqliteConnectionTest, RecordBaseRemoveDoesNothingWithAnyHandle)
{
    NoteRecord record;
    // A null handle must not throw either.
    EXPECT_NO_THROW(record.remove(YDbConnectionPtr()));

    YDb db(&init);
    const YDbConnectionPtr connection = db.getConnection();
    queryValue(connection->getDatabase(), QStringLiteral("CREATE TABLE NOTES (ID INTEGER)"));
    // Calls go through a base reference, so virtual dispatch reaches NoteRecord::save and
    // TNVDBRecord::remove; the row saved must still be there afterwards, a count of 1.
    TNVDBRecord &base = record;
    base.save(connection);
    base.remove(connection);
    EXPECT_EQ(queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM NOTES")).toInt(), 1);
    EXPECT_TRUE(connection->getDatabase().isOpen());
}

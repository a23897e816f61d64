// SPDX-License-Identifier: MIT
#include "ini_dir.h"

#include "TNVDatabaseConfig.h"
#include "YorvDbInitData.h"
#include "db/tnvdatabaseconfig_p.h"

#include <gtest/gtest.h>

namespace {

// Reads the ini under the directory's base dir, with the directory's own data dir, logging to
// stderr.
TNVDatabaseConfig configOf(const IniDir &dir)
{
    return TNVDatabaseConfig(YDebug::STDERR, dir.baseDir(), dir.dataDir());
}

} // namespace

TEST(DatabaseConfigTest, IniPathIsBaseDirSeparatorEtcSeparatorFileName)
{
    const QString sep = QDir::separator();
    // The path is joined as given, with no normalising: a trailing separator on the base is
    // doubled, and an empty base yields a path that starts at the root.
    EXPECT_EQ(TNVPrivate::tnvDatabaseIniPath(QStringLiteral("B")), QStringLiteral("B") + sep + "etc" + sep + "yorv_database.ini");
    EXPECT_EQ(TNVPrivate::tnvDatabaseIniPath(QStringLiteral("B") + sep),
              QStringLiteral("B") + sep + sep + "etc" + sep + "yorv_database.ini");
    EXPECT_EQ(TNVPrivate::tnvDatabaseIniPath(QString()), sep + "etc" + sep + "yorv_database.ini");
}

TEST(DatabaseConfigTest, FileWithOnlyAPaddedTypeGivesTheTrimmedTypeAndEmptyRest)
{
    IniDir dir;
    // Spaces around the value are trimmed; keys absent from the file read as empty strings and a
    // port of 0.
    dir.write("yorv.database.type =   SQLITE   \n");
    const TNVDatabaseConfig config = configOf(dir);
    EXPECT_EQ(config.getDbType(), QStringLiteral("SQLITE"));
    EXPECT_TRUE(config.getDbHost().isEmpty());
    EXPECT_TRUE(config.getUser().isEmpty());
    EXPECT_TRUE(config.getPassword().isEmpty());
    EXPECT_TRUE(config.getSchema().isEmpty());
    EXPECT_EQ(config.getPort(), 0);
    // The data dir is whatever the constructor was given, not read from the ini.
    EXPECT_EQ(config.getDataDir(), dir.dataDir());
}

TEST(DatabaseConfigTest, ReadsAllSixKeysTrimmed)
{
    IniDir dir;
    // A tab after the equals sign and trailing spaces are trimmed; the password's quotes are
    // removed and the spaces inside them trimmed too, giving s3cret.
    dir.write("yorv.database.type = DRIZZLE\n"
              "yorv.database.host_name =\tdb.example  \n"
              "yorv.database.port = 3307\n"
              "yorv.database.user =  tnv \n"
              "yorv.database.password = \"  s3cret  \"\n"
              "yorv.database.name = tnvdb\n");
    const TNVDatabaseConfig config = configOf(dir);
    EXPECT_EQ(config.getDbType(), QStringLiteral("DRIZZLE"));
    EXPECT_EQ(config.getDbHost(), QStringLiteral("db.example"));
    EXPECT_EQ(config.getPort(), 3307);
    EXPECT_EQ(config.getUser(), QStringLiteral("tnv"));
    EXPECT_EQ(config.getPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(config.getSchema(), QStringLiteral("tnvdb"));
}

TEST(DatabaseConfigTest, PortIsADecimalIntOrZero)
{
    // Only a plain decimal integer parses: hex, trailing letters, empty text and a value past the
    // int range give 0, while padding is trimmed, a leading zero is still decimal (010 gives 10)
    // and a negative value is kept.
    const struct
    {
        const char *text;
        int port;
    } cases[] = {{"3306", 3306}, {"abc", 0},          {"0x10", 0}, {"", 0},      {" 42 ", 42},
                 {"-1", -1},     {"99999999999", 0},  {"12ab", 0}, {"010", 10}};
    IniDir dir;
    for (const auto &c : cases) {
        // Each pass overwrites the one file, and each configOf reads it afresh, so no case sees
        // the previous one's port.
        dir.write(QByteArray("yorv.database.port = ") + c.text + "\n");
        EXPECT_EQ(configOf(dir).getPort(), c.port) << c.text;
    }
}

TEST(DatabaseConfigTest, MissingFileLeavesEverythingEmpty)
{
    IniDir dir;   // no file written
    // A missing file is not an error; every getter comes back empty or 0.
    const TNVDatabaseConfig config = configOf(dir);
    EXPECT_TRUE(config.getDbType().isEmpty());
    EXPECT_TRUE(config.getPassword().isEmpty());
    EXPECT_EQ(config.getPort(), 0);
}

TEST(DatabaseConfigTest, GetterPairsAgreeAfterReadingAndAfterSetting)
{
    IniDir dir;
    dir.write("yorv.database.port = 5\nyorv.database.name = s\nyorv.database.user = u\n");
    TNVDatabaseConfig config = configOf(dir);
    // Each getX and getDbX pair returns the same value, both for values read from the file and for
    // values set afterwards.
    const auto expectAgreement = [&](const char *when) {
        EXPECT_EQ(config.getPort(), config.getDbPort()) << when;
        EXPECT_EQ(config.getSchema(), config.getDbSchema()) << when;
        EXPECT_EQ(config.getUser(), config.getDbUser()) << when;
    };
    expectAgreement("read");
    config.setPort(9);
    config.setSchema(QStringLiteral("other"));
    config.setUser(QStringLiteral("someone"));
    expectAgreement("set");
    EXPECT_EQ(config.getDbPort(), 9);
    EXPECT_EQ(config.getDbSchema(), QStringLiteral("other"));
    EXPECT_EQ(config.getDbUser(), QStringLiteral("someone"));
}

TEST(DatabaseConfigTest, ReloadRestoresTheFileButKeepsTheDataDir)
{
    IniDir dir;
    dir.write("yorv.database.type = DRIZZLE\nyorv.database.host_name = h\n");
    TNVDatabaseConfig config = configOf(dir);
    config.setDbType(QStringLiteral("SQLITE"));
    config.setDataDir(QStringLiteral("/elsewhere"));
    // Reload rereads the file and drops the type set in memory, but the data dir set by its setter
    // survives.
    config.reload();
    EXPECT_EQ(config.getDbType(), QStringLiteral("DRIZZLE"));
    EXPECT_EQ(config.getDataDir(), QStringLiteral("/elsewhere"));

    // A key gone from the file since the last read is empty after reload.
    dir.write("yorv.database.type = DRIZZLE\n");
    config.reload();
    EXPECT_TRUE(config.getDbHost().isEmpty());
}

TEST(DatabaseConfigTest, CopiesAreIndependentAndKeepTheDirectories)
{
    IniDir dir;
    dir.write("yorv.database.type = SQLITE\n");
    const TNVDatabaseConfig source = configOf(dir);
    // The copy's setters leave the source untouched.
    TNVDatabaseConfig copy = source;
    copy.setDbType(QStringLiteral("DRIZZLE"));
    copy.setPassword(QStringLiteral("changed"));
    EXPECT_EQ(source.getDbType(), QStringLiteral("SQLITE"));
    EXPECT_TRUE(source.getPassword().isEmpty());
    EXPECT_EQ(copy.getDataDir(), dir.dataDir());

    // The copy reads the same file: its base directory came along.
    copy.reload();
    EXPECT_EQ(copy.getDbType(), QStringLiteral("SQLITE"));

    // Its base dir points nowhere; only if assignment carries the source's base dir does the
    // reload below find SQLITE.
    TNVDatabaseConfig assigned(YDebug::STDERR, QStringLiteral("/nowhere"), QString());
    assigned = source;
    EXPECT_EQ(assigned.getDataDir(), dir.dataDir());
    assigned.reload();
    EXPECT_EQ(assigned.getDbType(), QStringLiteral("SQLITE"));
}

TEST(DaemonDbInitDataTest, TypeSelectsDriverDatabaseAndOptions)
{
    const struct
    {
        const char *type;
        const char *dataDir;
        const char *driver;
        const char *dbName;
        const char *options;
    } cases[] = {
        {"SQLITE", "/var/tnv", "QSQLITE", "/var/tnv/db/tnv.db", "QSQLITE_BUSY_TIMEOUT=15000"},
        {"SQLITE", "/var/tnv/", "QSQLITE", "/var/tnv//db/tnv.db", "QSQLITE_BUSY_TIMEOUT=15000"},
        {"SQLITE", "", "QSQLITE", "/db/tnv.db", "QSQLITE_BUSY_TIMEOUT=15000"},
        {"sqlite", "/var/tnv", "DRIZZLE", "schema", ""},
        {"", "/var/tnv", "DRIZZLE", "schema", ""},
        {"DRIZZLE", "/var/tnv", "DRIZZLE", "schema", ""},
        {"MYSQL", "/var/tnv", "DRIZZLE", "schema", ""},
    };
    // Type SQLITE, matched case-sensitively, selects QSQLITE with a file under the data dir and a
    // 15000 busy time-out; every other type, including sqlite and empty, selects DRIZZLE with the
    // ini's name and no options.
    IniDir dir;
    dir.write("yorv.database.name = schema\n"
              "yorv.database.host_name = host\n"
              "yorv.database.user = user\n"
              "yorv.database.password = pw\n"
              "yorv.database.port = 3306\n");
    for (const auto &c : cases) {
        // The data dir comes from the case, and setDbType overrides the ini, which names no type.
        TNVDatabaseConfig config(YDebug::STDERR, dir.baseDir(), QString::fromUtf8(c.dataDir));
        config.setDbType(QString::fromUtf8(c.type));
        const YorvDbInitData data(&config);
        const std::string what = std::string("type '") + c.type + "', data dir '" + c.dataDir + "'";
        EXPECT_EQ(data.getDbType(), QString::fromUtf8(c.driver)) << what;
        // The file name is dataDir plus /db/tnv.db by plain concatenation: /var/tnv/ gives
        // /var/tnv//db/tnv.db and an empty dir gives /db/tnv.db.
        EXPECT_EQ(data.getDbName(), QString::fromUtf8(c.dbName)) << what;
        EXPECT_EQ(data.getConnectOptions(), QString::fromUtf8(c.options)) << what;
        // Passed on as configured, for SQLite as well as for a server.
        EXPECT_EQ(data.getHostName(), QStringLiteral("host")) << what;
        EXPECT_EQ(data.getUserName(), QStringLiteral("user")) << what;
        EXPECT_EQ(data.getPassword(), QStringLiteral("pw")) << what;
        EXPECT_EQ(data.getPort(), 3306u) << what;
        // No queries XML is supplied for any type.
        EXPECT_EQ(data.getQueriesXml(), nullptr) << what;
    }
}

TEST(DaemonDbInitDataTest, PortMinusOneComesOutAsUnsigned)
{
    IniDir dir;
    dir.write("yorv.database.port = -1\n");
    const TNVDatabaseConfig config = configOf(dir);
    // The int -1 read from the ini comes out of the unsigned getter as 4294967295, 2^32 - 1.
    EXPECT_EQ(YorvDbInitData(&config).getPort(), 4294967295u);
}

TEST(DaemonDbInitDataTest, HoldsACopyTakenAtConstruction)
{
    IniDir dir;
    dir.write("yorv.database.type = SQLITE\nyorv.database.password = before\n");
    TNVDatabaseConfig config = configOf(dir);
    // The init data copies the config here; the type, password and data dir changed below do not
    // reach it.
    const YorvDbInitData data(&config);
    config.setDbType(QStringLiteral("DRIZZLE"));
    config.setPassword(QStringLiteral("after"));
    config.setDataDir(QStringLiteral("/moved"));
    EXPECT_EQ(data.getDbType(), QStringLiteral("QSQLITE"));
    EXPECT_EQ(data.getPassword(), QStringLiteral("before"));
    // The name still uses the directory the config had at construction.
    EXPECT_EQ(data.getDbName(), dir.dataDir() + QStringLiteral("/db/tnv.db"));

    // Copies carry both the options and the configuration.
    YorvDbInitData copy = data;
    EXPECT_EQ(copy.getConnectOptions(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    const YorvDbInitData server(&config);
    // Assignment replaces the connect options along with the config: the server's init data has
    // none.
    copy = server;
    EXPECT_EQ(copy.getDbType(), QStringLiteral("DRIZZLE"));
    EXPECT_TRUE(copy.getConnectOptions().isEmpty());
}

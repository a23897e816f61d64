// SPDX-License-Identifier: MIT
#include "ini_dir.h"
#include "tnvctl_runner.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>

#include <sys/stat.h>

namespace {

// Runs the tool's db command against this product's base and data directories, with the given
// arguments after "db", so every test here reads the same settings file the IniDir wrote.
TnvctlResult tnvctlDb(const IniDir &product, const QStringList &args)
{
    return runTnvctl(QStringList{QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"),
                                 product.dataDir(), QStringLiteral("db")}
                     + args);
}

// Lists the tables of the SQLite file at path through a connection named "inspect", sorted so that
// a test can compare whole lists; a file that cannot be opened gives an empty list.
QStringList tablesOf(const QString &path)
{
    // The inner braces destroy the QSqlDatabase handle before removeDatabase runs, since Qt warns
    // and keeps the connection when a handle to it is still alive.
    QStringList tables;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        if (db.open())
            tables = db.tables();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    // Sorting is case sensitive, so TNV_MONITOR_RULES comes before TNV_MONITOR_RULE_CONDITIONS
    // ('S' sorts before '_'), the order the expected list below is written in.
    tables.sort();
    return tables;
}

} // namespace

TEST(TnvctlDbTest, ConfigShowsTheSettingsAndWhatTheyResolveTo)
{
    IniDir product;
    // The password and port are set although the type is SQLITE, to show that they are still
    // reported, the password only masked.
    product.write("yorv.database.type = SQLITE\nyorv.database.password = secret-pw\nyorv.database.port = 3306\n");

    const TnvctlResult text = tnvctlDb(product, {QStringLiteral("config")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    // Each text must appear in the plain output: the settings file, the mask in place of the
    // password, the busy time-out option, the database path resolved below the data directory, and
    // the port.
    for (const QString &expected : {product.iniPath(), QStringLiteral("***"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"),
                                    product.dataDir() + QStringLiteral("/db/tnv.db"), QStringLiteral("3306")})
        EXPECT_TRUE(text.out.contains(expected)) << expected.toStdString() << " in\n" << text.out.toStdString();
    EXPECT_FALSE(text.out.contains(QStringLiteral("secret-pw")));

    const TnvctlResult json = tnvctlDb(product, {QStringLiteral("config"), QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("file")).toString(), product.iniPath());
    EXPECT_TRUE(o.value(QStringLiteral("fileFound")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("driver")).toString(), QStringLiteral("QSQLITE"));
    EXPECT_EQ(o.value(QStringLiteral("database")).toString(), product.dataDir() + QStringLiteral("/db/tnv.db"));
    // The port comes back as a JSON number, not text.
    EXPECT_EQ(o.value(QStringLiteral("port")).toInt(), 3306);
    const QJsonObject settings = o.value(QStringLiteral("settings")).toObject();
    EXPECT_EQ(settings.value(QStringLiteral("yorv.database.type")).toString(), QStringLiteral("SQLITE"));
    EXPECT_EQ(settings.value(QStringLiteral("yorv.database.password")).toString(), QStringLiteral("***"));
    EXPECT_FALSE(json.out.contains(QStringLiteral("secret-pw")));

    // No file: a server with empty settings, and no password to mask.
    IniDir empty;
    const TnvctlResult none = tnvctlDb(empty, {QStringLiteral("config"), QStringLiteral("--json")});
    const QJsonObject n = QJsonDocument::fromJson(none.out.toUtf8()).object();
    EXPECT_FALSE(n.value(QStringLiteral("fileFound")).toBool());
    // With no file the driver falls back to DRIZZLE, which maps to the Qt driver QMYSQL.
    EXPECT_EQ(n.value(QStringLiteral("driver")).toString(), QStringLiteral("DRIZZLE"));
    EXPECT_EQ(n.value(QStringLiteral("qtDriver")).toString(), QStringLiteral("QMYSQL"));
    EXPECT_EQ(n.value(QStringLiteral("settings")).toObject().value(QStringLiteral("yorv.database.password")).toString(),
              QString());
}

TEST(TnvctlDbTest, ConfigWarnsAboutValuesTheIniSyntaxChanges)
{
    // Each password value is paired with whether the tool must warn about it; in this table a
    // value wrapped in double quotes never warns, nor does plain text or a comma with no space
    // around it.
    const struct
    {
        const char *value;
        bool warns;
    } cases[] = {
        {"pa;ss", true},      {"\"pa;ss\"", false}, {"back\\slash", true}, {"pa\"ss\"", true},
        {"a , b", true},      {"pa,ss", false},     {"plain", false},      {"\"quoted \\\\ too\"", false},
        {"plain ; a comment", false},
    };
    IniDir product;
    for (const auto &c : cases) {
        product.write(QByteArray("yorv.database.type = SQLITE\nyorv.database.password = ") + c.value + "\n");
        const TnvctlResult r = tnvctlDb(product, {QStringLiteral("config")});
        EXPECT_EQ(r.exitCode, 0) << c.value;
        EXPECT_EQ(r.err.contains(QStringLiteral("warning:")), c.warns) << c.value << ": " << r.err.toStdString();
        if (c.warns) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("yorv.database.password"))) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("double quotes"))) << r.err.toStdString();
            // The warning names the key and suggests double quotes but must never echo the value
            // itself, since it is a password.
            EXPECT_FALSE(r.err.contains(QString::fromLatin1(c.value))) << "the value leaked: " << r.err.toStdString();
        }
    }
}

TEST(TnvctlDbTest, InitCreatesTheTablesOnceBelowTheDataDir)
{
    IniDir product;
    product.write("yorv.database.type = SQLITE\n");
    // Both databases live in a db directory below the data directory, whatever the base directory.
    const QString tnvDb = product.dataDir() + QStringLiteral("/db/tnv.db");
    const QString guiDb = product.dataDir() + QStringLiteral("/db/gui.db");

    // --create is needed because the data directory does not exist yet; without it init refuses,
    // as the first-run test shows.
    const TnvctlResult first = tnvctlDb(product, {QStringLiteral("init"), QStringLiteral("--create")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    QStringList daemonTables{QStringLiteral("TNV_AUDIT"),
                             QStringLiteral("TNV_AUDIT_PROGRESS"),
                             QStringLiteral("TNV_MONITOR_ACTIONS"),
                             QStringLiteral("TNV_MONITOR_RULES"),
                             QStringLiteral("TNV_MONITOR_RULE_CONDITIONS"),
                             QStringLiteral("TNV_MONITOR_RULE_TRIGGERS"),
                             QStringLiteral("TNV_NODES"),
                             QStringLiteral("TNV_NOTIFICATIONS"),
                             QStringLiteral("TNV_TASKS")};
    QStringList found = tablesOf(tnvDb);
    // SQLite adds sqlite_sequence on its own once a table uses AUTOINCREMENT, so it is dropped to
    // compare only the daemon's tables.
    found.removeAll(QStringLiteral("sqlite_sequence"));
    EXPECT_EQ(found, daemonTables);
    // Only the presence of the key table is checked in the GUI database, not its full list.
    EXPECT_TRUE(tablesOf(guiDb).contains(QStringLiteral("GUI_WEBAPI_KEYS")));

    // A row written in between survives the second run, which creates nothing.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write"));
        db.setDatabaseName(tnvDb);
        ASSERT_TRUE(db.open());
        // The row is written over a connection of its own, again closed before removeDatabase, so
        // that the second init sees a committed row.
        QSqlQuery(QStringLiteral("INSERT INTO TNV_TASKS VALUES (NULL, 1, 2, NULL)"), db);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("write"));

    // No --create this time: the data directory now exists, and the second run must report an
    // empty "created" list for every database.
    const TnvctlResult second = tnvctlDb(product, {QStringLiteral("init"), QStringLiteral("--json")});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(second.out.toUtf8()).object();
    for (const QJsonValue database : report.value(QStringLiteral("databases")).toArray())
        EXPECT_TRUE(database.toObject().value(QStringLiteral("created")).toArray().isEmpty()) << second.out.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read"));
        db.setDatabaseName(tnvDb);
        ASSERT_TRUE(db.open());
        QSqlQuery count(QStringLiteral("SELECT COUNT(*) FROM TNV_TASKS"), db);
        ASSERT_TRUE(count.next());
        // Exactly one row means the second run neither dropped nor recreated TNV_TASKS.
        EXPECT_EQ(count.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read"));
}

TEST(TnvctlDbTest, WrongUseAndUnusableDataDir)
{
    IniDir product;
    product.write("yorv.database.type = SQLITE\n");
    // Exit code 64 marks wrong use: no subcommand, or an unknown one such as drop.
    EXPECT_EQ(tnvctlDb(product, {}).exitCode, 64);
    EXPECT_EQ(tnvctlDb(product, {QStringLiteral("drop")}).exitCode, 64);

    // The data directory is a file: its db directory cannot be made.
    QFile blocker(product.dataDir());
    // An empty regular file now sits where the data directory should be, so the db directory below
    // it cannot be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const TnvctlResult r = tnvctlDb(product, {QStringLiteral("init")});
    // Exit code 2 marks a failure at run time, as opposed to 64 for wrong use; the message starts
    // with the tool's name.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tnvctl: "))) << r.err.toStdString();
}

TEST(TnvctlDbTest, FirstRunWritesTheSettingsFileNamingSqliteAndKeepsTheKeysPrivate)
{
    IniDir product;
    const QString tnvDb = product.dataDir() + QStringLiteral("/db/tnv.db");
    const QString guiDb = product.dataDir() + QStringLiteral("/db/gui.db");

    // Any other command says which file it looked for and how to make one.
    const TnvctlResult task = runTnvctl({QStringLiteral("--base-dir"), product.baseDir(), QStringLiteral("--data-dir"),
                                         product.dataDir(), QStringLiteral("task"), QStringLiteral("insert"),
                                         QStringLiteral("--type"), QStringLiteral("1")});
    // Without a settings file another command fails with 2 and its message names both the file it
    // looked for and "db init".
    EXPECT_EQ(task.exitCode, 2);
    EXPECT_TRUE(task.err.contains(product.iniPath()) && task.err.contains(QStringLiteral("db init")))
        << task.err.toStdString();

    // A data directory that is not there may be a typing error: made only on request.
    const TnvctlResult refused = tnvctlDb(product, {QStringLiteral("init")});
    // The refusal mentions --create and leaves nothing behind at the data directory path.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--create"))) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(product.dataDir()));

    const TnvctlResult created = tnvctlDb(product, {QStringLiteral("init"), QStringLiteral("--create")});
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
    // Init writes the settings file itself when none exists and says so first.
    EXPECT_TRUE(created.out.startsWith(QStringLiteral("wrote %1").arg(product.iniPath()))) << created.out.toStdString();
    QFile ini(product.iniPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("\nyorv.database.type = SQLITE\n"));
    EXPECT_TRUE(tablesOf(tnvDb).contains(QStringLiteral("TNV_TASKS")));

    // Whatever the umask, the key hashes are the owner's alone and nobody else writes the daemon's tables.
    EXPECT_EQ(QFileInfo(guiDb).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    // tnv.db may stay readable by the group but not writable by it, and others get nothing: mode
    // 0640 passes, 0664 fails on group write.
    EXPECT_FALSE(QFileInfo(tnvDb).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup));

    // The file init wrote reads back as SQLite and raises no warning.
    const TnvctlResult config = tnvctlDb(product, {QStringLiteral("config"), QStringLiteral("--json")});
    EXPECT_EQ(QJsonDocument::fromJson(config.out.toUtf8()).object().value(QStringLiteral("driver")).toString(),
              QStringLiteral("QSQLITE"));
    EXPECT_TRUE(config.err.isEmpty()) << config.err.toStdString();
}

TEST(TnvctlDbTest, ConfigWarnsAboutSettingsThatDoNotMeanWhatTheySeem)
{
    // Each settings text is paired with the one warning it must raise: a type in the wrong case, a
    // port with a letter O, a misspelt key, and a section that hides the top-level keys.
    const struct
    {
        const char *content;
        const char *warning;
    } cases[] = {
        {"yorv.database.type = sqlite\n", "unknown type \"sqlite\""},
        {"yorv.database.type = SQLITE\nyorv.database.port = 33O6\n", "the port \"33O6\" is not a decimal number"},
        {"yorv.database.type = SQLITE\nyorv.database.nmae = tnv\n", "unknown key yorv.database.nmae"},
        {"yorv.database.type = SQLITE\n[database]\nyorv.database.user = tnv\n",
         "yorv.database.type is not read: the file has the section [database]"},
    };
    for (const auto &c : cases) {
        // A fresh product per case, so no settings file carries over between cases.
        IniDir product;
        product.write(c.content);
        const TnvctlResult r = tnvctlDb(product, {QStringLiteral("config"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << c.content;
        // The warning names the settings file it is about.
        EXPECT_TRUE(r.err.contains(QStringLiteral("warning: ") + product.iniPath())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.warning))) << r.err.toStdString();
        const QJsonArray warnings =
            QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("warnings")).toArray();
        // Exactly one warning in the JSON shows that the rest of each file raises none.
        ASSERT_EQ(warnings.size(), 1) << r.out.toStdString();
        EXPECT_TRUE(warnings.first().toString().contains(QString::fromUtf8(c.warning)));
    }
}

// A file the library does not take reads as no settings; the tool says why at
// once (runTnvctl ends a tool that hangs) and asks no server about it.
TEST(TnvctlDbTest, ConfigSaysWhyAFileIsNotRead)
{
    // Each case names what stands at the settings path, a function that makes it there, and the
    // reason the tool must give for not reading it.
    const struct
    {
        const char *what;
        std::function<void(const QString &)> make;
        QString why;
    } cases[] = {
        {"a FIFO", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); },
         QStringLiteral(" is not a regular file")},
        {"a link to an endless device", [](const QString &p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); },
         QStringLiteral(" is not a regular file")},
        {"a directory", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); },
         QStringLiteral(" is not a regular file")},
        {"100 MB",
         [](const QString &p) {
             QFile file(p);
             // resize gives a file of 100000000 bytes, far above the limit of 1048576 bytes (1
             // MiB) that the expected message names.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(100000000));
         },
         QStringLiteral(" is too large: 100000000 bytes, at most 1048576")},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE adds the case name to each failure below.
        SCOPED_TRACE(c.what);
        IniDir product;
        c.make(product.iniPath());
        const TnvctlResult text = tnvctlDb(product, {QStringLiteral("config")});
        EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
        // The stderr line joins the path, the reason and the consequence, e.g. "<path> is not a
        // regular file: every setting reads as empty".
        EXPECT_TRUE(text.err.contains(product.iniPath() + c.why + QStringLiteral(": every setting reads as empty")))
            << text.err.toStdString();
        EXPECT_TRUE(text.out.contains(QStringLiteral("not read"))) << text.out.toStdString();
        EXPECT_FALSE(text.out.contains(QStringLiteral("server "))) << text.out.toStdString();
        const TnvctlResult json = tnvctlDb(product, {QStringLiteral("config"), QStringLiteral("--json")});
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        // Something exists at the path, yet JSON reports fileFound false with exactly one warning,
        // as for a file that is missing.
        EXPECT_FALSE(o.value(QStringLiteral("fileFound")).toBool());
        EXPECT_EQ(o.value(QStringLiteral("warnings")).toArray().size(), 1) << json.out.toStdString();
    }
}

// A key holding '/' or '\\' opens a section of its own, which hides the
// top-level keys: the key and every key it hides are named.
TEST(TnvctlDbTest, ConfigWarnsAboutAKeyThatOpensASection)
{
    const struct
    {
        // Each case is a settings line whose key holds a section separator, and the start of the
        // warning it must raise; both spellings end with the key read as a/b.
        QByteArray line;
        QString warning;
    } cases[] = {
        {"a/b = 1\n", QStringLiteral(":1: the key a/b holds '/', which the INI syntax reads as a section separator: "
                                     "the key is read as a/b")},
        {"a\\b = 1\n", QStringLiteral(":1: the key a\\b holds '\\', which the INI syntax reads as a section "
                                       "separator: the key is read as a/b")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        IniDir product;
        product.write(c.line + "yorv.database.type = SQLITE\n");
        const TnvctlResult r = tnvctlDb(product, {QStringLiteral("config")});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(product.iniPath() + c.warning)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral(":2: yorv.database.type is not read: the file has the section [a]")))
            << r.err.toStdString();
    }
}

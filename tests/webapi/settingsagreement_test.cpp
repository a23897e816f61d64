// SPDX-License-Identifier: MIT
// The console's settings reader (QSettings) and the daemon's (TNVDatabaseConfig)
// read the same file; they must give the same values, lists included, and
// take or refuse a file alike.

#include "TNVDatabaseConfig.h"
#include "webapi/consoledbsettings_p.h"

#include "ini_dir.h"
#include "qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

TEST(SettingsAgreementTest, ConsoleAndDaemonReadersAgreeOnEveryFile)
{
    const QByteArray files[] = {
        "[database]\nyorv.database.type=MYSQL\nyorv.database.password=pa,ss\nyorv.database.user=u\n",
        "[database]\nyorv.database.password = a, b ,c\nyorv.database.name = n\n",
        "[database]\nyorv.database.password=\"q,u;o\"\n",
        "[database]\nyorv.database.password=semi;colon\nyorv.database.host_name=db.example\n",
        "[database]\nyorv.database.password=,\n",
        "[database]\nyorv.database.password=trailing,\n",
        "[b]\nyorv.database.user=second\n[a]\nyorv.database.user=first\nyorv.database.port=3307\n",
        "yorv.database.user=top\nyorv.database.port = 12x\n",
        "[database]\nyorv.database.type = SQLITE\nyorv.database.password = \"with \\\"quote\\\"\"\n",
    };
    for (const QByteArray &ini : files) {
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("etc")));
        QFile file(dir.filePath(QStringLiteral("etc/yorv_database.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();

        const TNVDatabaseConfig daemon(YDebug::STDERR, dir.path(), dir.filePath(QStringLiteral("data")));
        const GuiDbInitData console =
            TNVPrivate::readConsoleDbSettings(dir.filePath(QStringLiteral("etc")), dir.filePath(QStringLiteral("data")));
        EXPECT_EQ(console.getPassword(), daemon.getPassword()) << ini.toStdString();
        EXPECT_EQ(console.getUserName(), daemon.getUser()) << ini.toStdString();
        EXPECT_EQ(console.getHostName(), daemon.getDbHost()) << ini.toStdString();
        EXPECT_EQ(int(console.getPort()), daemon.getPort()) << ini.toStdString();
        EXPECT_EQ(console.getDbType() == QLatin1String("QSQLITE"), daemon.getDbType() == QLatin1String("SQLITE"))
            << ini.toStdString();
        if (console.getDbType() != QLatin1String("QSQLITE"))
            EXPECT_EQ(console.getDbName(), daemon.getSchema()) << ini.toStdString();
    }
}

namespace {

/** Replaces the file at path by a new one, as an editor or a package does, stamped with time. */
void replaceByRename(const QString &path, const QByteArray &content, const timespec &time)
{
    const QString next = path + QStringLiteral(".new");
    QFile file(next);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(next).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
}

} // namespace

// Both readers take a file in any shape at once (the test's time-out in
// CMakeLists.txt ends one that blocks), and read what they do not take as
// empty.
TEST(SettingsAgreementTest, NeitherReaderTakesAFileThatIsNoSmallRegularFile)
{
    const QByteArray settings("yorv.database.type = SQLITE\nyorv.database.port = 3306\n");
    struct Case
    {
        const char *what;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); }},
        {"a link to an endless device", [](const QString &p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }},
        {"over 1 MiB of settings", [&](const QString &p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             for (qint64 written = 0; written <= 1024 * 1024; written += settings.size())
                 ASSERT_EQ(file.write(settings), settings.size());
         }},
        // Taken, but the key opens the group "a", and only its keys are looked up.
        {"a key holding '/'", [&](const QString &p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("a/b = 1\n" + settings);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const IniDir product;
        c.make(product.iniPath());
        const TNVDatabaseConfig daemon(YDebug::STDERR, product.baseDir(), product.dataDir());
        const GuiDbInitData console = TNVPrivate::readConsoleDbSettings(product.etcDir(), product.dataDir());
        EXPECT_EQ(daemon.getDbType(), QString());
        EXPECT_EQ(daemon.getPort(), 0);
        EXPECT_EQ(console.getDbType(), QStringLiteral("DRIZZLE"));
        EXPECT_EQ(console.getPort(), 0u);
    }
}

// QSettings alone would keep serving the first of two files of the same size
// and time stamp from its cache, for as long as the process lives.
TEST(SettingsAgreementTest, AFileRewrittenWithTheSameSizeAndTimeIsReadAfresh)
{
    const IniDir product;
    const timespec sameTime{1700000000, 123000000};
    replaceByRename(product.iniPath(), "yorv.database.port = 10000\n", sameTime);
    TNVDatabaseConfig kept(YDebug::STDERR, product.baseDir(), product.dataDir());
    for (int port = 10001; port <= 10060; ++port) {
        SCOPED_TRACE(port);
        replaceByRename(product.iniPath(), QByteArray("yorv.database.port = ") + QByteArray::number(port) + "\n",
                        sameTime);
        kept.reload();
        EXPECT_EQ(kept.getPort(), port);
        EXPECT_EQ(TNVDatabaseConfig(YDebug::STDERR, product.baseDir(), product.dataDir()).getPort(), port);
        EXPECT_EQ(int(TNVPrivate::readConsoleDbSettings(product.etcDir(), product.dataDir()).getPort()), port);
    }
}

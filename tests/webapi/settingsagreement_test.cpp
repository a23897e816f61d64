// The console's settings reader (QSettings) and the daemon's (TNVDatabaseConfig)
// read the same file; they must give the same values, lists included.

#include "TNVDatabaseConfig.h"
#include "webapi/consoledbsettings_p.h"

#include "qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

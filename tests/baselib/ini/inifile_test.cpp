// SPDX-License-Identifier: MIT
// A settings file in any shape is answered at once: read when it is a regular
// file of at most 1 MiB, refused with the reason otherwise. A FIFO or a device
// that blocked or never ended would hang the test, which the test's time-out
// in CMakeLists.txt then ends.

#include "baselib/ini/inifile_p.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(IniFileTest, OnlyARegularFileOfAtMostOneMebibyteIsTaken)
{
    using TNVPrivate::MaxIniFileBytes;
    const QByteArray settings("yorv.database.type = SQLITE\n");
    const QByteArray largest = settings + QByteArray(MaxIniFileBytes - settings.size(), '\n');
    struct Case
    {
        const char *what;
        std::function<void(const QString &)> make;
        QByteArray taken;   // the bytes read, when the file is taken
        QString why;        // else the reason, after the path
    };
    const Case cases[] = {
        {"a small file", [&](const QString &p) { writeFile(p, settings); }, settings, QString()},
        {"an empty file", [](const QString &p) { writeFile(p, QByteArray()); }, QByteArray(), QString()},
        {"exactly 1 MiB", [&](const QString &p) { writeFile(p, largest); }, largest, QString()},
        {"one byte over", [&](const QString &p) { writeFile(p, largest + '\n'); }, QByteArray(),
         QStringLiteral(" is too large: 1048577 bytes, at most 1048576")},
        {"a FIFO nobody writes to", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); },
         QByteArray(), QStringLiteral(" is not a regular file")},
        {"a link to an endless device", [](const QString &p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); },
         QByteArray(), QStringLiteral(" is not a regular file")},
        {"a directory", [](const QString &p) { ASSERT_EQ(::mkdir(QFile::encodeName(p), 0700), 0); }, QByteArray(),
         QStringLiteral(" is not a regular file")},
        {"nothing", [](const QString &) {}, QByteArray(), QStringLiteral(" does not exist")},
        {"a dangling link", [](const QString &p) { ASSERT_TRUE(QFile::link("/nonexistent/x.ini", p)); },
         QByteArray(), QStringLiteral(" does not exist")},
    };
    QTemporaryDir dir;
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("case%1.ini").arg(index++));
        c.make(path);
        QByteArray bytes("left over");
        const QString why = TNVPrivate::readIniFileBytes(path, bytes);
        EXPECT_EQ(why, c.why.isEmpty() ? QString() : path + c.why);
        EXPECT_EQ(bytes, c.taken);

        // QSettings is handed the very bytes, or nothing at all.
        std::optional<QString> type;
        EXPECT_EQ(TNVPrivate::readIniFile(
                      path, [&](QSettings &s) { type = s.value(QStringLiteral("yorv.database.type")).toString(); }),
                  why);
        if (c.why.isEmpty())
            EXPECT_EQ(type, c.taken.isEmpty() ? QString() : QStringLiteral("SQLITE"));
        else
            EXPECT_EQ(type, std::nullopt);
    }
}

TEST(IniFileTest, AFileTheProcessMayNotOpenSaysWhy)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("closed.ini"));
    writeFile(path, "yorv.database.type = SQLITE\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    QByteArray bytes;
    EXPECT_EQ(TNVPrivate::readIniFileBytes(path, bytes), path + QStringLiteral(" cannot be read: Permission denied"));
}

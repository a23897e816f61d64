// SPDX-License-Identifier: MIT
// `tnvctl db init` when the file system says no. Tests run as root in CI,
// where modes do not stop anyone: the fixtures put a regular file, a
// dangling link or /proc where a directory or a new file has to go.

#include "tnvctl_runner.h"

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

TEST(TnvctlDbInitFailureTest, EachStepThatCannotBeDoneIsNamedWithItsPath)
{
    const struct
    {
        const char *what;
        // Prepares the scratch directory; returns the base directory to give.
        std::function<QString(const QString &scratch)> prepare;
        // The error, %1 being the scratch directory.
        const char *message;
    } cases[] = {
        {"the base directory lies below a regular file",
         [](const QString &scratch) {
             QFile(scratch + QStringLiteral("/file")).open(QIODevice::WriteOnly);
             return scratch + QStringLiteral("/file/base");
         },
         "cannot create the directory %1/file/base"},
        {"the ini file's directory is a regular file",
         [](const QString &scratch) {
             QDir(scratch).mkdir(QStringLiteral("base"));
             QFile(scratch + QStringLiteral("/base/etc")).open(QIODevice::WriteOnly);
             return scratch + QStringLiteral("/base");
         },
         "cannot create the directory %1/base/etc"},
        {"the ini file is a link to nowhere",
         [](const QString &scratch) {
             QDir(scratch).mkpath(QStringLiteral("base/etc"));
             QFile::link(scratch + QStringLiteral("/nowhere"), scratch + QStringLiteral("/base/etc/yorv_database.ini"));
             return scratch + QStringLiteral("/base");
         },
         "cannot write %1/base/etc/yorv_database.ini: File exists"},
        // /proc makes no file of a name it does not know, root or not.
        {"the database directory takes no new files",
         [](const QString &scratch) {
             QDir(scratch).mkpath(QStringLiteral("base"));
             QDir(scratch).mkpath(QStringLiteral("data"));
             QFile::link(QStringLiteral("/proc"), scratch + QStringLiteral("/data/db"));
             return scratch + QStringLiteral("/base");
         },
         "cannot create %1/data/db/tnv.db: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString baseDir = c.prepare(scratch.path());
        const TnvctlResult r = runTnvctl({QStringLiteral("--base-dir"), baseDir, QStringLiteral("--data-dir"),
                                          scratch.path() + QStringLiteral("/data"), QStringLiteral("db"),
                                          QStringLiteral("init"), QStringLiteral("--create")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, QStringLiteral("tnvctl: ") + QString::fromLatin1(c.message).arg(scratch.path())
                             + QLatin1Char('\n'));
    }
}

// SPDX-License-Identifier: MIT
// Any bytes as the database ini file: the daemon's reader (YScanDir, through
// TNVDatabaseConfig) reads them without fault and gives for the six keys the
// very texts that the console's reader, QSettings, gives for the same file
// (the first group entered, a list's items joined by ",", trimmed), malformed
// UTF-8 included.
#include "TNVDatabaseConfig.h"
#include "console_ini_reference.h"
#include "YDebug.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QStringList throughDaemonConfig(YDebug::StreamId stream, const QString &baseDir)
{
    const TNVDatabaseConfig config(stream, baseDir, QStringLiteral("/nonexistent"));
    // The port is compared as the text QSettings gives, converted the same way.
    return {config.getDbType(), config.getDbHost(), QString::number(config.getPort()),
            config.getUser(), config.getPassword(), config.getSchema()};
}

/** The text with everything but printable ASCII as \u escapes, for the report. */
QByteArray visible(const QString &text)
{
    QByteArray shown;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            shown += char(c.unicode());
        else
            shown += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return shown;
}

void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where there is such a place: a file system that discards
    // blocks on every truncation costs more than the code under test.
    static QTemporaryDir scratch(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tnv-fuzz-XXXXXX")
                                                                             : QString());
    static const bool silenced = [] {
        if (!scratch.isValid())
            std::abort();
        YDebug::setSink([](YDebug::StreamId, int, const QString &) {});
        return true;
    }();
    (void)silenced;
    static const YDebug::StreamId stream = YDebug::create(QStringLiteral("fuzz"), YDebug::MaxLevel);
    static quint64 round = 0;

    // A new name every time, for both readers: QSettings serves a file it read
    // before from its cache while its size and time stamp stay the same, and
    // inputs of one size follow each other within a millisecond here.
    const QString baseDir = scratch.filePath(QStringLiteral("base-%1").arg(++round));
    if (!QDir(baseDir).mkpath(QStringLiteral("etc")))
        std::abort();
    writeFile(baseDir + QStringLiteral("/etc/yorv_database.ini"), data, size);
    const QStringList daemon = throughDaemonConfig(stream, baseDir);
    QDir(baseDir).removeRecursively();

    const QString settingsPath = scratch.filePath(QStringLiteral("settings-%1.ini").arg(++round));
    writeFile(settingsPath, data, size);
    QStringList console = iniTextsThroughQSettings(settingsPath);
    QFile::remove(settingsPath);
    console[2] = QString::number(console[2].toInt(nullptr, 10));

    for (int k = 0; k < console.size(); ++k) {
        if (daemon[k] != console[k]) {
            std::fprintf(stderr, "%s: the daemon reads [%s], the console [%s]\n", IniSixKeys[k],
                         visible(daemon[k]).constData(), visible(console[k]).constData());
            std::abort();
        }
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_INIFILE_P_H
#define TNVLIB_INIFILE_P_H

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <functional>

namespace TNVPrivate {

/** The largest settings file taken: a real one holds a few hundred bytes. */
constexpr qint64 MaxIniFileBytes = 1024 * 1024;

/**
 * The bytes of the settings file at path, as every reader of such a file
 * takes them: opened without waiting (a FIFO or a device in its place never
 * blocks the caller), only a regular file of at most MaxIniFileBytes, read
 * once. Returns why the file was not taken, naming it ("... does not exist",
 * "... is not a regular file", "... is too large: N bytes, at most M", "...
 * cannot be read: ..."), bytes then empty; an empty text when it was taken.
 */
QString readIniFileBytes(const QString &path, QByteArray &bytes);

/**
 * Reads the settings file at path with QSettings' INI format, so that
 * QSettings stays the one parser of the dialect: read() is handed settings
 * over a private copy of the bytes readIniFileBytes() took, under a name never
 * used before in this process. QSettings caches a file by its name and checks
 * only its size and time stamp, so a file rewritten with the same size within
 * the time stamp's resolution would otherwise keep its old values for the
 * life of the process. read() is not called for a file not taken; the
 * result is that of readIniFileBytes().
 */
QString readIniFile(const QString &path, const std::function<void(QSettings &)> &read);

} // namespace TNVPrivate

#endif

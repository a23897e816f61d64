// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_WEBAPI_CLIENTFIXTURE_H
#define TNV_TESTS_WEBAPI_CLIENTFIXTURE_H

#include "TNVWebApiClient.h"
#include "YDebug.h"

#include "consolepeer.h"
#include "log_capture.h"

#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

/**
 * Raises every log stream to level 5 and keeps what they write. Every line of
 * every stream is checked for the secrets before it is forgotten.
 */
class ClientLog
{
public:
    ClientLog(YDebug::StreamId stream, const QStringList &secrets);
    ClientLog(const ClientLog &) = delete;
    ClientLog &operator=(const ClientLog &) = delete;

    /** The messages (without the line's date, level, stream and thread) of the stream at exactly that level. */
    QStringList at(int level) const;
    /** Nothing written on the stream at any level. */
    bool silent() const;
    void clear();
    void addSecret(const QString &secret) { m_secrets << secret; }
    /** Fails the running test for each line so far that carries a secret. */
    void expectNoSecrets() const;

private:
    YDebug::StreamId m_stream;
    QStringList m_secrets;
    LogCapture m_capture;
};

/** Adds one GUI_WEBAPI_KEYS row per (name, hash) to the console's database file, creating it as needed. */
void writeGuiDb(const QString &path, const QList<QPair<QString, QString>> &keys);
/** Adds one GUI_WEBAPI_KEYS row per (name, hash) to a console database that has the table. */
void insertWebApiKeys(const QSqlDatabase &db, const QList<QPair<QString, QString>> &keys);

/**
 * A product directory (etc/yorv_database.ini naming the SQLite console database,
 * db/gui.db holding the test key), a console peer on loopback, and a log stream
 * whose lines are captured and checked for the key hash and the password.
 */
class ConsoleClientTest : public ::testing::Test
{
protected:
    static const QString KeyName;
    static const QString KeyHash;
    static const QString DbPassword;

    explicit ConsoleClientTest(quint16 peerPort = 0);
    void SetUp() override;
    void TearDown() override { log.expectNoSecrets(); }

    QString configDir() const { return dir.filePath(QStringLiteral("etc")); }
    QString dataDir() const { return dir.filePath(QStringLiteral("var")); }
    std::unique_ptr<TNVWebApiClient> makeClient(const QString &address, const QString &keyName = KeyName);
    std::unique_ptr<TNVWebApiClient> makeClient() { return makeClient(peer.url()); }
    /** Writes a file below the product directory and returns its path. */
    QString writeFile(const QString &name, const QByteArray &contents);

    QTemporaryDir dir;
    quint16 peerPort;
    ConsolePeer peer{KeyName, KeyHash};
    YDebug::StreamId stream;
    ClientLog log;
};

#endif

// SPDX-License-Identifier: MIT
#include "clientfixture.h"

#include "test_db.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

const QString ConsoleClientTest::KeyName = QStringLiteral("deploy");
const QString ConsoleClientTest::KeyHash = QStringLiteral("c0ffee-KEY-HASH-9a8b7c6d5e4f");
// Both secrets are meant to be caught by ClientLog. The base ini writes this one unquoted.
const QString ConsoleClientTest::DbPassword = QStringLiteral("db,PASSWORD-71");

ClientLog::ClientLog(YDebug::StreamId stream, const QStringList &secrets)
    : m_stream(stream)
    , m_secrets(secrets)
{
    // Raises every stream, not only this one, so the library's own streams are captured at full
    // detail too.
    YDebug::setAllDebugLevels(YDebug::MaxLevel);
}

QStringList ClientLog::at(int level) const
{
    QStringList messages;
    // For example, "<date> <time> L3 webapi-client-test [7] connected" yields "connected"; a line
    // without "] " is kept whole.
    for (const QString &line : m_capture.lines(m_stream, level)) {
        // "<date> <time> L<level> <stream> [<thread>] <message>"
        const qsizetype end = line.indexOf(QLatin1String("] "));
        messages << (end < 0 ? line : line.mid(end + 2));
    }
    return messages;
}

bool ClientLog::silent() const
{
    for (int level = 0; level <= YDebug::MaxLevel; ++level) {
        if (!m_capture.lines(m_stream, level).isEmpty())
            return false;
    }
    return true;
}

void ClientLog::clear()
{
    // Checks the lines before they are dropped, so clearing never hides a leak from TearDown.
    expectNoSecrets();
    m_capture.clear();
}

void ClientLog::expectNoSecrets() const
{
    for (const LogCapture::Line &line : m_capture.all()) {
        for (const QString &secret : m_secrets)
            EXPECT_FALSE(line.text.contains(secret)) << "a secret reached the log: " << line.text.toStdString();
    }
}

void writeGuiDb(const QString &path, const QList<QPair<QString, QString>> &keys)
{
    // A unique connection name keeps repeated calls from colliding in Qt's global connection
    // registry.
    const QString connectionName = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        // ASSERT_TRUE in a void helper returns only from this helper; the calling test goes on,
        // marked failed.
        ASSERT_TRUE(db.open());
        applySchema(db, QStringLiteral("gui"));
        insertWebApiKeys(db, keys);
    }
    // The inner scope destroys the QSqlDatabase handle first, since Qt warns when a connection is
    // removed while still in use.
    QSqlDatabase::removeDatabase(connectionName);
}

void insertWebApiKeys(const QSqlDatabase &db, const QList<QPair<QString, QString>> &keys)
{
    QSqlQuery query(db);
    for (const auto &key : keys) {
        // The statement is prepared for each row, and the first failing insert stops the loop.
        query.prepare(QStringLiteral("INSERT INTO GUI_WEBAPI_KEYS (NAME, HASH) VALUES (:name, :hash)"));
        query.bindValue(QStringLiteral(":name"), key.first);
        query.bindValue(QStringLiteral(":hash"), key.second);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
}

ConsoleClientTest::ConsoleClientTest(quint16 peerPort)
    : peerPort(peerPort)
    , stream(YDebug::create(QStringLiteral("webapi-client-test"), YDebug::MaxLevel))
    , log(stream, {KeyHash, DbPassword})
{
}

void ConsoleClientTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("var/db")));
    // The ini names SQLite and carries DbPassword unquoted, so only the log check guards it. The
    // MariaDB fixture later overwrites this file.
    writeFile(QStringLiteral("etc/yorv_database.ini"),
              "[database]\nyorv.database.type=SQLITE\nyorv.database.user=tnv\nyorv.database.password=" +
                  DbPassword.toUtf8() + "\n");
    // The "other" row sits beside the test key, so lookups have to match by name.
    writeGuiDb(dataDir() + QStringLiteral("/db/gui.db"), {{QStringLiteral("other"), QStringLiteral("x")},
                                                          {KeyName, KeyHash}});
    ASSERT_TRUE(peer.start(peerPort)) << peer.errorText().toStdString();
}

std::unique_ptr<TNVWebApiClient> ConsoleClientTest::makeClient(const QString &address, const QString &keyName)
{
    return std::make_unique<TNVWebApiClient>(stream, address, keyName, configDir(), dataDir());
}

QString ConsoleClientTest::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A failed open is recorded as a test failure, but the path is returned anyway.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
    return path;
}

// SPDX-License-Identifier: MIT
#include "db_relay.h"

DbRelay::DbRelay(int serverPort)
{
    // Only standard output is read, as the relay's answers; the script's standard error goes
    // straight to the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TNV_PYTHON3), {QStringLiteral(TNV_SOURCE_DIR "/tests/support/db_relay.py"),
                                                  QStringLiteral("--server-port"), QString::number(serverPort)});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    // The script announces its listening port first, as "PORT 40123", which gives m_port 40123; on
    // any other first line m_port stays 0 and startError() says why.
    const QString first = readLine();
    if (!first.startsWith(QLatin1String("PORT "))) {
        m_error = QStringLiteral("the relay did not start: ") + first;
        return;
    }
    m_port = quint16(first.mid(5).toUInt());
}

DbRelay::~DbRelay()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Ends the script's standard input, then allows five seconds before killing it.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

TestDbInitData DbRelay::through(TestDbInitData direct) const
{
    // Only the address changes: user, password, database and options stay those of direct.
    direct.hostName = QStringLiteral("127.0.0.1");
    direct.port = m_port;
    return direct;
}

QString DbRelay::command(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(10000);
    return readLine();
}

QString DbRelay::readLine()
{
    // Waits in ten-second rounds until a whole line is there; a timeout becomes that line's text,
    // so command() and the constructor report it like any other answer.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return QStringLiteral("(no answer from the relay)");
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

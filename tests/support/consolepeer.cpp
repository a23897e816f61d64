// SPDX-License-Identifier: MIT
#include "consolepeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

// The message is HTML-escaped, so '<' or '&' in it cannot break the XML body. Every other field
// keeps its default value.
PeerAnswer PeerAnswer::apiError(int status, const QString &message)
{
    PeerAnswer answer;
    answer.status = status;
    answer.body = QStringLiteral("<yorvServerAPIResponse><errorData><errorMessage>%1</errorMessage></errorData>"
                                 "</yorvServerAPIResponse>")
                      .arg(message.toHtmlEscaped());
    return answer;
}

ConsolePeer::ConsolePeer(const QString &keyName, const QString &keyHash)
    : m_keyName(keyName)
    , m_keyHash(keyHash)
{
}

// Closes the child's standard input first. It waits up to three seconds, and kills only if the
// child is still running, then waits again so that no child outlives the object.
ConsolePeer::~ConsolePeer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

// Runs the peer script with the key name, key hash and port. It then blocks until the first line
// of output, which must be "PORT n". The port is taken from that line, not from the argument:
// "PORT 8123" gives 8123. On failure, m_error holds the start error, the standard error output, or
// the unexpected line followed by that output.
bool ConsolePeer::start(quint16 port)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(TNV_PYTHON3),
                    {QStringLiteral(TNV_SOURCE_DIR "/tests/support/console_peer.py"), QStringLiteral("--key-name"),
                     m_keyName, QStringLiteral("--key-hash"), m_keyHash, QStringLiteral("--port"),
                     QString::number(port)});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Data can arrive in parts, so the code waits until a whole line is buffered. Each wait may
    // take up to ten seconds.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error = QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QString::fromUtf8(line + m_process.readAllStandardError());
        return false;
    }
    // toUInt gives 0 for text that is not a number, so a malformed port reads as 0.
    m_port = quint16(line.mid(5).toUInt());
    return true;
}

// Meaningful only after start has succeeded, because m_port is set there.
QString ConsolePeer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Writes one compact JSON line and reads one line as the reply, so each command's reply is read in
// order. A timeout gives an empty object, and so does a reply that is not a JSON object.
QJsonObject ConsolePeer::command(const QJsonObject &command)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(10000);
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return QJsonObject();
    }
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

// reason and bodySize are sent only when they are set, so the script sees those keys as absent
// otherwise. The reply is not used.
void ConsolePeer::queue(const QList<PeerAnswer> &answers)
{
    QJsonArray list;
    for (const PeerAnswer &a : answers) {
        QJsonObject answer{{QStringLiteral("status"), a.status},
                           {QStringLiteral("body"), a.body},
                           {QStringLiteral("delay"), a.delaySeconds},
                           {QStringLiteral("noLength"), a.noLength}};
        if (!a.reason.isEmpty())
            answer.insert(QStringLiteral("reason"), a.reason);
        if (a.bodySize >= 0)
            answer.insert(QStringLiteral("bodySize"), a.bodySize);
        list.append(answer);
    }
    command({{QStringLiteral("cmd"), QStringLiteral("answers")}, {QStringLiteral("answers"), list}});
}

// Header names are lowercased for lookup that ignores case. rawBody is read back through Latin-1.
// fieldsDecoded records whether "fields" was an array at all, which tells "not decoded" apart from
// "no fields". An empty reply gives an empty list.
QList<PeerRequest> ConsolePeer::requests()
{
    QList<PeerRequest> result;
    const QJsonArray list = command({{QStringLiteral("cmd"), QStringLiteral("requests")}})
                                .value(QStringLiteral("requests"))
                                .toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        PeerRequest request;
        request.method = o.value(QStringLiteral("method")).toString();
        request.path = o.value(QStringLiteral("path")).toString();
        const QJsonObject headers = o.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            request.headers.insert(it.key().toLower(), it.value().toString());
        request.rawBody = o.value(QStringLiteral("rawBody")).toString().toLatin1();
        request.fieldsDecoded = o.value(QStringLiteral("fields")).isArray();
        const QJsonArray fields = o.value(QStringLiteral("fields")).toArray();
        for (const QJsonValue &field : fields) {
            const QJsonArray pair = field.toArray();
            // QJsonArray::at gives an undefined value past the end, so a short pair yields empty
            // texts.
            request.fields.append({pair.at(0).toString().toUtf8(), pair.at(1).toString().toUtf8()});
        }
        request.signatureOk = o.value(QStringLiteral("signatureOk")).toBool();
        result.append(request);
    }
    return result;
}

void ConsolePeer::clear()
{
    command({{QStringLiteral("cmd"), QStringLiteral("clear")}});
}

// Listening on port 0 lets the system choose a free loopback port. The server closes when the
// function returns, so the number is free again at that point. If listen fails, serverPort returns
// 0.
quint16 unusedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// SPDX-License-Identifier: MIT
#include "componentpipe.h"

#include "YException.h"
#include "YJSONRoot.h"
#include "tnv.h"

namespace {

// As long as TNVIpcProtocol::connect waits for a component that is starting.
constexpr int ConnectTimeoutSeconds = 5;

/** The text in double quotes, with quotes, backslashes and line ends escaped so that one status is one line. */
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

const char PipeArgument[] = "The component's pipe: a path, or a name below the pipe directory.";

QString pipePathOf(const QString &pipe)
{
    // Resolves a name below the pipe directory into a full path; the result is also what serve
    // reports as the path it listens on.
    return QString::fromLocal8Bit(YNamedPipe::resolvePipePath(pipe.toLocal8Bit()));
}

QString statusText(const TNVDaemonStatus &status)
{
    // Gives the status name, its number in parentheses, the custom code, and the quoted custom
    // text, for example name (N) custom=3 "disk full".
    return QStringLiteral("%1 (%2) custom=%3 %4")
        .arg(QString::fromLatin1(tnv::getStatusCodeAsString(status.statusCode)))
        .arg(qint32(status.statusCode))
        .arg(status.customStatusCode)
        .arg(quoted(status.customStatusString));
}

void appendStatusJson(YJSONElement &object, const TNVDaemonStatus &status)
{
    // The same four fields as statusText, with the custom text left unescaped, since JSON does its
    // own escaping.
    object.append(QStringLiteral("statusCode"), qint32(status.statusCode));
    object.append(QStringLiteral("statusName"), QString::fromLatin1(tnv::getStatusCodeAsString(status.statusCode)));
    object.append(QStringLiteral("customStatusCode"), status.customStatusCode);
    object.append(QStringLiteral("customStatusString"), status.customStatusString);
}

int exitCodeFor(const TNVDaemonStatus &status)
{
    // Healthy statuses give ExitOk; every other status gives ExitNegative.
    return tnv::isStatusOK(status.statusCode) ? ExitOk : ExitNegative;
}

StrictStatusReader::StrictStatusReader()
    : m_protocol(YDebug::STDERR)
{
}

// Sends one status request and reads one reply body. The reply must be a JSON object whose
// statusCode and customStatusCode are integers and whose customStatusString is a string. Anything
// else throws, quoting up to the first 200 bytes of the body. statusCode is not checked against
// the named range.
TNVDaemonStatus StrictStatusReader::ask(YNamedPipeClient &client)
{
    m_protocol.sendCommand(&client, tnv::COMMAND_STATUS);
    const QByteArray body = m_protocol.doReadData(&client);
    const YJSONRoot root(body);
    const YJSONElement reply = root.toElement();
    const bool complete = root.isOk() && reply.getType() == YJSONElement::TYPE_OBJECT
        && reply.namedObject(QStringLiteral("statusCode")).getType() == YJSONElement::TYPE_INTEGER
        && reply.namedObject(QStringLiteral("customStatusCode")).getType() == YJSONElement::TYPE_INTEGER
        && reply.namedObject(QStringLiteral("customStatusString")).getType() == YJSONElement::TYPE_STRING;
    if (!complete)
        throw YException(QStringLiteral("%1 answered with an invalid status reply: %2")
                             .arg(QString::fromLocal8Bit(client.getPipePath()),
                                  QString::fromLocal8Bit(body.left(200))));
    TNVDaemonStatus status;
    status.statusCode = tnv::StatusCode(reply.namedObject(QStringLiteral("statusCode")).toInt());
    status.customStatusCode = reply.namedObject(QStringLiteral("customStatusCode")).toInt();
    status.customStatusString = reply.namedObject(QStringLiteral("customStatusString")).toString();
    return status;
}

void connectOrThrow(YNamedPipeClient &client, int timeoutSeconds)
{
    // The thrown message names the pipe path and the client's last error.
    if (!client.connect(timeoutSeconds))
        throw YException(QStringLiteral("cannot connect to %1: %2")
                             .arg(QString::fromLocal8Bit(client.getPipePath()), client.getLastErrorString()));
}

// Connects for up to ConnectTimeoutSeconds and runs one exchange. A failure in the exchange gets a
// hint about busy components appended; a connection failure does not. Either way the error is
// printed and the result is false. The client disconnects explicitly only on success; otherwise it
// is just destroyed when its scope ends.
bool exchangeWith(CommandContext &ctx, const QString &pipe, const std::function<void(YNamedPipeClient &)> &exchange)
{
    try {
        YNamedPipeClient client(pipe.toLocal8Bit());
        connectOrThrow(client, ConnectTimeoutSeconds);
        try {
            exchange(client);
        } catch (const YException &e) {
            throw YException(QStringLiteral("%1 (a component serves one client at a time: another client, such as "
                                            "the daemon, may hold it)")
                                 .arg(QString::fromUtf8(e.what())));
        }
        client.disconnect();
        return true;
    } catch (const YException &e) {
        printError(ctx, QString::fromUtf8(e.what()));
        return false;
    }
}

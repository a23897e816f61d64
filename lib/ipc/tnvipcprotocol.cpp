// SPDX-License-Identifier: MIT
#include "TNVIpcProtocol.h"

#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "YNamedPipeClient.h"
#include "ipc/directivesmessage_p.h"
#include "ipc/ipcframe_p.h"
#include "ipc/statusmembers_p.h"

#include <utility>

namespace {

// Passed to YNamedPipeClient::connect as seconds.
constexpr int ConnectTimeoutSeconds = 5;

// Throws instead of returning, so every method that calls it fails with YException on a null pipe,
// the convenience overloads included when nothing is connected.
void requirePipe(const YNamedPipe *pipe, const char *operation)
{
    if (!pipe)
        throw YException(QStringLiteral("%1: client not connected. NULL connection").arg(QLatin1String(operation)));
}

// text must hold %1 and %2: the pipe's path, decoded from the local 8-bit encoding, and then the
// reason.
YException pipeFailure(const char *text, const YNamedPipe &pipe, const QString &reason)
{
    return YException(QString::fromLatin1(text).arg(QString::fromLocal8Bit(pipe.getPipePath()), reason));
}

// frame: HeaderSize bytes of room, then the body.
void sendFrame(YDebug::StreamId streamId, YNamedPipe &pipe, QByteArray &frame)
{
    YDEBUG(streamId, 5) << "Sending command:" << frame.mid(TNVPrivate::HeaderSize) << yflush;
    // Every outcome other than Written throws, so returning from this function means the whole
    // frame left; the first HeaderSize bytes of frame are overwritten with the length.
    switch (TNVPrivate::writeFramed(pipe, frame)) {
    case TNVPrivate::WriteResult::Refused:
        // The size quoted is that of the body alone, the frame's size minus the four header bytes.
        throw pipeFailure("Failed to send message to %1. %2", pipe, TNVPrivate::lengthRefusal(frame.size() - TNVPrivate::HeaderSize));
    case TNVPrivate::WriteResult::HeaderFailed:
        throw pipeFailure("Failed to send message header to %1. %2", pipe, pipe.getLastErrorString());
    case TNVPrivate::WriteResult::BodyFailed:
        throw pipeFailure("Failed to send message body to %1. %2", pipe, pipe.getLastErrorString());
    case TNVPrivate::WriteResult::Written:
        break;
    }
    YDEBUG(streamId, 5) << "Command sent successfully" << yflush;
}

void readBody(YDebug::StreamId streamId, YNamedPipe &pipe, QByteArray &body)
{
    YDEBUG(streamId, 5) << "Reading data..." << yflush;
    // A failed header read and a failed body read throw the same text, differing only in the
    // reason given.
    QByteArray header;
    if (!pipe.readMsg(header, TNVPrivate::HeaderSize, TNVPrivate::FrameTimeoutMs))
        throw pipeFailure("Failed to read message from %1. %2", pipe, pipe.getLastErrorString());
    YDEBUG(streamId, 5) << "Read reply header" << yflush;
    YDEBUG(streamId, 5) << "Waiting for reply body..." << yflush;
    QString error;
    // readFrameBody empties body while keeping its memory, so a buffer passed in again is reused
    // rather than reallocated.
    if (!TNVPrivate::readFrameBody(pipe, header, body, error))
        throw pipeFailure("Failed to read message from %1. %2", pipe, error);
    YDEBUG(streamId, 5) << "Received reply body" << yflush;
    YDEBUG(streamId, 5) << pipe.getPipePath() << "replied with:" << body << yflush;
}

// The directives messages' text, in one buffer per thread kept from call to
// call: with a thousand names they are about 100 KB each way, and a block of
// that size taken and given back on every call makes the allocator merge the
// thousands of small blocks the previous reply's map gave back, which then
// cost several times more to hand out again. Only up to a size, so that one
// huge reply is not kept for good.
constexpr qsizetype KeptBufferBytes = 1024 * 1024;
// One per thread, so it needs no lock; while a call holds it the slot is empty, and a call that
// throws before giving it back just leaves the next call to allocate anew.
thread_local QByteArray t_messageBuffer;

QByteArray takeMessageBuffer()
{
    return std::exchange(t_messageBuffer, QByteArray());
}

// Dropped when its capacity is over 1 MiB (1048576 bytes): a buffer grown to 3 MB for one reply is
// freed, not kept.
void keepMessageBuffer(QByteArray &&buffer)
{
    if (buffer.capacity() <= KeptBufferBytes)
        t_messageBuffer = std::move(buffer);
}

// A reply parsed; one over the JSON value budget is refused like a broken frame.
YJSONRoot parseReply(const YNamedPipe &pipe, const QByteArray &body)
{
    // Only a body over the value budget throws here; any other invalid JSON comes back with isOk()
    // false for the caller to judge.
    YJSONRoot reply(body);
    const QString refused = TNVPrivate::refusal(reply);
    if (!refused.isEmpty())
        throw pipeFailure("Failed to read message from %1. %2", pipe, refused);
    return reply;
}

} // namespace

// client is owned and is null until a connect succeeds; connectError comes from the last connect
// and replyError from the last getDirectivesValue.
struct TNVIpcProtocol::Private
{
    YDebug::StreamId streamId;
    std::unique_ptr<YNamedPipeClient> client;
    QString connectError;
    QString replyError;
};

TNVIpcProtocol::TNVIpcProtocol(YDebug::StreamId streamId)
    : d(std::make_unique<Private>())
{
    d->streamId = streamId;
}

TNVIpcProtocol::~TNVIpcProtocol()
{
    disconnect();
}

// Drops any current client first, so a failed connect leaves no client rather than the previous
// one, and the convenience overloads then throw.
bool TNVIpcProtocol::connect(const QString &pipeName)
{
    disconnect();
    auto client = std::make_unique<YNamedPipeClient>(pipeName.toLocal8Bit(), QByteArray());
    if (!client->connect(ConnectTimeoutSeconds)) {
        d->connectError = client->getLastErrorString();
        return false;
    }
    d->connectError.clear();
    d->client = std::move(client);
    return true;
}

QString TNVIpcProtocol::getConnectErrorString() const
{
    return d->connectError;
}

QString TNVIpcProtocol::getReplyErrorString() const
{
    return d->replyError;
}

// Calling it again with no client does nothing.
void TNVIpcProtocol::disconnect()
{
    if (d->client)
        d->client->disconnect();
    d->client.reset();
}

bool TNVIpcProtocol::doSendData(YNamedPipe *pipe, const YJSONElement &message)
{
    requirePipe(pipe, "TNVIpcProtocol::doSendData");
    // Leaves header room before the body so writeFramed fills in the length in place; this method
    // returns true or throws, never false.
    QByteArray frame(TNVPrivate::HeaderSize, Qt::Uninitialized);
    frame += TNVPrivate::frameBody(message);
    sendFrame(d->streamId, *pipe, frame);
    return true;
}

QByteArray TNVIpcProtocol::doReadData(YNamedPipe *pipe)
{
    requirePipe(pipe, "TNVIpcProtocol::doReadData");
    QByteArray body;
    readBody(d->streamId, *pipe, body);
    return body;
}

bool TNVIpcProtocol::sendCommand(YNamedPipeClient *client, tnv::CommandType type)
{
    requirePipe(client, "TNVIpcProtocol::sendCommand");
    YJSONRoot root(YJSONElement::TYPE_OBJECT);
    YJSONElement command = root.toElement();
    command.append(YJSONElement(QStringLiteral("type"), QVariant(qint32(type)), YJSONElement::TYPE_INTEGER));
    return doSendData(client, command);
}

TNVDaemonStatus TNVIpcProtocol::readResponse(YNamedPipe *pipe)
{
    requirePipe(pipe, "TNVIpcProtocol::readResponse");
    // Members are looked up by name, so this side does not depend on their order in the reply.
    const YJSONRoot root = parseReply(*pipe, doReadData(pipe));
    const YJSONElement reply = root.toElement();
    TNVDaemonStatus status;
    status.customStatusString = reply.namedObject(TNVPrivate::statusReplyTextMember()).toString();
    // Any integer is carried into StatusCode as it is; tnv::getStatusCodeAsString names values
    // outside its table STATUS_UNKNOWN.
    status.statusCode = tnv::StatusCode(reply.namedObject(QStringLiteral("statusCode")).toInt());
    status.customStatusCode = reply.namedObject(QStringLiteral("customStatusCode")).toInt();
    return status;
}

bool TNVIpcProtocol::sendResponse(YNamedPipe *pipe, const TNVDaemonStatus &status)
{
    requirePipe(pipe, "TNVIpcProtocol::sendResponse");
    YJSONRoot root(YJSONElement::TYPE_OBJECT);
    YJSONElement reply = root.toElement();
    TNVPrivate::appendStatusMembers(reply, status, TNVPrivate::statusReplyTextMember());
    return doSendData(pipe, reply);
}

std::map<QString, QString> TNVIpcProtocol::getDirectivesValue(YNamedPipeClient *client,
                                                              const std::list<QString> &names)
{
    requirePipe(client, "TNVIpcProtocol::getDirectivesValue");
    // Cleared first, so afterwards it describes only this call.
    d->replyError.clear();
    // The request is written into this thread's kept buffer, if there is one.
    QByteArray buffer = TNVPrivate::directivesRequest(names, takeMessageBuffer());
    sendFrame(d->streamId, *client, buffer);

    // The request has gone by now, so the same buffer takes the reply and its memory serves both
    // directions.
    readBody(d->streamId, *client, buffer);
    const QByteArray &body = buffer;
    std::map<QString, QString> values;
    // The buffer is kept only on this path; on the fallback below it is freed when the function
    // returns.
    if (TNVPrivate::readDirectivesReply(body, values)) {
        keepMessageBuffer(std::move(buffer));
        return values;
    }
    // Any other reply is read as a document, by the same rules as every message.
    const YJSONRoot reply = parseReply(*client, body);
    if (!reply.isOk()) {
        // Still no directives, as callers expect of any reply they cannot
        // use; but a component that answers garbage is not the same as one
        // that holds none of the names.
        d->replyError = QStringLiteral("Directives reply from %1 is not valid JSON: %2")
                           .arg(QString::fromLocal8Bit(client->getPipePath()), reply.errorString());
        YDEBUG(d->streamId, 3) << d->replyError << yflush;
        // Empty map, with replyError set to tell this case apart from a component that holds none
        // of the names.
        return values;
    }
    const YJSONElement items = reply.toElement();
    // Only an array holds directives; anything else is a reply without items.
    if (items.getType() != YJSONElement::TYPE_ARRAY)
        return values;
    for (int i = 0; i < items.arraySize(); ++i) {
        const YJSONElement item = items.arrayItem(i);
        // Items are read in array order, so a name that appears twice keeps its later value; the
        // end hint does not change the result when names are out of order.
        values.insert_or_assign(values.end(), item.namedObject(QStringLiteral("name")).toString(),
                                item.namedObject(QStringLiteral("value")).toString());
    }
    return values;
}

QStringList TNVIpcProtocol::getRequestedDirectives(const YJSONRoot &request)
{
    const YJSONElement message = request.toElement();
    QStringList names;
    // A message of any other type, or one whose directives member is not an array, yields an empty
    // list.
    if (message.namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
        return names;
    const YJSONElement list = message.namedObject(QStringLiteral("directives"));
    if (list.getType() != YJSONElement::TYPE_ARRAY)
        return names;
    names.reserve(list.arraySize());
    for (int i = 0; i < list.arraySize(); ++i)
        names.append(list.arrayItem(i).toString());
    return names;
}

void TNVIpcProtocol::sendDirectivesValue(YNamedPipe *pipe, const std::map<QString, QString> &directives)
{
    requirePipe(pipe, "TNVIpcProtocol::sendDirectivesValue");
    // Logged as UTF-8 text starting past the header room.
    QByteArray frame = TNVPrivate::directivesReply(directives, takeMessageBuffer());
    YDEBUG(d->streamId, 5) << "Sending directives:" << QString::fromUtf8(frame.mid(TNVPrivate::HeaderSize)) << yflush;
    sendFrame(d->streamId, *pipe, frame);
    // Reached only after a complete send, since sendFrame throws on every failure.
    keepMessageBuffer(std::move(frame));
}

QString TNVIpcProtocol::getDirectiveValue(YNamedPipeClient *client, const QString &name)
{
    requirePipe(client, "TNVIpcProtocol::getDirectiveValue");
    // Sends a one-name request; an absent name, a reply without items and a reply that is not JSON
    // all give a null QString, and getReplyErrorString() tells the last case apart.
    const std::map<QString, QString> values = getDirectivesValue(client, {name});
    const auto found = values.find(name);
    return found == values.end() ? QString() : found->second;
}

// These overloads use the connected client; before a connect succeeds it is null and requirePipe
// throws.
bool TNVIpcProtocol::sendCommand(tnv::CommandType type)
{
    return sendCommand(d->client.get(), type);
}

TNVDaemonStatus TNVIpcProtocol::readResponse()
{
    return readResponse(d->client.get());
}

bool TNVIpcProtocol::sendResponse(const TNVDaemonStatus &status)
{
    return sendResponse(d->client.get(), status);
}

void TNVIpcProtocol::sendDirectivesValue(const std::map<QString, QString> &directives)
{
    sendDirectivesValue(d->client.get(), directives);
}

QString TNVIpcProtocol::getDirectiveValue(const QString &name)
{
    return getDirectiveValue(d->client.get(), name);
}

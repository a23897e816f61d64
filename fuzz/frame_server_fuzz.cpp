// SPDX-License-Identifier: MIT
// Whatever a peer sends to a served component, the server thread answers
// exactly the requests it should, in whole frames, and then closes the
// connection and serves the next one. The bytes travel over a real socket;
// the writing side is closed after them, so no read waits for its time-out.
//
// Expected answers, worked out from the input: every whole frame up to the
// first length above the bound or the first frame cut short; a body that is
// not JSON gets nothing and the connection stays; "type" 0 gets the status,
// "type" 3 the host's directives reply (an array); a YException while reading
// the message ends the connection.
#include "fuzz_pipe.h"

#include "TNVIpcProtocol.h"
#include "TNVIpcServer.h"
#include "YDebug.h"
#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "tnv.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

constexpr size_t MaxInput = 256 * 1024;
const QByteArray StatusReply = "{\"statusCode\":13,\"customStatusCode\":42,\"customStatusString\":\"fuzz\"}";

class FuzzComponent : public TNVIpcServer
{
public:
    explicit FuzzComponent(YDebug::StreamId stream)
        : TNVIpcServer(stream)
        , m_replies(stream)
    {
    }
    ~FuzzComponent() override { stopServer(); }

    TNVDaemonStatus getDaemonStatus() override
    {
        TNVDaemonStatus status;
        status.statusCode = tnv::STATUS_RELOADING;
        status.customStatusCode = 42;
        status.customStatusString = QStringLiteral("fuzz");
        return status;
    }

protected:
    // Answers a directives request with each name in upper case.
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
            return false;
        std::map<QString, QString> values;
        for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message))
            values[name] = name.toUpper();
        m_replies.sendDirectivesValue(connection, values);
        return true;
    }

private:
    TNVIpcProtocol m_replies;
};

enum class Answer { None, Status, Directives, Closes };

Answer expectedAnswer(const QByteArray &body)
{
    try {
        const YJSONRoot message(body);
        if (!message.isOk())
            return Answer::None;
        switch (message.toElement().namedObject(QStringLiteral("type")).toInt()) {
        case tnv::COMMAND_STATUS:
            return Answer::Status;
        case tnv::COMMAND_GET_DIRECTIVES:
            return Answer::Directives;
        default:
            return Answer::None;
        }
    } catch (const YException &) {
        return Answer::Closes;
    }
}

[[noreturn]] void mismatch(const char *what, qsizetype reply)
{
    std::fprintf(stderr, "reply %lld: %s\n", static_cast<long long>(reply), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MaxInput)
        return -1;
    static const QByteArray path = fuzzSocketPath("component.sock");
    // Messages are built and formatted (see messageLevelFor), then dropped.
    static const YDebug::StreamId stream = [] {
        YDebug::setSink([](YDebug::StreamId, int, const QString &) {});
        return YDebug::create(QStringLiteral("fuzz"), YDebug::MaxLevel);
    }();
    static FuzzComponent component(stream);
    static const bool started = (component.startServer(path), true);
    (void)started;

    YDebug::setDebugLevel(stream, messageLevelFor(size));
    const RawSocket daemon = RawSocket::connectTo(path);
    daemon.sendAll(data, size);
    const QList<QByteArray> replies = splitFrames(daemon.receiveAll());

    qsizetype next = 0;
    for (const QByteArray &body : expectedBodies(data, size)) {
        const Answer answer = expectedAnswer(body);
        if (answer == Answer::Closes)
            break;
        if (answer == Answer::None)
            continue;
        if (next >= replies.size())
            mismatch("missing", next);
        const QByteArray &reply = replies[next++];
        if (answer == Answer::Status && reply != StatusReply)
            mismatch("not the status reply", next - 1);
        if (answer == Answer::Directives && YJSONRoot(reply).toElement().getType() != YJSONElement::TYPE_ARRAY)
            mismatch("not a directives reply", next - 1);
    }
    if (next != replies.size())
        mismatch("unexpected", next);
    return 0;
}

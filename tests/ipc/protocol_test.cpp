// SPDX-License-Identifier: MIT
// TNVIpcProtocol against a real pipe: the frame on the wire, every message's
// JSON, and the client's failures.

#include "ipc_test_support.h"
#include "log_capture.h"

#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

YJSONElement commandWithText(const QString &text)
{
    YJSONElement object = YJSONRoot(YJSONElement::TYPE_OBJECT).toElement();
    object.append(QStringLiteral("type"), 0);
    object.append(QStringLiteral("text"), text);
    return object;
}

QString what(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const YException &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

// The test expects the wire to carry four header bytes equal to lengthHeader of the body's byte
// count, then exactly the body, then nothing. The three cases cover ASCII text, multi-byte text
// and a body large enough to use the upper header bytes.
TEST(FrameTest, BodyOfNBytesTravelsAsLittleEndianLengthAndNothingElse)
{
    struct Case
    {
        const char *label;
        QString text;
    };
    const Case cases[] = {
        {"ASCII", QStringLiteral("heartbeat")},
        // The length counts bytes of the 8-bit rendering, not characters.
        {"non-ASCII", QString::fromUtf8("Grüße aus Köln, 5 € – 😀")},
        // Long enough that every header byte but the last is in use.
        {"70000 bytes", QString(70000, QLatin1Char('x'))},
    };
    // Each case gets fresh pipes and a fresh protocol, so a stray byte left by one case cannot be
    // read as part of the next case's frame.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PipePair pipes;
        FramingProtocol protocol;
        const YJSONElement message = commandWithText(c.text);
        // The body is the local 8-bit rendering. The ASSERT_GE checks that it has at least as many
        // bytes as the formatted text has characters, which is what makes the non-ASCII case
        // differ from a character count.
        const QByteArray body = message.format().toLocal8Bit();
        ASSERT_GE(body.size(), message.format().size());

        std::optional<QByteArray> wire;
        // The reader runs on its own thread, so doSendData is not stuck when the pipe fills, as it
        // may with the 70000-byte body. It asks for exactly header plus body, with a 5000 limit.
        std::thread reader([&] {
            QByteArray bytes;
            if (pipes.peer->readMsg(bytes, body.size() + 4, 5000))
                wire = bytes;
        });
        EXPECT_TRUE(protocol.doSendData(&pipes.client, message));
        reader.join();

        // wire is only set when readMsg succeeded, so this ASSERT stops the case before the
        // dereferences below.
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->left(4), lengthHeader(quint32(body.size())));
        EXPECT_EQ(wire->mid(4), body);
        // This confirms that the send wrote nothing past the frame, such as a trailing terminator
        // or a second header.
        EXPECT_TRUE(staysQuiet(*pipes.peer));
    }
}

// Three frames written in one go must come back as three bodies, in order, with the empty frame
// giving an empty array. A body of exactly MaxBodyLength must then be accepted whole.
TEST(FrameTest, ReadDataReturnsOneBodyPerFrameUpToTheBound)
{
    PipePair pipes;
    FramingProtocol protocol;
    ASSERT_TRUE(writeRaw(*pipes.peer, frame("{\"a\":1}") + frame("") + frame("[2]")));
    EXPECT_EQ(protocol.doReadData(&pipes.client), QByteArray("{\"a\":1}"));
    EXPECT_EQ(protocol.doReadData(&pipes.client), QByteArray());
    EXPECT_EQ(protocol.doReadData(&pipes.client), QByteArray("[2]"));

    const QByteArray largest(int(TNVIpcProtocol::MaxBodyLength), 'y');
    bool written = false;
    // The writer runs on a separate thread because a body of MaxBodyLength may be larger than the
    // pipe can buffer. In that case the write only finishes while doReadData drains it.
    std::thread writer([&] { written = writeRaw(*pipes.peer, frame(largest)); });
    const QByteArray received = protocol.doReadData(&pipes.client);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), largest.size());
}

// The two lengths are the smallest refused value and the largest that a 32-bit header can carry.
TEST(FrameTest, LengthAboveTheBoundIsRefusedBeforeTheBodyIsRead)
{
    for (const quint32 length : {TNVIpcProtocol::MaxBodyLength + 1, quint32(0xffffffffu)}) {
        SCOPED_TRACE(length);
        PipePair pipes;
        FramingProtocol protocol;
        // Only the header: reading a body of that length would wait, then fail otherwise.
        ASSERT_TRUE(writeRaw(*pipes.peer, lengthHeader(length)));
        // The expected message names the pipe path, the refused length and the limit. Because only
        // the header was written, a match shows that the refusal was decided from the header
        // alone.
        EXPECT_EQ(what([&] { protocol.doReadData(&pipes.client); }),
                  QStringLiteral("Failed to read message from %1. Message length %2 refused: the limit is %3 bytes")
                      .arg(QString::fromLocal8Bit(pipes.scratch.path()))
                      .arg(length)
                      .arg(TNVIpcProtocol::MaxBodyLength));
    }
}

// The peer would refuse a body over the bound after reading its header:
// such a body is refused here, before a single byte leaves.
TEST(FrameTest, BodyOverTheBoundIsRefusedBeforeAnythingIsSent)
{
    PipePair pipes;
    FramingProtocol protocol;
    // overhead is the formatted size of the command with empty text. Each added 'x' adds exactly
    // one byte and needs no escape, so n characters give a body of overhead + n bytes. atBound is
    // therefore exactly MaxBodyLength and overBound one byte more.
    const qsizetype overhead = commandWithText(QString()).format().size();
    const YJSONElement atBound = commandWithText(QString(qsizetype(TNVIpcProtocol::MaxBodyLength) - overhead, 'x'));
    const YJSONElement overBound = commandWithText(QString(qsizetype(TNVIpcProtocol::MaxBodyLength) - overhead + 1, 'x'));

    // The reported length is MaxBodyLength + 1, the exact size of overBound. staysQuiet then
    // checks that none of it reached the peer.
    EXPECT_EQ(what([&] { protocol.doSendData(&pipes.client, overBound); }),
              QStringLiteral("Failed to send message to %1. Message length %2 refused: the limit is %3 bytes")
                  .arg(QString::fromLocal8Bit(pipes.scratch.path()))
                  .arg(TNVIpcProtocol::MaxBodyLength + 1)
                  .arg(TNVIpcProtocol::MaxBodyLength));
    EXPECT_TRUE(staysQuiet(*pipes.peer));

    std::optional<QByteArray> received;
    // A reader drains the at-bound frame concurrently, so the send of a maximum-size body cannot
    // block on a full pipe.
    std::thread reader([&] { received = readRawFrame(*pipes.peer); });
    EXPECT_TRUE(protocol.doSendData(&pipes.client, atBound));
    reader.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), qsizetype(TNVIpcProtocol::MaxBodyLength));
}

// Nothing is ever written by the peer here, so both the status read and the directive request must
// fail with the read prefix. The status failure must also carry a reason after that prefix.
TEST(FrameTest, NoReplyWithinThreeSecondsFailsTheRead)
{
    PipePair pipes;
    TNVIpcProtocol protocol(testStream());
    const QString prefix =
        QStringLiteral("Failed to read message from %1. ").arg(QString::fromLocal8Bit(pipes.scratch.path()));
    const QString statusFailure = what([&] { protocol.readResponse(&pipes.client); });
    EXPECT_TRUE(statusFailure.startsWith(prefix)) << statusFailure.toStdString();
    // A message that is only the prefix would mean the pipe's own error text was dropped.
    EXPECT_GT(statusFailure.size(), prefix.size()) << "the pipe's reason is missing";
    const QString directivesFailure = what([&] { protocol.getDirectiveValue(&pipes.client, QStringLiteral("x")); });
    EXPECT_TRUE(directivesFailure.startsWith(prefix)) << directivesFailure.toStdString();

    // The connection stays: a late reply is still read.
    ASSERT_TRUE(writeRaw(*pipes.peer, frame("{\"statusCode\":6}")));
    EXPECT_EQ(protocol.readResponse(&pipes.client).statusCode, tnv::DAEMON_OFFLINE);
}

// Every operation must throw its own qualified name plus the not-connected text. This holds
// whether it is given an explicit null pipe or uses its own, never-made connection. None of the
// calls may log anything.
TEST(ClientTest, NullPipeThrowsItsOperationsNameBeforeAnythingIsLogged)
{
    LogCapture log;
    // Without a connect call, the overloads that take no pipe fall back to a connection that does
    // not exist, and so hit the same check as an explicit nullptr.
    FramingProtocol protocol;   // never connected
    const std::map<QString, QString> directives{{QStringLiteral("a"), QStringLiteral("1")}};
    struct Case
    {
        const char *operation;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"TNVIpcProtocol::doSendData", [&] { protocol.doSendData(nullptr, commandWithText(QString())); }},
        {"TNVIpcProtocol::doReadData", [&] { protocol.doReadData(nullptr); }},
        {"TNVIpcProtocol::sendCommand", [&] { protocol.sendCommand(nullptr, tnv::COMMAND_STATUS); }},
        {"TNVIpcProtocol::sendCommand", [&] { protocol.sendCommand(tnv::COMMAND_STATUS); }},
        {"TNVIpcProtocol::readResponse", [&] { protocol.readResponse(nullptr); }},
        {"TNVIpcProtocol::readResponse", [&] { protocol.readResponse(); }},
        {"TNVIpcProtocol::sendResponse", [&] { protocol.sendResponse(nullptr, TNVDaemonStatus()); }},
        {"TNVIpcProtocol::sendResponse", [&] { protocol.sendResponse(TNVDaemonStatus()); }},
        {"TNVIpcProtocol::getDirectivesValue", [&] { protocol.getDirectivesValue(nullptr, {QStringLiteral("a")}); }},
        {"TNVIpcProtocol::sendDirectivesValue", [&] { protocol.sendDirectivesValue(nullptr, directives); }},
        {"TNVIpcProtocol::sendDirectivesValue", [&] { protocol.sendDirectivesValue(directives); }},
        {"TNVIpcProtocol::getDirectiveValue", [&] { protocol.getDirectiveValue(nullptr, QStringLiteral("a")); }},
        {"TNVIpcProtocol::getDirectiveValue", [&] { protocol.getDirectiveValue(QStringLiteral("a")); }},
    };
    for (const Case &c : cases) {
        // The same sentence is expected for all thirteen calls, and only the operation name
        // changes. Two calls with the same name therefore prove both overloads share the check.
        EXPECT_EQ(what(c.call), QStringLiteral("%1: client not connected. NULL connection").arg(QLatin1String(c.operation)));
    }
    // The log is checked once, after all cases, so a log line from any single call fails the test.
    EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
}

// Nothing listening is no reason to wait: connect fails at once, well before
// the 5 seconds it allows a component whose queue is full, and says why.
TEST(ClientTest, ConnectToAPipeNobodyServesFailsAtOnceWithAReasonAndLeavesNoConnection)
{
    struct Case
    {
        const char *label;
        std::function<void(const QByteArray &path)> prepare;
        int error;
    };
    // ENOENT is expected when no file exists at the path. ECONNREFUSED is expected when a socket
    // file exists but no one listens on it.
    const Case cases[] = {
        {"no socket file", [](const QByteArray &) {}, ENOENT},
        {"a socket file left behind",
         [](const QByteArray &path) {
             // Bound, never listened on, closed: the file stays with nobody behind it.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // The address is zero-initialised, so the memcpy below, which copies the path without
             // its NUL, still leaves sun_path terminated. The path must be shorter than sun_path
             // for this to hold.
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             // An ASSERT inside this void lambda only returns from the lambda, and the case then
             // goes on with the file missing.
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
             ::close(fd);
         },
         ECONNREFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        ScratchPipe scratch;
        c.prepare(scratch.path());
        TNVIpcProtocol protocol(testStream());
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(protocol.connect(QString::fromLocal8Bit(scratch.path())));
        // Under 2500 ms shows that connect did not sit out its full wait when the refusal was
        // immediate.
        EXPECT_LT(timer.elapsed(), 2500);
        // The error string is "connect to <path>: " followed by the system's text for the expected
        // errno.
        EXPECT_EQ(protocol.getConnectErrorString(),
                  QStringLiteral("connect to %1: %2")
                      .arg(QString::fromLocal8Bit(scratch.path()), QString::fromLocal8Bit(std::strerror(c.error))));
        EXPECT_TRUE(log.texts().isEmpty());
        // A failed connect leaves no connection, so the overload without a pipe throws the
        // not-connected message, not a pipe error.
        EXPECT_EQ(what([&] { protocol.sendCommand(tnv::COMMAND_STATUS); }),
                  QStringLiteral("TNVIpcProtocol::sendCommand: client not connected. NULL connection"));
        // Disconnecting twice with no connection must be harmless; the test only requires that
        // neither call throws.
        protocol.disconnect();
        protocol.disconnect();

        // The reason is that of the last attempt: gone once one succeeds.
        YNamedPipeConnectionsServer server(scratch.path());
        // Once a server listens at the same path, a successful connect must clear the error string
        // kept from the failed attempt.
        EXPECT_TRUE(protocol.connect(QString::fromLocal8Bit(scratch.path())));
        EXPECT_EQ(protocol.getConnectErrorString(), QString());
    }
}

// A second connect must drop the first connection, which the server observes as its peer closing.
// Traffic then flows only on the second connection.
TEST(ClientTest, ConnectReplacesTheConnectionAndDisconnectEndsIt)
{
    ScratchPipe scratch;
    YNamedPipeConnectionsServer server(scratch.path());
    TNVIpcProtocol protocol(testStream());

    ASSERT_TRUE(protocol.connect(QString::fromLocal8Bit(scratch.path())));
    const auto first = server.waitForNewConnection(5000);
    ASSERT_TRUE(first);
    ASSERT_TRUE(protocol.connect(QString::fromLocal8Bit(scratch.path())));
    // The first server-side connection closing is the evidence that connect replaced it rather
    // than keeping both.
    EXPECT_TRUE(peerCloses(*first));
    const auto second = server.waitForNewConnection(5000);
    ASSERT_TRUE(second);

    EXPECT_TRUE(protocol.sendCommand(tnv::COMMAND_STATUS));
    // A status command goes on the wire as exactly {"type":0}, with no other members.
    EXPECT_EQ(readRawFrame(*second), QByteArray("{\"type\":0}"));
    // The reply carries both custom members, but only statusCode is checked. The test expects 13
    // to read as STATUS_RELOADING.
    ASSERT_TRUE(writeRaw(*second, frame("{\"statusCode\":13,\"customStatusCode\":2,\"customStatusString\":\"r\"}")));
    const TNVDaemonStatus status = protocol.readResponse();
    EXPECT_EQ(status.statusCode, tnv::STATUS_RELOADING);

    // Disconnect closes the connection so the server side sees its peer close. The second
    // disconnect must then be a no-op.
    protocol.disconnect();
    EXPECT_TRUE(peerCloses(*second));
    protocol.disconnect();
}

// Each message's exact bytes are compared. Status replies must list statusCode, customStatusCode
// and customStatusString in that order. Quotes are escaped, while non-ASCII text such as ö stays
// raw UTF-8.
TEST(MessageTest, EachMessageHasItsJsonOnTheWire)
{
    TNVDaemonStatus status;
    status.statusCode = tnv::STATUS_SHUTTING_DOWN;
    status.customStatusCode = -3;
    status.customStatusString = QString::fromUtf8("bis gleich, \"Köln\"");
    struct Case
    {
        const char *label;
        std::function<void(TNVIpcProtocol &, YNamedPipeClient &)> send;
        QByteArray wire;
    };
    const Case cases[] = {
        {"status request", [](TNVIpcProtocol &p, YNamedPipeClient &c) { EXPECT_TRUE(p.sendCommand(&c, tnv::COMMAND_STATUS)); },
         "{\"type\":0}"},
        {"other command", [](TNVIpcProtocol &p, YNamedPipeClient &c) { p.sendCommand(&c, tnv::CommandType(42)); },
         "{\"type\":42}"},
        {"status reply", [&](TNVIpcProtocol &p, YNamedPipeClient &c) { EXPECT_TRUE(p.sendResponse(&c, status)); },
         "{\"statusCode\":7,\"customStatusCode\":-3,\"customStatusString\":\"bis gleich, \\\"K\xc3\xb6ln\\\"\"}"},
        {"default status reply", [](TNVIpcProtocol &p, YNamedPipeClient &c) { p.sendResponse(&c, TNVDaemonStatus()); },
         "{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}"},
        {"directives reply in ascending name order",
         [](TNVIpcProtocol &p, YNamedPipeClient &c) {
             // std::map orders QString keys by QString's operator<, which compares UTF-16 code
             // units. 'B' (0x42) therefore precedes 'a' (0x61), and the array comes out as Beta,
             // alpha, zeta regardless of insertion order.
             std::map<QString, QString> directives;
             directives[QStringLiteral("zeta")] = QStringLiteral("1");
             directives[QStringLiteral("alpha")] = QStringLiteral("2");
             directives[QStringLiteral("Beta")] = QStringLiteral("3");
             p.sendDirectivesValue(&c, directives);
         },
         "[{\"name\":\"Beta\",\"value\":\"3\"},{\"name\":\"alpha\",\"value\":\"2\"},{\"name\":\"zeta\",\"value\":\"1\"}]"},
        {"directives reply with text that needs escapes",
         [](TNVIpcProtocol &p, YNamedPipeClient &c) {
             p.sendDirectivesValue(&c, {{QString::fromUtf8("\"K\xc3\xb6ln\"\t"), QString(QChar(0xDC00)) + QStringLiteral("\\")}});
         },
         "[{\"name\":\"\\\"K\xc3\xb6ln\\\"\\t\",\"value\":\"\\udc00\\\\\"}]"},
        {"empty directives reply", [](TNVIpcProtocol &p, YNamedPipeClient &c) { p.sendDirectivesValue(&c, {}); }, "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh pipes per case mean each readRawFrame sees only that case's single frame.
        PipePair pipes;
        TNVIpcProtocol protocol(testStream());
        c.send(protocol, pipes.client);
        EXPECT_EQ(readRawFrame(*pipes.peer), c.wire);
    }
}

// Members are found by name whatever their order. A missing member takes its default, and an
// unknown code such as 99 is kept as that number. A body that is not JSON yields an all-default
// status rather than an exception.
TEST(MessageTest, StatusReplyIsReadByMemberNameWithDefaultsForTheRest)
{
    struct Case
    {
        QByteArray reply;
        tnv::StatusCode code;
        qint32 customCode;
        QString text;
    };
    const Case cases[] = {
        {"{\"customStatusString\":\"x\",\"customStatusCode\":9,\"statusCode\":2}", tnv::STATUS_DB_CONNECT_ERROR, 9,
         QStringLiteral("x")},
        {"{\"statusCode\":99}", tnv::StatusCode(99), 0, QString()},
        {"not json at all", tnv::STATUS_OK, 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.constData());
        PipePair pipes;
        TNVIpcProtocol protocol(testStream());
        ASSERT_TRUE(writeRaw(*pipes.peer, frame(c.reply)));
        const TNVDaemonStatus status = protocol.readResponse(&pipes.client);
        EXPECT_EQ(status.statusCode, c.code);
        EXPECT_EQ(status.customStatusCode, c.customCode);
        EXPECT_EQ(status.customStatusString, c.text);
    }
}

// For each list of names, the request must carry them in the caller's order, duplicates included.
// The reply becomes a map in which a repeated name keeps its later value, and a reply that is not
// an array or not JSON becomes an empty map.
TEST(DirectivesTest, RequestListsTheNamesInOrderAndTheReplyBecomesAMap)
{
    using Map = std::map<QString, QString>;
    struct Case
    {
        const char *label;
        std::list<QString> names;
        QByteArray reply;
        QByteArray request;
        Map expected;
    };
    const Case cases[] = {
        {"two names", {QStringLiteral("b"), QStringLiteral("a")},
         "[{\"name\":\"a\",\"value\":\"1\"},{\"name\":\"b\",\"value\":\"2\"}]",
         "{\"type\":3,\"directives\":[\"b\",\"a\"]}",
         Map{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}}},
        {"no names", {}, "[]", "{\"type\":3,\"directives\":[]}", Map{}},
        {"a name twice keeps the later value", {QStringLiteral("a")},
         "[{\"name\":\"a\",\"value\":\"old\"},{\"name\":\"a\",\"value\":\"new\"}]",
         "{\"type\":3,\"directives\":[\"a\"]}", Map{{QStringLiteral("a"), QStringLiteral("new")}}},
        {"a reply that is no array", {QStringLiteral("a")}, "{\"name\":\"a\",\"value\":\"1\"}",
         "{\"type\":3,\"directives\":[\"a\"]}", Map{}},
        {"a reply that is no JSON", {QStringLiteral("a")}, "[{", "{\"type\":3,\"directives\":[\"a\"]}", Map{}},
        {"names that need escapes",
         {QStringLiteral("q\"b\\"), QString::fromUtf8("\xc3\xbc\n\xf0\x9f\x98\x80"), QString(QChar(0xD800))},
         "[]", "{\"type\":3,\"directives\":[\"q\\\"b\\\\\",\"\xc3\xbc\\n\xf0\x9f\x98\x80\",\"\\ud800\"]}", Map{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PipePair pipes;
        TNVIpcProtocol protocol(testStream());
        // The reply waits in the pipe before the request is written.
        ASSERT_TRUE(writeRaw(*pipes.peer, frame(c.reply)));
        EXPECT_EQ(protocol.getDirectivesValue(&pipes.client, c.names), c.expected);
        const std::optional<QByteArray> request = readRawFrame(*pipes.peer);
        EXPECT_EQ(request, c.request);
        // What the answering host reads back from it.
        EXPECT_EQ(TNVIpcProtocol::getRequestedDirectives(YJSONRoot(request.value_or(QByteArray()))),
                  QStringList(c.names.begin(), c.names.end()));
    }
}

TEST(DirectivesTest, AReplyMeansTheSameWhateverItsLayout)
{
    using Map = std::map<QString, QString>;
    const QString a = QStringLiteral("a");
    const QString one = QStringLiteral("1");
    struct Case
    {
        const char *reply;
        Map expected;
    };
    // The first case asks only for "a" but expects "b" too, so the map mirrors the reply, not the
    // request. With a duplicate "name" key the first one wins, a numeric value becomes its text, a
    // missing value becomes empty, and a non-object item adds an empty name with an empty value.
    // Any input that fails to parse as JSON gives an empty map.
    const Case cases[] = {
        {"[{\"name\":\"b\",\"value\":\"2\"},{\"name\":\"a\",\"value\":\"1\"}]", Map{{a, one}, {QStringLiteral("b"), QStringLiteral("2")}}},
        {"[{\"name\":\"\",\"value\":\"\"}]", Map{{QString(), QString()}}},
        {"[{\"name\":\"p\\u00e4th\\\"\",\"value\":\"\\ud83d\\ude00 caf\xc3\xa9\\n\"}]",
         Map{{QString::fromUtf8("p\xc3\xa4th\""), QString::fromUtf8("\xf0\x9f\x98\x80 caf\xc3\xa9\n")}}},
        // Valid, though not as a component writes it.
        {" [ {\"name\" : \"a\",\n\"value\":\"1\"} ] ", Map{{a, one}}},
        {"[{\"value\":\"1\",\"name\":\"a\"}]", Map{{a, one}}},
        {"[{\"name\":\"a\",\"value\":\"1\",\"name\":\"b\"}]", Map{{a, one}}},
        {"[{\"name\":\"a\",\"value\":8080}]", Map{{a, QStringLiteral("8080")}}},
        {"[{\"name\":\"a\"}]", Map{{a, QString()}}},
        {"[\"a\",{\"name\":\"a\",\"value\":\"1\"}]", Map{{QString(), QString()}, {a, one}}},
        // Not JSON, however close to a reply: no directives at all.
        {"[{\"name\":\"a\",\"value\":\"\xff\"}]", Map{}},
        {"[{\"name\":\"a\",\"value\":\"\x01\"}]", Map{}},
        {"[{\"name\":\"a\",\"value\":\"\\x\"}]", Map{}},
        {"[{\"name\":\"a\",\"value\":\"1\"}]x", Map{}},
        {"[]x", Map{}},
        {"[{\"name\":\"a\",\"value\":\"1\"},]", Map{}},
        {"[{\"name\":\"a\",\"value\":\"1\"}", Map{}},
        {"[{\"name\":\"a\",\"value\":\"1", Map{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        PipePair pipes;
        TNVIpcProtocol protocol(testStream());
        ASSERT_TRUE(writeRaw(*pipes.peer, frame(c.reply)));
        // Only "a" is requested in every case, so any other name in an expected map can only have
        // come from the reply.
        EXPECT_EQ(protocol.getDirectivesValue(&pipes.client, {a}), c.expected);
    }
}

// Callers still get no directives from a reply that is not JSON, but can tell
// it from a component that holds none of the names: the reason is kept and
// logged, whichever of the two requests met it, until the next reply.
TEST(DirectivesTest, AReplyThatIsNotJsonReadsAsNoDirectivesAndSaysWhy)
{
    // Each malformed reply is tried through both request kinds. Each must read as no directives,
    // keep a reason naming the path and the parser's own error, log that reason once, and drop it
    // when a valid reply follows.
    const QString a = QStringLiteral("a");
    using Ask = std::function<bool(TNVIpcProtocol &, YNamedPipeClient &)>;
    const struct
    {
        const char *what;
        Ask ask;   // true when it read no directives
    } requests[] = {
        {"list", [&](TNVIpcProtocol &p, YNamedPipeClient &c) { return p.getDirectivesValue(&c, {a}).empty(); }},
        {"one name", [&](TNVIpcProtocol &p, YNamedPipeClient &c) { return p.getDirectiveValue(&c, a).isEmpty(); }},
    };
    // The empty body is included, so a frame with no bytes at all counts as invalid JSON rather
    // than as an empty reply.
    const QByteArray replies[] = {
        "[{\"name\":\"a\",\"value\":\"\xff\"}]",
        "[{\"name\":\"a\",\"value\":\"\x01\"}]",
        "[{\"name\":\"a\",\"value\":\"1\"}]x",
        "[{\"name\":\"a\",\"value\":\"1\"}",
        "",
    };
    for (const auto &request : requests) {
        for (const QByteArray &reply : replies) {
            SCOPED_TRACE(std::string(request.what) + ": " + reply.toStdString());
            PipePair pipes;
            TNVIpcProtocol protocol(testStream());
            LogCapture log;
            ASSERT_TRUE(writeRaw(*pipes.peer, frame(reply)));
            EXPECT_TRUE(request.ask(protocol, pipes.client));
            // The expected reason reuses YJSONRoot's errorString for the very same bytes, so the
            // test does not depend on the parser's wording.
            const QString expected = QStringLiteral("Directives reply from %1 is not valid JSON: %2")
                                         .arg(QString::fromLocal8Bit(pipes.scratch.path()),
                                              YJSONRoot(reply).errorString());
            EXPECT_EQ(protocol.getReplyErrorString(), expected);
            // Exactly one line at level 3 from the test stream is allowed, so the reason is logged
            // once per bad reply and not once per parse step.
            const QStringList logged = log.lines(testStream(), 3);
            ASSERT_EQ(logged.size(), 1);
            EXPECT_TRUE(logged[0].endsWith(expected)) << logged[0].toStdString();

            // A following valid "[]" reply must clear the kept reason, so the error string
            // describes only the latest reply.
            ASSERT_TRUE(writeRaw(*pipes.peer, frame("[]")));
            EXPECT_TRUE(request.ask(protocol, pipes.client));
            EXPECT_EQ(protocol.getReplyErrorString(), QString());
        }
    }
}

// Names are returned only when type is 3 and "directives" is an array. The names come back in
// order with duplicates kept and each item converted to text, with null becoming an empty string.
// Any other type, shape or unparseable text gives an empty list.
TEST(DirectivesTest, RequestedNamesAreReadOnlyFromADirectivesRequest)
{
    struct Case
    {
        const char *message;
        QStringList names;
    };
    const Case cases[] = {
        {"{\"type\":3,\"directives\":[\"b\",\"a\",\"b\"]}", {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}},
        {"{\"directives\":[\"a\"],\"type\":3,\"extra\":1}", {QStringLiteral("a")}},
        // Items are read as text, as every member is.
        {"{\"type\":3,\"directives\":[7,\"x\",null]}", {QStringLiteral("7"), QStringLiteral("x"), QString()}},
        {"{\"type\":3,\"directives\":[]}", {}},
        {"{\"type\":3}", {}},
        {"{\"type\":3,\"directives\":\"a\"}", {}},
        {"{\"type\":3,\"directives\":{\"a\":\"b\"}}", {}},
        {"{\"type\":0,\"directives\":[\"a\"]}", {}},
        {"{\"directives\":[\"a\"]}", {}},
        {"{\"type\":12,\"directives\":[\"a\"]}", {}},
        {"[\"a\"]", {}},
        {"{\"type\":3,\"directives\":[\"a\"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(TNVIpcProtocol::getRequestedDirectives(YJSONRoot(QByteArray(c.message))), c.names);
    }
}

// Two replies are queued and each getDirectiveValue consumes exactly one. The first contains
// "port" and yields 8080; the second lacks it and yields an empty string rather than an error.
TEST(DirectivesTest, OneDirectiveIsItsValueOrEmptyWhenTheReplyLacksIt)
{
    PipePair pipes;
    TNVIpcProtocol protocol(testStream());
    ASSERT_TRUE(writeRaw(*pipes.peer, frame("[{\"name\":\"port\",\"value\":\"8080\"}]")
                                          + frame("[{\"name\":\"other\",\"value\":\"1\"}]")));
    EXPECT_EQ(protocol.getDirectiveValue(&pipes.client, QStringLiteral("port")), QStringLiteral("8080"));
    EXPECT_EQ(protocol.getDirectiveValue(&pipes.client, QStringLiteral("port")), QString());
    // Only the first request frame is read back; it lists the single asked-for name as a
    // one-element array.
    EXPECT_EQ(readRawFrame(*pipes.peer), QByteArray("{\"type\":3,\"directives\":[\"port\"]}"));
}

// SPDX-License-Identifier: MIT
// The installed protocol vectors (share/tnvlib/protocol-vectors.json), replayed
// against the library's own server the way a project in another language
// replays them against its component: from the file alone, with a JSON reader
// other than the library's.

#include "ipc_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <map>

namespace {

// The file is read from the source tree through TNV_SOURCE_DIR. An open failure is recorded but
// still returns an empty object, and the later ASSERT_FALSE on the case list then stops the test.
QJsonObject vectors()
{
    QFile file(QStringLiteral(TNV_SOURCE_DIR "/share/tnvlib/protocol-vectors.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.errorString().toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A request is either one hex string, or an array whose parts are hex strings or {repeat, times}
// objects, joined in order. For example, ["01", {"repeat":"ab","times":3}] gives the bytes 01 ab
// ab ab.
QByteArray requestBytes(const QJsonValue &request)
{
    if (request.isString())
        return QByteArray::fromHex(request.toString().toLatin1());
    QByteArray bytes;
    for (const QJsonValue part : request.toArray()) {
        bytes += part.isString() ? QByteArray::fromHex(part.toString().toLatin1())
                                 : QByteArray::fromHex(part[QStringLiteral("repeat")].toString().toLatin1())
                                       .repeated(part[QStringLiteral("times")].toInt());
    }
    return bytes;
}

bool isInteger(const QJsonValue &value)
{
    // A value counts as an integer only if it is a JSON number whose double equals its integer
    // conversion: 7 passes, 2.5 fails and a string fails.
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

// Only the member kinds are checked here, not their values: the two codes must be integers and the
// text a string.
void expectStatusReply(const QByteArray &body)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    EXPECT_TRUE(isInteger(reply.value(QStringLiteral("statusCode")))) << body.toStdString();
    EXPECT_TRUE(isInteger(reply.value(QStringLiteral("customStatusCode")))) << body.toStdString();
    EXPECT_TRUE(reply.value(QStringLiteral("customStatusString")).isString()) << body.toStdString();
}

void expectDirectivesReply(const QByteArray &body, const std::map<QString, QString> &held)
{
    const QJsonDocument reply = QJsonDocument::fromJson(body);
    ASSERT_TRUE(reply.isArray()) << body.toStdString();
    QStringList names;
    for (const QJsonValue item : reply.array()) {
        // keys() returns sorted names, so this requires exactly name and value in any order.
        // held.at throws std::out_of_range for a name the host never held.
        EXPECT_EQ(item.toObject().keys(), (QStringList{QStringLiteral("name"), QStringLiteral("value")}));
        const QString name = item[QStringLiteral("name")].toString();
        EXPECT_EQ(item[QStringLiteral("value")].toString(), held.at(name));
        names << name;
    }
    // Code units are compared explicitly, which fixes the ordering the reply must have without
    // relying on QString's own comparison.
    const auto utf16Less = [](const QString &a, const QString &b) {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    };
    // adjacent_find looks for the first pair that is not strictly increasing, so the check forbids
    // both a misordering and a repeated name.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), [&](const QString &a, const QString &b) {
                    return !utf16Less(a, b);
                }) == names.end())
        << body.toStdString();
}

} // namespace

TEST(ProtocolVectorsTest, TheLibrarysServerDoesWhatEveryVectorAsks)
{
    // A host holding names of every kind the vectors ask for; it answers
    // directives, as a host may, and no other type.
    const std::map<QString, QString> held = {
        {QStringLiteral("listen_port"), QStringLiteral("8080")},
        {QStringLiteral("document_root"), QStringLiteral("/srv/www")},
        {QStringLiteral("alpha"), QStringLiteral("a")},
        {QStringLiteral("Beta"), QStringLiteral("b")},
        {QStringLiteral("back\\slash"), QStringLiteral("\\")},
        {QString::fromUtf8("\xc3\x84rger"), QStringLiteral("umlaut")},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), QStringLiteral("outside the BMP")},
        {QString::fromUtf8("\xef\xbc\xa1"), QStringLiteral("full-width")},
    };
    // The host answers only COMMAND_GET_DIRECTIVES, and only with the asked-for names it holds.
    // Any other type gets no reply from it, which the "any" reply shape below relies on.
    TestComponent component([&held](YNamedPipe *connection, const YJSONRoot &message) {
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
            return;
        std::map<QString, QString> reply;
        for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message)) {
            if (held.count(name))
                reply[name] = held.at(name);
        }
        // A temporary protocol object sends the reply on the connection the server passed in.
        TNVIpcProtocol(testStream()).sendDirectivesValue(connection, reply);
    });
    ScratchPipe scratch;
    component.startServer(scratch.path());

    const QJsonObject file = vectors();
    const QJsonObject defaults = file.value(QStringLiteral("defaults")).toObject();
    const QJsonArray cases = file.value(QStringLiteral("cases")).toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue entry : cases) {
        SCOPED_TRACE(entry[QStringLiteral("id")].toString().toStdString());
        // A case's own setting overrides the file's defaults; undefined means the case left it
        // out.
        const auto setting = [&](const char *name) {
            const QJsonValue own = entry[QLatin1String(name)];
            return own.isUndefined() ? defaults.value(QLatin1String(name)) : own;
        };
        // Each case opens its own client connection, so state left by one case cannot affect the
        // next.
        YNamedPipeClient daemon(scratch.path());
        ASSERT_TRUE(daemon.connect(5));
        const QByteArray request = requestBytes(entry[QStringLiteral("request")]);
        QList<qsizetype> cuts;
        // For byte-by-byte writes, a cut is made after every byte but the last, so a request of n
        // bytes goes out as n separate writes.
        if (setting("write").toString() == QLatin1String("byte-by-byte")) {
            for (qsizetype cut = 1; cut < request.size(); ++cut)
                cuts << cut;
        }
        for (const QJsonValue cut : entry[QStringLiteral("splitAt")].toArray())
            cuts << cut.toInteger();
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            // Each piece runs from the previous cut up to this one, with the case's pause after
            // it, so the server must rebuild frames from fragments that arrive over time.
            ASSERT_TRUE(writeRaw(daemon, request.mid(from, cut - from)));
            QThread::msleep(ulong(setting("pauseMs").toInt()));
            from = cut;
        }
        ASSERT_TRUE(writeRaw(daemon, request.mid(from)));
        // For a "closed" case, the server must end the connection within withinMs, and no replies
        // are read.
        if (setting("then").toString() == QLatin1String("closed")) {
            EXPECT_TRUE(peerCloses(daemon, setting("withinMs").toInt()));
            continue;
        }
        for (const QJsonValue reply : entry[QStringLiteral("replies")].toArray()) {
            const QString shape = reply[QStringLiteral("shape")].toString();
            // This host answers no other type, so no frame is read for an "any" reply.
            if (shape == QLatin1String("any"))
                continue;   // this host answers no other type
            const std::optional<QByteArray> body = readRawFrame(daemon, setting("withinMs").toInt());
            ASSERT_TRUE(body.has_value()) << shape.toStdString();
            if (shape == QLatin1String("directives"))
                expectDirectivesReply(*body, held);
            else
                expectStatusReply(*body);
        }
        // After the expected replies, nothing more may arrive within quietMs, which rules out
        // extra or duplicated replies.
        EXPECT_TRUE(staysQuiet(daemon, setting("quietMs").toInt()));
    }
}

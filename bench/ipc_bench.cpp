// SPDX-License-Identifier: MIT
// Round trips on the pipe, each next to a raw Unix-socket ping-pong that moves
// the same bytes each way (4-byte header and body, blocking send and
// recv(MSG_WAITALL), no JSON), the two taking turns (turns.h):
//   heartbeat       sendCommand(COMMAND_STATUS) + readResponse against a
//                   TNVIpcServer thread, connected once;
//   directives_1000 getDirectivesValue of 1,000 names against a host that
//                   answers 1,000 values.
// Every round trip is timed on its own: the counters are p50 and p99 of
// single round trips.

#include "rawsocket.h"
#include "turns.h"

#include <TNVIpcProtocol.h>
#include <TNVIpcServer.h>
#include <YJSONElement.h>
#include <YJSONRoot.h>
#include <YNamedPipeClient.h>
#include <tnv.h>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int DirectiveCount = 1000;

/** A component that answers every status request, and directives requests from a fixed table. */
class Component : public TNVIpcServer
{
public:
    explicit Component(std::map<QString, QString> directives = {})
        : TNVIpcServer(YDebug::STDERR)
        , m_directives(std::move(directives))
    {
    }
    ~Component() override { stopServer(); }
    TNVDaemonStatus getDaemonStatus() override { return TNVDaemonStatus(); }

protected:
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() == tnv::COMMAND_GET_DIRECTIVES)
            TNVIpcProtocol(YDebug::STDERR).sendDirectivesValue(connection, m_directives);
        return true;
    }

private:
    std::map<QString, QString> m_directives;
};

std::map<QString, QString> directiveTable()
{
    std::map<QString, QString> table;
    for (int i = 0; i < DirectiveCount; ++i)
        table[QStringLiteral("component.directive.%1").arg(i, 4, 10, QLatin1Char('0'))] =
            QStringLiteral("/usr/local/tnv/var/value-%1").arg(i);
    return table;
}

std::list<QString> directiveNames()
{
    std::list<QString> names;
    for (const auto &entry : directiveTable())
        names.push_back(entry.first);
    return names;
}

/** A raw server that answers every frame with reply, and a client connected to it. */
class RawPingPong
{
public:
    RawPingPong(const QByteArray &request, const QByteArray &reply)
        : m_path(QFile::encodeName(m_dir.filePath(QStringLiteral("raw.sock"))))
        , m_listener(rawsocket::open(m_path, true))
        , m_server(rawsocket::serveFixedReply, m_listener, rawsocket::framed(reply))
        , m_client(rawsocket::open(m_path, false))
        , m_request(rawsocket::framed(request))
    {
    }
    ~RawPingPong()
    {
        ::close(m_client);
        m_server.join();
        ::close(m_listener);
    }
    RawPingPong(const RawPingPong &) = delete;
    RawPingPong &operator=(const RawPingPong &) = delete;

    bool roundTrip() { return rawsocket::sendAll(m_client, m_request) && rawsocket::receiveFrame(m_client, m_reply); }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_listener;
    std::thread m_server;
    int m_client;
    QByteArray m_request;
    QByteArray m_reply;
};

// ---- heartbeat --------------------------------------------------------------

void heartbeat(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bench.sock")));
    Component component;
    component.startServer(path);
    TNVIpcProtocol protocol(YDebug::STDERR);
    if (!protocol.connect(QString::fromLocal8Bit(path))) {
        state.SkipWithError("cannot connect");
        return;
    }
    RawPingPong raw(QByteArrayLiteral("{\"type\":0}"),
                    QByteArrayLiteral("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}"));
    takeTurns(
        state,
        [&] {
            protocol.sendCommand(tnv::COMMAND_STATUS);
            return protocol.readResponse().statusCode == tnv::STATUS_OK;
        },
        [&] { return raw.roundTrip(); });
}

// ---- directives -------------------------------------------------------------

struct Exchange
{
    QByteArray request;
    QByteArray reply;
};

/**
 * The bytes of one directives exchange as the library sends them: the
 * library's client talks to the library's host through a relay that keeps a
 * copy of each frame's body. The raw ping-pong then moves exactly these.
 */
Exchange recordDirectivesExchange()
{
    QTemporaryDir dir;
    const QByteArray hostPath = QFile::encodeName(dir.filePath(QStringLiteral("host.sock")));
    const QByteArray relayPath = QFile::encodeName(dir.filePath(QStringLiteral("relay.sock")));
    Component host(directiveTable());
    host.startServer(hostPath);
    const int relayListener = rawsocket::open(relayPath, true);
    Exchange recorded;
    std::thread relay([&] {
        const int client = ::accept4(relayListener, nullptr, nullptr, SOCK_CLOEXEC);
        const int upstream = rawsocket::open(hostPath, false);
        if (rawsocket::receiveFrame(client, recorded.request)
            && rawsocket::sendAll(upstream, rawsocket::framed(recorded.request))
            && rawsocket::receiveFrame(upstream, recorded.reply))
            rawsocket::sendAll(client, rawsocket::framed(recorded.reply));
        ::close(upstream);
        ::close(client);
    });
    YNamedPipeClient client(relayPath);
    std::size_t answered = 0;
    if (client.connect(5))
        answered = TNVIpcProtocol(YDebug::STDERR).getDirectivesValue(&client, directiveNames()).size();
    relay.join();
    ::close(relayListener);
    if (answered != std::size_t(DirectiveCount))
        std::fprintf(stderr, "directives: %zu of %d values answered\n", answered, DirectiveCount);
    return recorded;
}

const Exchange &directivesExchange()
{
    static const Exchange exchange = recordDirectivesExchange();
    return exchange;
}

void directives(benchmark::State &state)
{
    const Exchange &bytes = directivesExchange();
    state.counters["request_bytes"] = double(bytes.request.size());
    state.counters["reply_bytes"] = double(bytes.reply.size());
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("host.sock")));
    Component host(directiveTable());
    host.startServer(path);
    YNamedPipeClient client(path);
    if (!client.connect(5)) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::list<QString> names = directiveNames();
    TNVIpcProtocol protocol(YDebug::STDERR);
    RawPingPong raw(bytes.request, bytes.reply);
    takeTurns(
        state, [&] { return protocol.getDirectivesValue(&client, names).size() == std::size_t(DirectiveCount); },
        [&] { return raw.roundTrip(); });
}

BENCHMARK(heartbeat)->Name("heartbeat/paired")->MinTime(2.0)->UseRealTime();
BENCHMARK(directives)->Name("directives_1000/paired")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

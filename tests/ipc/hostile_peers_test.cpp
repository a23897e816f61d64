// SPDX-License-Identifier: MIT
// A served component against peers that mean it harm: ten thousand
// connections that send garbage, broken frames, absurd lengths or nothing at
// all, from several threads at once. Afterwards the component answers the
// daemon as before and holds no more descriptors and no more heap than
// before; a peer of another user gets nothing.

#include "ipc_test_support.h"
#include "peer_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr int HostileConnections = 10000;
constexpr int PeerThreads = 4;
// Heap that may stay behind after ten thousand connections: far below what
// even a leak of one small allocation per connection would leave.
constexpr long long HeapNoiseBytes = 64 * 1024;

/**
 * Counts the log lines that name a connection's end, keeping none of them,
 * so that ten thousand connections cost no memory on the test's side.
 */
class LogTally
{
public:
    enum Event { Closed, Lost, BodyFailed, Refused, Count };

    LogTally()
    {
        YDebug::setSink([this](YDebug::StreamId, int, const QString &line) {
            static const std::array<QLatin1String, Count> needles = {
                QLatin1String("Closing connection to TNV"), QLatin1String("Lost connection to TNV."),
                QLatin1String("Failed to read message body from TNV."), QLatin1String("Refused a connection")};
            for (int event = 0; event < Count; ++event) {
                if (line.contains(needles[size_t(event)]))
                    ++m_counts[size_t(event)];
            }
        });
    }
    ~LogTally() { YDebug::setSink(YDebug::Sink()); }
    LogTally(const LogTally &) = delete;
    LogTally &operator=(const LogTally &) = delete;

    int count(Event event) const { return m_counts[size_t(event)]; }

    /** Waits until the event has been logged n times in all; false when it has not within a minute. */
    bool waitFor(Event event, int n) const
    {
        QElapsedTimer timer;
        timer.start();
        while (count(event) < n) {
            if (timer.elapsed() > 60000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::array<std::atomic<int>, Count> m_counts{};
};

enum class Hostility { Garbage, InvalidJson, FourGiBLength, HeaderOnly, HalfBody, ConnectAndVanish, Kinds };

/** What one hostile peer sends before it hangs up. Every kind ends with the hang-up, so none stalls the server. */
QByteArray hostileBytes(Hostility kind, std::mt19937 &random)
{
    switch (kind) {
    case Hostility::Garbage: {
        QByteArray bytes(int(std::uniform_int_distribution<int>(1, 600)(random)), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random());
        return bytes;
    }
    case Hostility::InvalidJson:
        return frame("{\"type\":") + frame("\xff\xfe\x00") + frame("[0,1") + frame("{\"type\":0,}") + frame("");
    case Hostility::FourGiBLength:
        return lengthHeader(0xffffffffu) + "{\"type\":0}";
    case Hostility::HeaderOnly:
        return lengthHeader(100);
    case Hostility::HalfBody:
        return lengthHeader(100) + QByteArray(50, 'x');
    case Hostility::ConnectAndVanish:
    case Hostility::Kinds:
        break;
    }
    return QByteArray();
}

TNVDaemonStatus expectedStatus()
{
    TNVDaemonStatus status;
    status.statusCode = tnv::STATUS_OK;
    status.customStatusCode = 7;
    status.customStatusString = QStringLiteral("still here");
    return status;
}

/** The daemon's heartbeat: one status request on a fresh connection. */
void expectStatusAnswered(const QByteArray &path)
{
    TNVIpcProtocol daemon(testStream());
    ASSERT_TRUE(daemon.connect(QString::fromLocal8Bit(path)));
    ASSERT_TRUE(daemon.sendCommand(tnv::COMMAND_STATUS));
    const TNVDaemonStatus status = daemon.readResponse();
    EXPECT_EQ(status.statusCode, expectedStatus().statusCode);
    EXPECT_EQ(status.customStatusCode, expectedStatus().customStatusCode);
    EXPECT_EQ(status.customStatusString, expectedStatus().customStatusString);
}

} // namespace

TEST(HostilePeersTest, TenThousandHostileConnectionsLeaveTheComponentAsItWas)
{
    LogTally tally;
    ScratchPipe scratch;
    const QByteArray path = scratch.path();
    TestComponent component;
    component.setStatus(expectedStatus());
    component.startServer(path);
    int connections = 0;

    // Warm up, so that what the first connections allocate once is in the baseline.
    std::mt19937 warmUp(1);
    for (int i = 0; i < 10 * int(Hostility::Kinds); ++i, ++connections) {
        YNamedPipeClient peer(path);
        ASSERT_TRUE(peer.connect(10));
        writeRaw(peer, hostileBytes(Hostility(i % int(Hostility::Kinds)), warmUp));
    }
    expectStatusAnswered(path);
    ASSERT_TRUE(tally.waitFor(LogTally::Closed, ++connections));
    const size_t descriptorsBefore = openDescriptors().size();
    const long long heapBefore = heapBytesInUse();

    std::atomic<int> refusedConnects{0};
    std::vector<std::thread> peers;
    for (int t = 0; t < PeerThreads; ++t) {
        peers.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            for (int i = t; i < HostileConnections; i += PeerThreads) {
                YNamedPipeClient peer(path);
                if (!peer.connect(30)) {
                    ++refusedConnects;
                    continue;
                }
                writeRaw(peer, hostileBytes(Hostility(i % int(Hostility::Kinds)), random));
            }
        });
    }
    for (std::thread &peer : peers)
        peer.join();
    connections += HostileConnections;
    EXPECT_EQ(refusedConnects, 0);

    // A header and then silence, the connection left open: the server gives
    // the body its three seconds, then lets the peer go.
    for (int i = 0; i < 2; ++i, ++connections) {
        YNamedPipeClient peer(path);
        ASSERT_TRUE(peer.connect(10));
        ASSERT_TRUE(writeRaw(peer, lengthHeader(100) + "{"));
        EXPECT_TRUE(peerCloses(peer, 20000));
    }

    expectStatusAnswered(path);
    ASSERT_TRUE(tally.waitFor(LogTally::Closed, ++connections));
    EXPECT_EQ(tally.count(LogTally::Closed), connections);
    EXPECT_EQ(openDescriptors().size(), descriptorsBefore);
    const long long heapAfter = heapBytesInUse();
    if (heapBefore >= 0)
        EXPECT_LE(heapAfter - heapBefore, HeapNoiseBytes) << "heap before " << heapBefore << ", after " << heapAfter;
    std::printf("%d connections served, %d of them hostile (%d ended by the peer, %d by a refused or broken "
                "body); %zu descriptors before and after; heap in use: %lld bytes before, %lld after\n",
                connections, HostileConnections + 2, tally.count(LogTally::Lost), tally.count(LogTally::BodyFailed),
                descriptorsBefore, heapBefore, heapAfter);
    EXPECT_TRUE(component.handledMessages().isEmpty());

    if (::geteuid() != 0)
        return;   // a peer of another user needs root to become that user
    // Open the way to the socket on purpose: the peer check must hold on its own.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(QString::fromLocal8Bit(path)).path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    StrangerPeer stranger(path, frame("{\"type\":0}"));
    EXPECT_EQ(stranger.outcome(), StrangerPeer::SawConnectionClosed);
    // The refusal is logged after the stranger's socket is closed: wait for it.
    EXPECT_TRUE(tally.waitFor(LogTally::Refused, 1));
    EXPECT_EQ(tally.count(LogTally::Refused), 1);
    expectStatusAnswered(path);
}

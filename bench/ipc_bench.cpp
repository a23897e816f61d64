// The heartbeat's cost: status round trips through TNVIpcProtocol against a
// TNVIpcServer, next to a raw Unix-socket ping-pong that moves the same bytes
// (4-byte header and body each way), and the wake-ups of an idle server.
//
//   cmake -S . -B build-bench -DTNV_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target ipc_bench
//   build-bench/bench/ipc_bench [--idle-seconds=10] [benchmark options]

#include <TNVIpcProtocol.h>
#include <TNVIpcServer.h>
#include <YNamedPipeClient.h>
#include <tnv.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class QuietComponent : public TNVIpcServer
{
public:
    QuietComponent()
        : TNVIpcServer(YDebug::STDERR)
    {
    }
    ~QuietComponent() override { stopServer(); }
    TNVDaemonStatus getDaemonStatus() override { return TNVDaemonStatus(); }
};

// The bodies the heartbeat moves; the raw ping-pong moves the same sizes.
const QByteArray StatusRequest = QByteArrayLiteral("{\"type\":0}");
const QByteArray StatusReply = QByteArrayLiteral("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}");

/** Every round trip of the last run of each benchmark, in nanoseconds, for percentiles. */
std::map<std::string, std::vector<double>> g_latencies;

struct Summary
{
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
};

Summary summarize(std::vector<double> ns)
{
    Summary s;
    if (ns.empty())
        return s;
    std::sort(ns.begin(), ns.end());
    double total = 0;
    for (double v : ns)
        total += v;
    s.perSecond = double(ns.size()) / (total / 1e9);
    s.p50us = ns[ns.size() / 2] / 1000.0;
    s.p99us = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
    return s;
}

template<typename RoundTrip>
void measure(benchmark::State &state, const std::string &label, RoundTrip roundTrip)
{
    std::vector<double> &latencies = g_latencies[label];
    latencies.clear();
    for (auto _ : state) {
        const auto start = Clock::now();
        roundTrip();
        latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    const Summary s = summarize(latencies);
    state.counters["p50_us"] = s.p50us;
    state.counters["p99_us"] = s.p99us;
    state.counters["round_trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StatusRoundTripThroughTNVIpcProtocol(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bench.sock")));
    QuietComponent component;
    component.startServer(path);
    TNVIpcProtocol protocol(YDebug::STDERR);
    if (!protocol.connect(QString::fromLocal8Bit(path))) {
        state.SkipWithError("cannot connect");
        return;
    }
    measure(state, "library", [&] {
        protocol.sendCommand(tnv::COMMAND_STATUS);
        benchmark::DoNotOptimize(protocol.readResponse());
    });
}

// ---- the raw ping-pong ------------------------------------------------------

bool sendAll(int fd, const QByteArray &bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool receiveFrame(int fd, QByteArray &buffer)
{
    quint32 length = 0;
    unsigned char header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4)
        return false;
    length = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16 | quint32(header[3]) << 24;
    buffer.resize(int(length));
    return ::recv(fd, buffer.data(), length, MSG_WAITALL) == ssize_t(length);
}

QByteArray framed(const QByteArray &body)
{
    const quint32 n = quint32(body.size());
    const char header[4] = {char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16 & 0xff), char(n >> 24 & 0xff)};
    return QByteArray(header, 4) + body;
}

int unixSocket(const QByteArray &path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const auto *a = reinterpret_cast<const sockaddr *>(&address);
    const bool ok = listening ? ::bind(fd, a, sizeof address) == 0 && ::listen(fd, 1) == 0
                              : ::connect(fd, a, sizeof address) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_RawUnixSocketPingPong(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("raw.sock")));
    const int listener = unixSocket(path, true);
    std::thread server([listener] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const QByteArray reply = framed(StatusReply);
        QByteArray request;
        while (receiveFrame(fd, request) && sendAll(fd, reply)) {
        }
        ::close(fd);
    });
    const int client = unixSocket(path, false);
    const QByteArray request = framed(StatusRequest);
    QByteArray reply;
    measure(state, "raw", [&] {
        sendAll(client, request);
        receiveFrame(client, reply);
        benchmark::DoNotOptimize(reply.data());
    });
    ::close(client);
    server.join();
    ::close(listener);
}

BENCHMARK(BM_StatusRoundTripThroughTNVIpcProtocol)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawUnixSocketPingPong)->MinTime(2.0)->UseRealTime();

// ---- idle wake-ups ----------------------------------------------------------

/** The server thread's id: the one thread of this process named "thread". */
QString serverThreadId()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "thread")
            return tid;
    }
    return QString();
}

struct ThreadCounters
{
    long long contextSwitches = 0;
    long long cpuTicks = 0;
};

ThreadCounters readCounters(const QString &tid)
{
    ThreadCounters counters;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                counters.contextSwitches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (stat.open(QIODevice::ReadOnly)) {
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            counters.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
    }
    return counters;
}

void reportIdle(const char *label, int seconds)
{
    const QString tid = serverThreadId();
    const ThreadCounters before = readCounters(tid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ThreadCounters after = readCounters(tid);
    const double ticksPerMs = double(::sysconf(_SC_CLK_TCK)) / 1000.0;
    std::printf("idle, %-26s %lld wake-ups in %d s (%.2f/s), CPU %.0f ms\n", label,
                after.contextSwitches - before.contextSwitches, seconds,
                double(after.contextSwitches - before.contextSwitches) / seconds,
                double(after.cpuTicks - before.cpuTicks) / ticksPerMs);
}

void measureIdle(int seconds)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("idle.sock")));
    QuietComponent component;
    component.startServer(path);
    reportIdle("listening:", seconds);

    YNamedPipeClient silent(path);
    TNVIpcProtocol protocol(YDebug::STDERR);
    if (!silent.connect(5))
        return;
    protocol.sendCommand(&silent, tnv::COMMAND_STATUS);
    protocol.readResponse(&silent);
    reportIdle("connected, silent peer:", seconds);
}

} // namespace

int main(int argc, char **argv)
{
    int idleSeconds = 10;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle-seconds=", 15) == 0)
            idleSeconds = std::atoi(argv[i] + 15);
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Summary library = summarize(g_latencies["library"]);
    const Summary raw = summarize(g_latencies["raw"]);
    std::printf("\n%-34s %12s %10s %10s\n", "", "round trips/s", "p50 us", "p99 us");
    std::printf("%-34s %12.0f %10.1f %10.1f\n", "status via TNVIpcProtocol", library.perSecond, library.p50us,
                library.p99us);
    std::printf("%-34s %12.0f %10.1f %10.1f\n", "raw Unix-socket ping-pong", raw.perSecond, raw.p50us, raw.p99us);
    if (raw.p50us > 0)
        std::printf("p50 ratio %.2fx (goal <= 1.5x), p99 ratio %.2fx\n\n", library.p50us / raw.p50us,
                    library.p99us / raw.p99us);
    if (idleSeconds > 0)
        measureIdle(idleSeconds);
    return 0;
}

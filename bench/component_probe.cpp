// SPDX-License-Identifier: MIT
// What a component costs while it serves the daemon, measured from outside on
// a component process of its own (this program run with --serve):
//   idle     wake-ups per second and CPU time of the component, listening and
//            connected to a peer that stays silent;
//   memory   resident set while it serves 100,000 heartbeats, and its peak
//            after a frame header that announces 4 GiB;
//   scale    heartbeat latency with 1, 10 and 100 clients of a process that
//            runs 100 server threads, next to 100 raw ping-pong threads.
//
//   component_probe [--idle-seconds=60] [--heartbeats=100000]
//                   [--scale-seconds=2] [--json=FILE]

#include "latency.h"
#include "rawsocket.h"

#include <TNVIpcProtocol.h>
#include <TNVIpcServer.h>
#include <YNamedPipeClient.h>
#include <tnv.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Raw clients send this body, framed by rawsocket::framed, in place of the library's status
// command.
const QByteArray StatusRequest = QByteArrayLiteral("{\"type\":0}");
// Every raw server answers each request with this fixed body, framed.
const QByteArray StatusReply = QByteArrayLiteral("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}");

// getDaemonStatus returns a default-constructed status, so a reply costs only the library's own
// serving work.
class Component : public TNVIpcServer
{
public:
    Component()
        : TNVIpcServer(YDebug::STDERR)
    {
    }
    TNVDaemonStatus getDaemonStatus() override { return TNVDaemonStatus(); }
};

QByteArray socketPath(const QString &dir, int index)
{
    // Index i gives <dir>/c<i>.sock, for example dir /tmp/a and 3 give /tmp/a/c3.sock. The serving
    // process and the measuring one both derive paths here, so client i always reaches server i.
    return QFile::encodeName(QStringLiteral("%1/c%2.sock").arg(dir).arg(index));
}

// ---- the component process ----------------------------------------------------

/** Serves count pipes in dir until standard input closes; kind "library" or "raw". */
int serve(const QString &dir, int count, const QString &kind)
{
    // Holds the library servers alive until the process ends. With unique_ptr, the server objects
    // stay in place as the vector grows.
    std::vector<std::unique_ptr<Component>> components;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = socketPath(dir, i);
        if (kind == QLatin1String("raw")) {
            const int listener = rawsocket::open(path, true);
            // One detached thread per raw listener calls serveFixedReply forever. It is never
            // joined; _Exit ends it with the process.
            std::thread([listener] {
                for (;;)
                    rawsocket::serveFixedReply(listener, rawsocket::framed(StatusReply));
            }).detach();
        } else {
            components.push_back(std::make_unique<Component>());
            components.back()->startServer(path);
        }
    }
    // The parent waits for this line. The flush is needed because stdout is a pipe, and without it
    // the line could sit in the buffer until exit.
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    // Blocks until the parent closes the write channel (read returns 0) or the read fails.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    // Stopping 100 server threads one after the other takes up to a second
    // each; the process is ending anyway.
    std::_Exit(0);
}

/** A component process started from this program. */
class ComponentProcess
{
public:
    ComponentProcess(const QString &dir, int count, const QString &kind)
    {
        // Starts this same executable in component mode.
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--serve=") + dir, QStringLiteral("--servers=%1").arg(count),
                         QStringLiteral("--kind=") + kind});
        m_process.setReadChannel(QProcess::StandardOutput);
        // Each wait allows up to 30 s for new output. canReadLine keeps the loop going while a
        // buffered line is left unread. On timeout or exit without "ready", the loop only reports
        // the failure and the object still exists.
        while (m_process.waitForReadyRead(30000) || m_process.canReadLine()) {
            if (m_process.canReadLine() && m_process.readLine().startsWith("ready"))
                return;
        }
        std::fprintf(stderr, "component process did not start\n");
    }
    ~ComponentProcess()
    {
        // End of file on the child's stdin ends its read loop, so it exits; the wait is then
        // bounded at 10 s.
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// ---- reading /proc ------------------------------------------------------------

QByteArray readProc(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array, which statusField turns into 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** A "Key:   value kB" line of a status file, as a number. */
qint64 statusField(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        // For example, key VmRSS on "VmRSS:   12345 kB" leaves "   12345 kB", trimmed to "12345
        // kB", and the first word gives 12345. The colon keeps a key from matching a longer key it
        // prefixes. An absent key gives 0.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct ProcessCounters
{
    qint64 contextSwitches = 0;
    qint64 cpuNs = 0;
};

/** Context switches and CPU time of every thread of the process. */
ProcessCounters processCounters(qint64 pid)
{
    ProcessCounters counters;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    // Sums over every thread directory. A thread that ends between listing and reading adds 0.
    for (const QString &tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(taskDir + QLatin1Char('/') + tid + QStringLiteral("/status"));
        counters.contextSwitches +=
            statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
        // Nanoseconds on the CPU: the first field of schedstat.
        counters.cpuNs += readProc(taskDir + QLatin1Char('/') + tid + QStringLiteral("/schedstat")).split(' ')[0].toLongLong();
    }
    return counters;
}

qint64 rssKb(qint64 pid)
{
    return statusField(readProc(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS");
}

// VmHWM is the high-water mark of resident memory, which never falls, so a later difference shows
// only new peaks.
qint64 peakRssKb(qint64 pid)
{
    return statusField(readProc(QStringLiteral("/proc/%1/status").arg(pid)), "VmHWM");
}

// ---- the report ---------------------------------------------------------------

QJsonArray g_results;

/** One line on standard output and one entry for scripts/bench's summary. */
void record(const QString &name, double figure, const QString &unit, const QString &goal, int met)
{
    // Name left-aligned in 58 columns, figure right-aligned in 12 with two decimals.
    std::printf("%-58s %12.2f %-10s %s\n", qPrintable(name), figure, qPrintable(unit), qPrintable(goal));
    QJsonObject entry{{QStringLiteral("name"), name},
                      {QStringLiteral("figure"), figure},
                      {QStringLiteral("unit"), unit},
                      {QStringLiteral("goal"), goal}};
    // NoGoal (-1) leaves out "met"; the 0 or 1 from the callers' bool comparisons becomes false or
    // true.
    if (met >= 0)
        entry.insert(QStringLiteral("met"), met == 1);
    g_results.append(entry);
}

constexpr int NoGoal = -1;

// ---- the measurements -----------------------------------------------------------

void measureIdle(const QString &state, qint64 pid, int seconds)
{
    const ProcessCounters before = processCounters(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcessCounters after = processCounters(pid);
    // Switches of all threads per second. For example, 90 switches over 60 s gives 1.5/s, which
    // still meets the goal.
    const double wakeUps = double(after.contextSwitches - before.contextSwitches) / seconds;
    // Nanoseconds to milliseconds, scaled to a minute. For example, 2,000,000 ns over 60 s gives 2
    // ms per minute.
    const double cpuMsPerMinute = double(after.cpuNs - before.cpuNs) / 1e6 * 60.0 / seconds;
    record(QStringLiteral("idle, %1: wake-ups per second").arg(state), wakeUps, QStringLiteral("/s"),
           QStringLiteral("about 1"), wakeUps <= 1.5);
    record(QStringLiteral("idle, %1: CPU time per minute").arg(state), cpuMsPerMinute, QStringLiteral("ms"),
           QStringLiteral("< 10 ms"), cpuMsPerMinute < 10);
}

void idle(int seconds)
{
    QTemporaryDir dir;
    ComponentProcess component(dir.path(), 1, QStringLiteral("library"));
    // Let the start settle before counting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // First phase: nothing connected.
    measureIdle(QStringLiteral("listening"), component.pid(), seconds);

    TNVIpcProtocol peer(YDebug::STDERR);
    // If the connection fails, the connected phase is skipped and nothing is recorded for it.
    if (!peer.connect(QString::fromLocal8Bit(socketPath(dir.path(), 0))))
        return;
    // One exchange makes sure the connection is served before the measurement; after it the peer
    // sends nothing.
    peer.sendCommand(tnv::COMMAND_STATUS);
    peer.readResponse();
    measureIdle(QStringLiteral("connected, silent peer"), component.pid(), seconds);
}

void memory(int heartbeats)
{
    QTemporaryDir dir;
    ComponentProcess component(dir.path(), 1, QStringLiteral("library"));
    TNVIpcProtocol peer(YDebug::STDERR);
    if (!peer.connect(QString::fromLocal8Bit(socketPath(dir.path(), 0))))
        return;
    // Warm-up is 1% of the run, and samples follow every heartbeats/20. With 100,000 that is
    // 1,000, then 5,000, 10,000 up to 100,000. main requires at least 100, so neither value is
    // zero.
    const int warmUp = heartbeats / 100;
    qint64 afterWarmUp = 0;
    qint64 largest = 0;
    for (int i = 1; i <= heartbeats; ++i) {
        peer.sendCommand(tnv::COMMAND_STATUS);
        peer.readResponse();
        if (i == warmUp)
            afterWarmUp = rssKb(component.pid());
        if (i > warmUp && i % (heartbeats / 20) == 0)
            largest = qMax(largest, rssKb(component.pid()));
    }
    record(QStringLiteral("memory: RSS after %1 heartbeats (warm-up)").arg(warmUp), double(afterWarmUp),
           QStringLiteral("KiB"), QString(), NoGoal);
    record(QStringLiteral("memory: largest RSS up to %1 heartbeats").arg(heartbeats), double(largest),
           QStringLiteral("KiB"), QString(), NoGoal);
    // Growth of at most 64 KiB counts as flat.
    record(QStringLiteral("memory: growth after warm-up"), double(largest - afterWarmUp), QStringLiteral("KiB"),
           QStringLiteral("flat"), largest - afterWarmUp <= 64);
    // The high-water mark includes start-up and warm-up, not only the steady state.
    record(QStringLiteral("memory: peak RSS serving %1 heartbeats").arg(heartbeats),
           double(peakRssKb(component.pid())), QStringLiteral("KiB"), QString(), NoGoal);
    // The library connection is closed before the raw one is opened on the same socket.
    peer.disconnect();

    // A header announcing 4 GiB - 1 bytes, then a little of a body: the
    // server must refuse the length before it allocates anything for it.
    const qint64 peakBefore = peakRssKb(component.pid());
    const int fd = rawsocket::open(socketPath(dir.path(), 0), false);
    // The four 0xff bytes form the length header, followed by a 4096-byte body.
    rawsocket::sendAll(fd, QByteArray("\xff\xff\xff\xff", 4) + QByteArray(4096, 'x'));
    char sink[4096];
    // Reads until the server closes the connection or recv fails, so the peak below is taken after
    // the server has dealt with the header.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    const qint64 peakAfter = peakRssKb(component.pid());
    // Peak growth of at most 64 KiB counts as no allocation for the announced length.
    record(QStringLiteral("memory: peak RSS growth after a 4 GiB length header"), double(peakAfter - peakBefore),
           QStringLiteral("KiB"), QStringLiteral("none"), peakAfter - peakBefore <= 64);
}

/** Latencies of heartbeats from clients clients, one per server, for seconds. */
Latency heartbeats(const QString &dir, int clients, bool raw, double seconds, double &perSecond)
{
    // One vector per client lets each thread append without locking; they are merged only after
    // every join.
    std::vector<std::vector<double>> latencies{std::size_t(clients)};
    std::vector<std::thread> threads;
    // A single deadline shared by all clients, so they run over the same window.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::vector<double> &own = latencies[std::size_t(i)];
            const QByteArray path = socketPath(dir, i);
            // Times each round trip in nanoseconds. A trip started before the deadline is recorded
            // whole, even if it ends after it.
            auto timed = [&](auto roundTrip) {
                while (Clock::now() < deadline) {
                    const auto start = Clock::now();
                    roundTrip();
                    own.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
                }
            };
            if (raw) {
                const int fd = rawsocket::open(path, false);
                const QByteArray request = rawsocket::framed(StatusRequest);
                QByteArray reply;
                timed([&] { rawsocket::sendAll(fd, request) && rawsocket::receiveFrame(fd, reply); });
                ::close(fd);
            } else {
                TNVIpcProtocol protocol(YDebug::STDERR);
                // A client that cannot connect ends with no samples.
                if (!protocol.connect(QString::fromLocal8Bit(path)))
                    return;
                timed([&] {
                    protocol.sendCommand(tnv::COMMAND_STATUS);
                    protocol.readResponse();
                });
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    std::vector<double> all;
    for (const std::vector<double> &own : latencies)
        all.insert(all.end(), own.begin(), own.end());
    // Throughput over all clients. For example, 40,000 samples in 2 s gives 20,000 round trips per
    // second.
    perSecond = double(all.size()) / seconds;
    return Latency::of(std::move(all));
}

void scale(double seconds)
{
    constexpr int Servers = 100;
    // Library servers first, then raw ones, each in a fresh process and directory. With client i
    // on server i, 1, 10 and 100 clients keep that many of the 100 servers busy.
    for (const bool raw : {false, true}) {
        QTemporaryDir dir;
        ComponentProcess component(dir.path(), Servers, raw ? QStringLiteral("raw") : QStringLiteral("library"));
        const QString kind = raw ? QStringLiteral("raw ping-pong") : QStringLiteral("heartbeat");
        for (const int clients : {1, 10, 100}) {
            double perSecond = 0;
            const Latency l = heartbeats(dir.path(), clients, raw, seconds, perSecond);
            const QString name = QStringLiteral("scale, %1, %2 of %3 servers busy").arg(kind).arg(clients).arg(Servers);
            record(name + QStringLiteral(": p50"), l.p50us, QStringLiteral("us"), QString(), NoGoal);
            record(name + QStringLiteral(": p99"), l.p99us, QStringLiteral("us"), QString(), NoGoal);
            record(name + QStringLiteral(": round trips"), perSecond, QStringLiteral("/s"), QString(), NoGoal);
        }
    }
}

QString option(const QStringList &args, const QString &name, const QString &fallback)
{
    // The '=' in the prefix keeps "--servers=100" from matching "serve". For example,
    // "--heartbeats=5000" returns "5000". The first match wins.
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString &arg : args) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A non-empty --serve turns this run into the component process, which never returns to the
    // probes.
    const QString serveDir = option(args, QStringLiteral("serve"), QString());
    if (!serveDir.isEmpty())
        return serve(serveDir, option(args, QStringLiteral("servers"), QStringLiteral("1")).toInt(),
                     option(args, QStringLiteral("kind"), QStringLiteral("library")));

    const int idleSeconds = option(args, QStringLiteral("idle-seconds"), QStringLiteral("60")).toInt();
    const int heartbeatCount = option(args, QStringLiteral("heartbeats"), QStringLiteral("100000")).toInt();
    const double scaleSeconds = option(args, QStringLiteral("scale-seconds"), QStringLiteral("2")).toDouble();
    if (idleSeconds > 0)
        idle(idleSeconds);
    // Fewer than 100 heartbeats would make the warm-up or the sampling step zero.
    if (heartbeatCount >= 100)
        memory(heartbeatCount);
    if (scaleSeconds > 0)
        scale(scaleSeconds);

    const QString jsonPath = option(args, QStringLiteral("json"), QString());
    if (!jsonPath.isEmpty()) {
        QFile out(jsonPath);
        // The file holds {"probes": [...]} with one entry per recorded line.
        if (!out.open(QIODevice::WriteOnly)
            || out.write(QJsonDocument(QJsonObject{{QStringLiteral("probes"), g_results}}).toJson()) < 0)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(jsonPath));
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Logging: a disabled level-5 message on a stream whose level is 0, built
// through YDEBUG and by constructing the builder directly, each against an
// empty loop; the message's pieces would need formatting if it were built, so
// both must skip them all. And an enabled message into a sink that drops it,
// against the same line built by hand and handed to the same sink: what the
// builder adds to the formatting that any log line needs.

#include <YDebug.h>

#include <QDateTime>

#include <benchmark/benchmark.h>

namespace {

const QString Peer = QStringLiteral("/run/tnv/component.sock");

void disabledMessageOurs(benchmark::State &state)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("bench"), 0);
    int i = 0;
    for (auto _ : state) {
        YDEBUG(stream, 5) << "Read reply header from" << Peer << "after" << ++i << "waits" << yflush;
        benchmark::ClobberMemory();
    }
}

// A host that keeps a builder around, or builds one without the macro, pays
// for the builder itself: it must stay as cheap as the test in the macro.
void disabledDirectOurs(benchmark::State &state)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("bench"), 0);
    int i = 0;
    for (auto _ : state) {
        YDebug(stream, 5) << "Read reply header from" << Peer << "after" << ++i << "waits" << yflush;
        benchmark::ClobberMemory();
    }
}

void emptyLoop(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
}

/** Routes every line to a sink that only looks at its length, for as long as it lives. */
class DroppingSink
{
public:
    DroppingSink()
    {
        YDebug::setSink([](YDebug::StreamId, int, const QString &line) { benchmark::DoNotOptimize(line.size()); });
    }
    ~DroppingSink() { YDebug::setSink({}); }
    DroppingSink(const DroppingSink &) = delete;
    DroppingSink &operator=(const DroppingSink &) = delete;
};

void enabledMessageOurs(benchmark::State &state)
{
    const DroppingSink sink;
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("bench-enabled"), 5);
    int i = 0;
    for (auto _ : state)
        YDEBUG(stream, 5) << "Read reply header from" << Peer << "after" << ++i << "waits" << yflush;
}

void enabledMessageBaseline(benchmark::State &state)
{
    const YDebug::Sink drop = [](YDebug::StreamId, int, const QString &line) { benchmark::DoNotOptimize(line.size()); };
    const QString name = QStringLiteral("bench-enabled");
    const QString thread = QStringLiteral("tid-0");
    int i = 0;
    for (auto _ : state) {
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
            + QStringLiteral(" L5 ") + name + QStringLiteral(" [") + thread + QStringLiteral("] ")
            + QStringLiteral("Read reply header from ") + Peer + QStringLiteral(" after ") + QString::number(++i)
            + QStringLiteral(" waits");
        drop(5, 5, line);
    }
}

BENCHMARK(disabledMessageOurs)->Name("logging_disabled/ours");
BENCHMARK(emptyLoop)->Name("logging_disabled/baseline");
BENCHMARK(disabledDirectOurs)->Name("logging_disabled_direct/ours");
BENCHMARK(emptyLoop)->Name("logging_disabled_direct/baseline");
BENCHMARK(enabledMessageOurs)->Name("logging_enabled/ours");
BENCHMARK(enabledMessageBaseline)->Name("logging_enabled/baseline");

} // namespace

BENCHMARK_MAIN();

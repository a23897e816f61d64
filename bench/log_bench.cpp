// A disabled message: YDEBUG at level 5 on a stream whose level is 0, against
// an empty loop. The message's pieces would need formatting if it were built;
// the macro must skip them all.

#include <YDebug.h>

#include <benchmark/benchmark.h>

namespace {

void disabledMessageOurs(benchmark::State &state)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("bench"), 0);
    const QString peer = QStringLiteral("/run/tnv/component.sock");
    int i = 0;
    for (auto _ : state) {
        YDEBUG(stream, 5) << "Read reply header from" << peer << "after" << ++i << "waits" << yflush;
        benchmark::ClobberMemory();
    }
}

void disabledMessageBaseline(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
}

BENCHMARK(disabledMessageOurs)->Name("logging_disabled/ours");
BENCHMARK(disabledMessageBaseline)->Name("logging_disabled/baseline");

} // namespace

BENCHMARK_MAIN();

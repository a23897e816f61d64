// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_TURNS_H
#define TNV_BENCH_TURNS_H

// Ours and the baseline taking turns within one benchmark, for paths whose
// cost depends on a shared resource (the disk, the loopback network, the
// scheduler of a busy machine): whatever slows one side down in a moment
// slows the other one too. Each operation is timed on its own; the medians
// of both sides are the counters ours_us and baseline_us, their 99th
// percentiles ours_p99_us and baseline_p99_us, which bench/summarize.py reads
// from benchmarks named "<path>/paired".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

/** The value below which the given share of the durations (nanoseconds) lie, in microseconds. */
inline double percentileMicroseconds(std::vector<double> ns, double share)
{
    if (ns.empty())
        return 0;
    const auto at = std::min(ns.size() - 1, std::size_t(double(ns.size()) * share));
    std::nth_element(ns.begin(), ns.begin() + std::ptrdiff_t(at), ns.end());
    return ns[at] / 1000.0;
}

/**
 * Runs ours and baseline in turns, the first of each pair alternating. Each is
 * a callable that does one operation and returns the duration that counts, in
 * nanoseconds, or a negative value when it failed.
 */
template<typename Ours, typename Baseline>
void takeMeasuredTurns(benchmark::State &state, Ours ours, Baseline baseline)
{
    std::vector<double> oursNs;
    std::vector<double> baselineNs;
    const auto measured = [](auto &operation, std::vector<double> &into) {
        const double ns = operation();
        into.push_back(ns);
        return ns >= 0;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        const bool ok = oursFirst ? measured(ours, oursNs) && measured(baseline, baselineNs)
                                  : measured(baseline, baselineNs) && measured(ours, oursNs);
        if (!ok)
            state.SkipWithError("an operation failed");
        oursFirst = !oursFirst;
    }
    state.counters["ours_us"] = percentileMicroseconds(oursNs, 0.5);
    state.counters["baseline_us"] = percentileMicroseconds(baselineNs, 0.5);
    state.counters["ours_p99_us"] = percentileMicroseconds(oursNs, 0.99);
    state.counters["baseline_p99_us"] = percentileMicroseconds(baselineNs, 0.99);
}

/** The same for callables returning success: each operation is timed whole. */
template<typename Ours, typename Baseline>
void takeTurns(benchmark::State &state, Ours ours, Baseline baseline)
{
    const auto timed = [](auto &operation) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = operation();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        return ok ? ns : -1.0;
    };
    takeMeasuredTurns(state, [&] { return timed(ours); }, [&] { return timed(baseline); });
}

#endif

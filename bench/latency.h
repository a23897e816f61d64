// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_LATENCY_H
#define TNV_BENCH_LATENCY_H

#include <algorithm>
#include <vector>

/** Percentiles of single round trips, in microseconds, from their durations in nanoseconds. */
struct Latency
{
    double p50us = 0;
    double p99us = 0;

    static Latency of(std::vector<double> ns)
    {
        Latency l;
        if (ns.empty())
            return l;
        std::sort(ns.begin(), ns.end());
        l.p50us = ns[ns.size() / 2] / 1000.0;
        l.p99us = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
        return l;
    }
};

#endif

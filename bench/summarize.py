#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The table of scripts/bench: our figure, the baseline's, the ratio and the goal of every hot path.

Reads the JSON files that the benchmark binaries wrote (--benchmark_out) and
the one of component_probe (--json) from a directory. A path is measured
either by two benchmarks "<path>/ours" and "<path>/baseline" of one binary
run, or by one benchmark "<path>/paired" in which both sides take turns. The
figure of each side is the median over the repetitions of the run; the ratio
is ours / baseline: of the two medians, or for a paired path the median of
the ratios of its repetitions.

    summarize.py DIR [--markdown]
"""

import glob
import json
import os
import statistics
import sys

# (path, what is compared, metric, goal). The metric is "real_time",
# "cpu_time" or a counter's name: CPU time for the paths that run on one
# thread and never wait, so that other work on a shared machine does not blur
# them; real time wherever waiting is part of the cost (pipes, disk, HTTP).
# "paired" takes the medians ours_us and baseline_us of one benchmark
# "<path>/paired" in which both sides took turns (bench/turns.h), for every
# path that waits on something the machine shares (pipes, disk, loopback
# HTTP); "paired_p99" its 99th percentiles.
# The goal is a largest ratio, or (unit, n) for a largest absolute figure of
# ours, such as ("ns", 5.0), or None for a row shown for context.
ROWS = [
    ("heartbeat", "Heartbeat, one round trip", "paired", 1.5),
    ("heartbeat", "Heartbeat, one round trip", "paired_p99", None),
    ("directives_1000", "Directives, 1,000 names", "paired", ("us", 250.0)),
    # 1 MiB at 500 MB/s and at 1 GB/s.
    ("json_parse_1MiB", "JSON parse, 1 MiB", "cpu_time", ("ms", 2.097)),
    ("json_format_1MiB", "JSON format, 1 MiB", "cpu_time", ("ms", 1.049)),
    ("json_parse_status_reply", "JSON parse, status reply", "cpu_time", None),
    ("json_format_status_reply", "JSON format, status reply", "cpu_time", None),
    ("task_insert_default", "Task insert, SQLite default", "paired", 1.3),
    ("task_insert_held", "Task insert, held connection", "paired", 1.3),
    ("audit_list_100", "Audit progress list of 100", "paired", 1.3),
    ("audit_list_1", "Audit progress list of 1", "paired", 1.3),
    ("task_insert_shared", "Task insert, beside a second writer and a reader", "paired", 1.3),
    ("task_wait", "Task wait, return after the daemon's delete", "paired", ("ms", 50.0)),
    ("task_wait", "Task wait, return after the daemon's delete", "paired_p99", None),
    ("task_insert_held_wal", "Task insert, held connection, WAL", "paired", None),
    ("audit_list_100_wal", "Audit progress list of 100, WAL", "paired", None),
    ("audit_list_1_wal", "Audit progress list of 1, WAL", "paired", None),
    ("task_insert_shared_wal", "Task insert, beside a second writer and a reader, WAL", "paired", None),
    ("task_wait_wal", "Task wait, return after the daemon's delete, WAL", "paired", None),
    ("task_insert_default_tmpfs", "Task insert, SQLite default, tmpfs", "paired", 1.3),
    ("task_insert_held_tmpfs", "Task insert, held connection, tmpfs", "paired", 1.3),
    ("audit_list_100_tmpfs", "Audit progress list of 100, tmpfs", "paired", 1.3),
    ("monitor_rules_10000", "Monitor rules, 10,000 to bodies", "cpu_time", 2.0),
    ("pagecache_rules_10000", "Page-cache rules, 10,000 to fields", "cpu_time", 1.5),
    ("webapi_post_1000", "Web API post, 1,000 page-cache rules", "paired", 1.3),
    ("webapi_post_1000_cpu", "Web API post, 1,000 page-cache rules, process CPU", "paired", 1.3),
    ("webapi_transport", "Web API post, transport only (one post)", "paired", 1.3),
    ("logging_disabled", "Logging, disabled level-5 message", "cpu_time", ("ns", 5.0)),
    ("logging_disabled_direct", "Logging, disabled level-5 message, builder made directly", "cpu_time", ("ns", 30.0)),
    ("logging_enabled", "Logging, enabled message into a dropping sink", "cpu_time", None),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
METRIC_NAMES = {"real_time": "real time", "cpu_time": "CPU time", "paired": "p50", "paired_p99": "p99"}


def load_benchmarks(directory):
    """{(path, side): {metric: [one value per repetition, in ns for times]}}"""
    runs = {}
    for name in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(name) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            parts = b["run_name"].split("/")
            if len(parts) < 2 or parts[1] not in ("ours", "baseline", "paired"):
                continue
            if parts[1] == "paired":
                for side in ("ours", "baseline"):
                    values = runs.setdefault((parts[0], side), {})
                    values.setdefault("paired", []).append(b[side + "_us"] * 1e3)
                    values.setdefault("paired_p99", []).append(b[side + "_p99_us"] * 1e3)
                continue
            values = runs.setdefault((parts[0], parts[1]), {})
            scale = UNIT_NS[b.get("time_unit", "ns")]
            values.setdefault("real_time", []).append(b["real_time"] * scale)
            values.setdefault("cpu_time", []).append(b["cpu_time"] * scale)
    return runs


def load_probes(directory):
    path = os.path.join(directory, "component_probe.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f).get("probes", [])


def human(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"


def table_rows(runs):
    rows = []
    for path, label, metric, goal in ROWS:
        ours = runs.get((path, "ours"), {}).get(metric)
        base = runs.get((path, "baseline"), {}).get(metric)
        measure = METRIC_NAMES.get(metric, metric)
        if not ours or not base:
            rows.append([label, measure, "not measured", "", "", goal_text(goal), ""])
            continue
        o, b = statistics.median(ours), statistics.median(base)
        if metric.startswith("paired") and len(ours) == len(base):
            # Both sides of a repetition ran in the same moments: compare them
            # within each repetition, so a busy spell of the machine that
            # falls on one repetition does not make a ratio of its own.
            ratio = statistics.median(x / y for x, y in zip(ours, base))
        else:
            ratio = o / b
        if goal is None:
            met = ""
        elif isinstance(goal, tuple):
            met = "yes" if o <= goal[1] * UNIT_NS[goal[0]] else "NO"
        else:
            met = "yes" if ratio <= goal else "NO"
        rows.append([label, measure, human(o), human(b), f"{ratio:.2f}x", goal_text(goal), met])
    return rows


def goal_text(goal):
    if goal is None:
        return "-"
    if isinstance(goal, tuple):
        return f"<= {goal[1]:g} {goal[0]}"
    return f"<= {goal:g}x"


def print_table(header, rows, markdown):
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            print("| " + " | ".join(row) + " |")
        return
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    for row in [header, ["-" * w for w in widths]] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    markdown = "--markdown" in sys.argv
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 64
    directory = args[0]
    runs = load_benchmarks(directory)
    repetitions = max((len(v) for r in runs.values() for v in r.values()), default=0)
    print(f"\nHot paths: median of {repetitions} repetitions; ratio = ours / baseline, same run\n")
    print_table(["Path", "Measure", "Ours", "Baseline", "Ratio", "Goal", "Met"], table_rows(runs), markdown)

    probes = load_probes(directory)
    if probes:
        print("\nComponent process: idle cost, memory, scale\n")
        rows = []
        for p in probes:
            met = "" if "met" not in p else ("yes" if p["met"] else "NO")
            rows.append([p["name"], f"{p['figure']:.2f} {p['unit']}", p["goal"] or "-", met])
        print_table(["Measure", "Figure", "Goal", "Met"], rows, markdown)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Prints the summary table of one run of orbatune_bench.

Reads the JSON that `orbatune_bench --benchmark_out=FILE
--benchmark_out_format=json` wrote and prints every figure beside the floor
measured in the same run, their ratio, and whether each goal is met. With
repetitions, each value is the median over the repetitions. Goals are
reported, never enforced: the exit status says only whether the file could be
read.
"""

import argparse
import json
import os
import statistics
import sys

# A figure or a floor: a benchmark's run name (without the /real_time,
# /threads:N ... suffixes), the thread count, and what to read from its rows.
#   "time"  the real time per iteration, in ns
#   "rate"  calls per second (counter per_second, else items_per_second)
#   any other string: that counter
class Metric:
    def __init__(self, name, what, threads=1):
        self.name = name
        self.what = what
        self.threads = threads


TIME = "time"
RATE = "rate"

# Growth of the anonymous resident size (heap, stacks: where a leak shows)
# over the million calls that still counts as none: a few pages of allocator
# bookkeeping, far below one byte per call. The whole resident size is
# printed too, but not judged: its file-backed part (the libraries' code)
# moves with the page cache, whatever the process does.
ANON_GROWTH_TOLERANCE_KIB = 64

MIN_CORES_FOR_SCALING_GOAL = 8


class Results:
    def __init__(self, document):
        self.context = document.get("context", {})
        self.rows = [r for r in document.get("benchmarks", [])
                     if r.get("run_type", "iteration") == "iteration"]

    def _matching(self, metric):
        matches = []
        for row in self.rows:
            run_name = row.get("run_name", row.get("name", ""))
            if run_name != metric.name and not run_name.startswith(metric.name + "/"):
                continue
            if int(row.get("threads", 1)) != metric.threads:
                continue
            matches.append(row)
        return matches

    def error(self, metric):
        for row in self._matching(metric):
            if row.get("error_occurred"):
                return row.get("error_message", "error")
        return None

    def value(self, metric):
        """The median of the metric over the repetitions, or None."""
        values = []
        for row in self._matching(metric):
            if row.get("error_occurred"):
                continue
            v = _read(row, metric.what)
            if v is not None:
                values.append(v)
        if not values:
            return None
        return statistics.median(values)


_TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def _read(row, what):
    if what == TIME:
        return float(row["real_time"]) * _TO_NS[row.get("time_unit", "ns")]
    if what == RATE:
        if "per_second" in row:
            return float(row["per_second"])
        if "items_per_second" in row:
            return float(row["items_per_second"])
        return None
    if what in row:
        return float(row[what])
    return None


def format_time(ns):
    if ns is None:
        return "—"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns / 1e6:.2f} ms"


def format_rate(per_second):
    if per_second is None:
        return "—"
    if per_second >= 1e6:
        return f"{per_second / 1e6:.2f} M/s"
    if per_second >= 1e3:
        return f"{per_second / 1e3:.1f} k/s"
    return f"{per_second:.0f} /s"


def format_bytes(count):
    if count is None:
        return "—"
    return f"{count:,.0f} B"


def format_kib(kib):
    if kib is None:
        return "—"
    return f"{kib:,.0f} KiB"


def format_ratio(ratio):
    if ratio is None:
        return "—"
    return f"{ratio:.2f}x"


class Table:
    HEADER = ("Figure", "Value", "Floor", "Floor value", "Ratio", "Goal")

    def __init__(self):
        self.rows = []
        self.goals = []

    def section(self, title):
        self.rows.append((f"**{title}**", "", "", "", "", ""))

    def add(self, label, value, floor_label="", floor_value="", ratio="", goal=""):
        self.rows.append((label, value, floor_label, floor_value, ratio, goal))

    def goal(self, text, verdict):
        self.goals.append((text, verdict))
        return verdict

    def render(self):
        widths = [max(len(row[i]) for row in self.rows + [self.HEADER])
                  for i in range(len(self.HEADER))]

        def line(cells):
            return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

        out = [line(self.HEADER), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        out += [line(row) for row in self.rows]
        return "\n".join(out)


def verdict(met):
    if met is None:
        return "no figure"
    return "met" if met else "NOT MET"


def ratio_of(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def describe(results, metric, formatter):
    err = results.error(metric)
    value = results.value(metric)
    if value is None and err:
        return None, f"error: {err}"
    return value, formatter(value)


def build_table(results, cores):
    table = Table()

    # In one process: every figure against the direct virtual call.
    table.section("In one process")
    floor = Metric("floor/direct_call_16", TIME)
    floor_value, floor_text = describe(results, floor, format_time)
    floor_label = "direct virtual call, 16 → 16"
    in_process = [
        ("fromBinder, local object: tarvoGetConfig 16 → 16", "inproc/local/tarvoGetConfig_16", None),
        ("fromBinder, local object: tarvoEvent 32 B + 4", "inproc/local/tarvoEvent", None),
        ("fromBinder, local object: getInterfaceVersion", "inproc/local/getInterfaceVersion", None),
        ("proxy on a local binder: tarvoGetConfig 16 → 16", "inproc/proxy/tarvoGetConfig_16", 10.0),
        ("proxy on a local binder: tarvoEvent 32 B + 4", "inproc/proxy/tarvoEvent", None),
        ("proxy on a local binder: getInterfaceVersion, cached",
         "inproc/proxy/getInterfaceVersion_cached", None),
        ("proxy on a local binder: getInterfaceVersion, uncached (fresh proxy)",
         "inproc/proxy/getInterfaceVersion_uncached", None),
    ]
    for label, name, limit in in_process:
        value, text = describe(results, Metric(name, TIME), format_time)
        ratio = ratio_of(value, floor_value)
        goal = ""
        if limit is not None:
            met = None if ratio is None else ratio <= limit
            goal = f"≤ {limit:g}x: " + table.goal(
                f"in-process proxy tarvoGetConfig within {limit:g}x the direct call",
                verdict(met))
        table.add(label, text, floor_label, floor_text, format_ratio(ratio), goal)

    # Across processes: round trips against the raw socket ping-pong.
    table.section("Across processes (client and service in two processes)")

    def switches(name):
        client = results.value(Metric(name, "wakeups_per_call_client"))
        server = results.value(Metric(name, "wakeups_per_call_server"))
        if client is None or server is None:
            return "—"
        return f"{client:.2f} / {server:.2f}"

    for length, floor_bytes in ((16, 64), (1024, 4096)):
        for what, word in (("p50_ns", "median"), ("p99_ns", "p99")):
            floor_metric = Metric(f"floor/pingpong_{floor_bytes}", what)
            floor_value, floor_text = describe(results, floor_metric, format_time)
            value, text = describe(results, Metric(f"xproc/tarvoGetConfig_{length}", what),
                                   format_time)
            ratio = ratio_of(value, floor_value)
            goal = ""
            if length == 16 and what == "p50_ns":
                met = None if ratio is None else ratio <= 1.15
                goal = "≤ 1.15x: " + table.goal(
                    "cross-process tarvoGetConfig within 1.15x the raw 64-byte ping-pong",
                    verdict(met))
            size = "16 → 16" if length == 16 else "1024 → 1024 (4 KiB)"
            table.add(f"tarvoGetConfig {size}, {word}", text,
                      f"raw {floor_bytes} B ping-pong, {word}", floor_text,
                      format_ratio(ratio), goal)
        table.add("  wake-ups per call, client / service",
                  switches(f"xproc/tarvoGetConfig_{length}"), "raw ping-pong, both ends",
                  switches(f"floor/pingpong_{floor_bytes}"))

    floor_value, floor_text = describe(results, Metric("floor/oneway_64", RATE), format_rate)
    value, text = describe(results, Metric("xproc/tarvoEvent_oneway", RATE), format_rate)
    ratio = ratio_of(value, floor_value)
    met = None if ratio is None else ratio >= 0.8
    table.add("tarvoEvent one-way, one thread, in order", text,
              "raw 64 B one write per message", floor_text, format_ratio(ratio),
              "≥ 0.8x: " + table.goal(
                  "one-way tarvoEvent at least 0.8x the raw one-write-per-message rate",
                  verdict(met)))
    table.add("  wake-ups per call, client / service",
              switches("xproc/tarvoEvent_oneway"), "raw one-way, writer / reader",
              switches("floor/oneway_64"))

    one_thread, _ = describe(results, Metric("xproc/tarvoGetConfig_16_threaded", RATE, 1),
                             format_rate)
    for threads in (1, 2, 4, 8):
        floor_value, floor_text = describe(
            results, Metric("floor/pingpong_64_threaded", RATE, threads), format_rate)
        value, text = describe(
            results, Metric("xproc/tarvoGetConfig_16_threaded", RATE, threads), format_rate)
        ratio = ratio_of(value, floor_value)
        goal = ""
        if threads > 1:
            scaling = ratio_of(value, one_thread)
            goal = f"{format_ratio(scaling)} of 1 thread"
            if threads == 8:
                if cores < MIN_CORES_FOR_SCALING_GOAL:
                    judged = f"not judged ({cores} cores)"
                    table.goal("8 client threads at least 4x one thread", judged)
                else:
                    judged = table.goal("8 client threads at least 4x one thread",
                                        verdict(None if scaling is None else scaling >= 4.0))
                goal += f"; ≥ 4x: {judged}"
        table.add(f"tarvoGetConfig calls/s, {threads} client thread{'s' if threads > 1 else ''}",
                  text, f"raw 64 B ping-pong, {threads} thread{'s' if threads > 1 else ''}",
                  floor_text, format_ratio(ratio), goal)

    # Memory: absolute figures; the resident sizes are their own floor.
    table.section("Memory")
    value, text = describe(results, Metric("memory/proxy", "bytes_per_proxy"), format_bytes)
    table.add("heap per proxy object", text)
    value, text = describe(results, Metric("memory/idle_connection", "heap_bytes_per_connection"),
                           format_bytes)
    table.add("heap per idle connection (both ends)", text)
    value, text = describe(results, Metric("memory/idle_connection", "rss_bytes_per_connection"),
                           format_bytes)
    table.add("resident size per idle connection (both ends)", text)
    value, text = describe(results, Metric("memory/idle_connection", "fds_per_connection"),
                           lambda v: "—" if v is None else f"{v:.1f}")
    table.add("descriptors per idle connection (both ends)", text)

    million = Metric("memory/million_calls", "calls")
    calls = results.value(million)
    calls_text = "—" if calls is None else f"{calls:,.0f}"
    err = results.error(million)
    growths = []
    for side in ("client", "service"):
        for kind, label in (("rss", "resident size"), ("anon", "anonymous resident size")):
            before = results.value(Metric("memory/million_calls", f"{side}_{kind}_before_kib"))
            after = results.value(Metric("memory/million_calls", f"{side}_{kind}_after_kib"))
            growth = None if before is None or after is None else after - before
            if kind == "anon":
                growths.append(growth)
            after_text = f"error: {err}" if after is None and err else format_kib(after)
            table.add(f"{side} {label} after {calls_text} calls", after_text,
                      "before them", format_kib(before), format_ratio(ratio_of(after, before)),
                      "" if growth is None else f"growth {growth:+,.0f} KiB")
    met = None if None in growths else all(g <= ANON_GROWTH_TOLERANCE_KIB for g in growths)
    table.goal(f"no growth over {calls_text} calls: anonymous resident size "
               f"(heap, stacks) at most {ANON_GROWTH_TOLERANCE_KIB} KiB larger in each process",
               verdict(met))
    return table


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", help="JSON written by orbatune_bench --benchmark_out")
    args = parser.parse_args()
    try:
        with open(args.results, encoding="utf-8") as f:
            document = json.load(f)
    except (OSError, ValueError) as e:
        print(f"summary: cannot read {args.results}: {e}", file=sys.stderr)
        return 1

    results = Results(document)
    cores = os.cpu_count() or 1
    context = results.context
    load = context.get("load_avg", [])
    print(f"Machine: {cores} cores (nproc), {cpu_model()}; "
          f"load average at start {', '.join(f'{x:.2f}' for x in load) or 'unknown'}; "
          f"run {context.get('date', 'unknown')}")
    reps = max((int(r.get("repetitions", 1)) for r in results.rows), default=1)
    print(f"Each value is the median of {reps} repetition{'s' if reps > 1 else ''}; "
          "ratio = figure / floor.")
    print()
    table = build_table(results, cores)
    print(table.render())
    print()
    print("Goals:")
    for text, judged in table.goals:
        print(f"- {text}: {judged}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

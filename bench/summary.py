#!/usr/bin/env python3
"""Prints the summary tables of one run of orbatune_bench.

Reads the JSON that `orbatune_bench --benchmark_out=FILE
--benchmark_out_format=json` wrote and, with --instructions DIR, the
callgrind dumps of one `orbatune_bench --orbatune_instructions=N` run under
`valgrind --tool=callgrind` (scripts/bench makes both). Prints one table per
placement: every figure beside the floor measured in the same run and the
same placement, their ratio, the CPU time and heap allocations per call of
each side, and every goal as met or not met with its figure. A goal whose
figure is missing says so ("unknown") and counts as not met. With
repetitions, each value is the median over the repetitions. Goals are
reported, never enforced: the exit status says only whether the files could
be read.
"""

import argparse
import glob
import json
import os
import re
import statistics
import sys

TIME = "time"
RATE = "rate"

# Growth of the anonymous resident size (heap, stacks: where a leak shows)
# over the million calls that still counts as none: a few pages of allocator
# bookkeeping, far below one byte per call. The whole resident size is
# printed too, but not judged: its file-backed part (the libraries' code)
# moves with the page cache, whatever the process does.
ANON_GROWTH_TOLERANCE_KIB = 64

# Heap allocations per call that still count as none: the readings of the
# service's counters before and after a loop are calls of their own, whose
# few allocations fall partly inside the counted stretch.
NO_ALLOCATION_TOLERANCE = 0.01

ONE_CPU = "one_cpu"
TWO_CPUS = "two_cpus"
EIGHT_CPUS = "eight_cpus"


class Results:
    def __init__(self, document):
        self.context = document.get("context", {})
        self.rows = [r for r in document.get("benchmarks", [])
                     if r.get("run_type", "iteration") == "iteration"]

    def _matching(self, name, threads):
        matches = []
        for row in self.rows:
            run_name = row.get("run_name", row.get("name", ""))
            if run_name != name and not re.fullmatch(
                    re.escape(name) + r"(/(real_time|manual_time|[a-z_]+:\d+))*",
                    run_name):
                continue
            if int(row.get("threads", 1)) != threads:
                continue
            matches.append(row)
        return matches

    def error(self, name, threads=1):
        for row in self._matching(name, threads):
            if row.get("error_occurred"):
                return row.get("error_message", "error")
        return None

    def value(self, name, what, threads=1):
        """The median of `what` over the repetitions, or None."""
        values = []
        for row in self._matching(name, threads):
            if row.get("error_occurred"):
                continue
            v = _read(row, what)
            if v is not None:
                values.append(v)
        return statistics.median(values) if values else None

    def ratio(self, name, numerator, denominator, threads=1):
        """The median over the repetitions of each repetition's ratio of two
        of its values: a figure and the floor measured beside it."""
        ratios = []
        for row in self._matching(name, threads):
            if row.get("error_occurred"):
                continue
            a, b = _read(row, numerator), _read(row, denominator)
            if a is not None and b:
                ratios.append(a / b)
        return statistics.median(ratios) if ratios else None

    def ran(self, name, threads=1):
        return bool(self._matching(name, threads))


_TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def _read(row, what):
    if what == TIME:
        return float(row["real_time"]) * _TO_NS[row.get("time_unit", "ns")]
    if what == RATE:
        for key in ("per_second", "items_per_second"):
            if key in row:
                return float(row[key])
        return None
    return float(row[what]) if what in row else None


def read_instructions(directory):
    """Instructions per call of each callgrind window, by window name, and
    the calls each window counted; or None and why not."""
    calls = None
    try:
        with open(os.path.join(directory, "calls"), encoding="utf-8") as f:
            calls = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return None, None, "no call count in " + directory
    per_call = {}
    for path in glob.glob(os.path.join(directory, "callgrind.out.*.*")):
        name = totals = None
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"desc: Trigger: Client Request: (\S+)", line)
                if m:
                    name = m.group(1)
                # "totals" is the sum over the dump's cost lines; the header's
                # "summary" also holds costs of threads that no window reset.
                m = re.match(r"totals: (\d+)", line)
                if m:
                    totals = int(m.group(1))
        if name and totals is not None and calls > 0:
            per_call[name] = totals / calls
    if not per_call:
        return None, None, "no callgrind dumps in " + directory
    return per_call, calls, None


def fmt_time(ns):
    if ns is None:
        return "—"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns / 1e6:.2f} ms"


def fmt_rate(per_second):
    if per_second is None:
        return "—"
    if per_second >= 1e6:
        return f"{per_second / 1e6:.2f} M/s"
    if per_second >= 1e3:
        return f"{per_second / 1e3:.1f} k/s"
    return f"{per_second:.0f} /s"


def fmt_ratio(ratio):
    return "—" if ratio is None else f"{ratio:.2f}x"


def fmt_goal_ratio(ratio):
    """A ratio judged against a limit: one digit more than the tables, so
    that a figure just over the limit does not print as the limit."""
    return "—" if ratio is None else f"{ratio:.3f}x"


def fmt_count(value, digits=0):
    return "—" if value is None else f"{value:,.{digits}f}"


def fmt_kib(kib):
    return "—" if kib is None else f"{kib:,.0f} KiB"


def fmt_bytes(count):
    return "—" if count is None else f"{count:,.0f} B"


def ratio_of(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def pair(a, b, formatter):
    if a is None and b is None:
        return "—"
    return f"{formatter(a)} / {formatter(b)}"


class Goals:
    """Every goal with its verdict; a missing figure is unknown, not met."""

    def __init__(self):
        self.entries = []

    def judge(self, text, figure_text, met, why_unknown="no figure"):
        if met is None:
            verdict = f"unknown ({why_unknown})"
        else:
            verdict = "met" if met else "NOT MET"
        self.entries.append((text, figure_text, verdict))
        return verdict


class Table:
    def __init__(self, title, header):
        self.title = title
        self.header = header
        self.rows = []
        self.notes = []

    def add(self, *cells):
        cells = list(cells) + [""] * (len(self.header) - len(cells))
        self.rows.append(tuple(cells))

    def render(self):
        widths = [max(len(str(row[i])) for row in self.rows + [self.header])
                  for i in range(len(self.header))]

        def line(cells):
            return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

        out = [f"#### {self.title}", ""]
        if self.rows:
            out += [line(self.header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
            out += [line(row) for row in self.rows]
        if self.notes:
            out += [""] + self.notes
        return "\n".join(out)


CROSS_HEADER = ("Figure", "Median", "p99", "Ratio (median / p99)", "CPU per call client / service",
                "Wake-ups per call", "Allocations per call", "Instructions per call", "Goal")


def cross_process_table(results, goals, placement, title, skipped_why, instructions):
    """`instructions`: callgrind's counts per call by window name, or None."""
    table = Table(title, CROSS_HEADER)
    counts = instructions or {}

    def instruction_pair(client_window, service_window):
        return pair(counts.get(client_window), counts.get(service_window), fmt_count)

    def judge(text, figure_text, met):
        return goals.judge(text, figure_text, met, skipped_why or "no figure")

    if skipped_why:
        table.notes.append(f"Not run: {skipped_why}.")

    def side_figures(name, prefix=""):
        def get(what):
            return results.value(name, prefix + what)
        cpu = pair(get("cpu_ns_per_call_client"), get("cpu_ns_per_call_server"), fmt_time)
        wake = pair(get("wakeups_per_call_client"), get("wakeups_per_call_server"),
                    lambda v: fmt_count(v, 2))
        allocs = pair(get("allocs_per_call_client"), get("allocs_per_call_server"),
                      lambda v: fmt_count(v, 2))
        return cpu, wake, allocs

    place_text = "one CPU" if placement == ONE_CPU else "two CPUs"
    prefix = placement + "/"
    for length, floor_bytes in ((16, 64), (1024, 4096)):
        spins = [("", "")]
        if placement == TWO_CPUS and length == 16:
            spins = [("/spin_off", ", caller's spin off"), ("", ", caller's spin as configured")]
        for suffix, label in spins:
            name = f"{prefix}xproc/tarvoGetConfig_{length}{suffix}"
            err = results.error(name)
            f50 = results.value(name, "floor_p50_ns")
            f99 = results.value(name, "floor_p99_ns")
            p50 = results.value(name, "p50_ns")
            p99 = results.value(name, "p99_ns")
            r50 = results.ratio(name, "p50_ns", "floor_p50_ns")
            r99 = results.ratio(name, "p99_ns", "floor_p99_ns")
            cpu, wake, allocs = side_figures(name, "floor_")
            table.add(f"raw {floor_bytes} B ping-pong, beside the next row (floor)",
                      f"error: {err}" if f50 is None and err else fmt_time(f50), fmt_time(f99),
                      "1.00x", cpu, wake, allocs,
                      instruction_pair("pingpong-client", "pingpong-server")
                      if length == 16 else "—")
            cpu, wake, allocs = side_figures(name)
            floor_server_cpu = results.value(name, "floor_cpu_ns_per_call_server")
            goal_cells = []
            if length == 16:
                if placement == ONE_CPU:
                    limit = 1.05
                elif suffix == "/spin_off":
                    limit = 1.0
                else:
                    limit = 0.5
                spin_text = {"/spin_off": " with the caller's spin off",
                             "": " with the caller's spin on" if placement == TWO_CPUS else ""}[suffix]
                goal_cells.append(f"≤ {limit:g}x: " + judge(
                    f"tarvoGetConfig(16), {place_text}{spin_text}: median at most {limit:g}x "
                    f"the raw 64 B ping-pong", fmt_goal_ratio(r50),
                    None if r50 is None else r50 <= limit))
                if suffix == "":
                    goal_cells.append("p99 ≤ 1.5x: " + judge(
                        f"tarvoGetConfig(16), {place_text}: p99 at most 1.5x the raw p99",
                        fmt_goal_ratio(r99), None if r99 is None else r99 <= 1.5))
                if placement == TWO_CPUS:
                    service_cpu = results.value(name, "cpu_ns_per_call_server")
                    met = (None if service_cpu is None or floor_server_cpu is None
                           else service_cpu <= floor_server_cpu)
                    goal_cells.append("service CPU ≤ raw server's: " + judge(
                        f"tarvoGetConfig(16), two CPUs{spin_text}: service CPU per call no "
                        f"higher than the raw server's",
                        f"{fmt_time(service_cpu)} vs {fmt_time(floor_server_cpu)}", met))
            size = "16 → 16" if length == 16 else "1024 → 1024 (4 KiB)"
            # Counted with the caller's spin off: the work of a call, not its
            # waiting; the same figure for both rows of the two-CPU run.
            table.add(f"tarvoGetConfig {size}{label}",
                      f"error: {err}" if p50 is None and err else fmt_time(p50), fmt_time(p99),
                      f"{fmt_ratio(r50)} / {fmt_ratio(r99)}", cpu, wake, allocs,
                      instruction_pair("xproc-client", "xproc-service") if length == 16 else "—",
                      "; ".join(goal_cells))

    name = f"{prefix}xproc/tarvoEvent_oneway"
    err = results.error(name)
    floor_rate = results.value(name, "floor_per_second")
    rate = results.value(name, RATE)
    ratio = results.ratio(name, "per_second", "floor_per_second")
    cpu, wake, allocs = side_figures(name, "floor_")
    table.add("raw 64 B one write per message, after the next row's burst (floor)",
              f"error: {err}" if floor_rate is None and err else fmt_rate(floor_rate), "",
              "1.00x", cpu, wake, allocs, "—")
    cpu, wake, allocs = side_figures(name)
    table.add("tarvoEvent one-way, in order",
              f"error: {err}" if rate is None and err else fmt_rate(rate), "",
              fmt_ratio(ratio), cpu, wake, allocs,
              instruction_pair("oneway-client", "oneway-service"),
              "≥ 0.9x: " + judge(
                  f"one-way tarvoEvent, {place_text}: at least 0.9x the raw one-write rate",
                  fmt_goal_ratio(ratio), None if ratio is None else ratio >= 0.9))
    return table


def threaded_table(results, goals, skipped_why):
    table = Table("Eight CPUs: each client thread, and the service thread (or raw peer) that "
                  "answers it, on a CPU of its own",
                  ("Figure", "Calls/s", "Raw 64 B ping-pong", "Ratio", "Scaling", "Goal"))
    if skipped_why:
        table.notes.append(f"Not run: {skipped_why}.")
    name = f"{EIGHT_CPUS}/xproc/tarvoGetConfig_16_threaded"
    floor = f"{EIGHT_CPUS}/floor/pingpong_64_threaded"
    one = results.value(name, RATE, 1)
    for threads in (1, 2, 4, 8):
        rate = results.value(name, RATE, threads)
        floor_rate = results.value(floor, RATE, threads)
        scaling = ratio_of(rate, one)
        goal = ""
        if threads == 8:
            goal = "≥ 6x one thread: " + goals.judge(
                "8 client threads on 8 pinned CPUs: at least 6x one thread",
                fmt_goal_ratio(scaling), None if scaling is None else scaling >= 6.0,
                skipped_why or "no figure")
        table.add(f"tarvoGetConfig(16), {threads} client thread{'s' if threads > 1 else ''}",
                  fmt_rate(rate), fmt_rate(floor_rate), fmt_ratio(ratio_of(rate, floor_rate)),
                  fmt_ratio(scaling) if threads > 1 else "", goal)
    return table


def in_process_table(results, goals, cpu_text):
    table = Table(f"In one process, pinned to {cpu_text}",
                  ("Figure", "Time", "Ratio to the direct call", "Allocations per call", "Goal"))
    floor = "inproc/floor/direct_call_16"
    floor_time = results.value(floor, TIME)
    table.add("direct virtual call, 16 → 16 (floor)", fmt_time(floor_time), "1.00x",
              fmt_count(results.value(floor, "allocs_per_call"), 2))
    figures = [
        ("fromBinder, local object: tarvoGetConfig 16 → 16", "inproc/local/tarvoGetConfig_16"),
        ("fromBinder, local object: tarvoEvent 32 B + 4", "inproc/local/tarvoEvent"),
        ("fromBinder, local object: getInterfaceVersion", "inproc/local/getInterfaceVersion"),
        ("proxy on a local binder: tarvoGetConfig 16 → 16", "inproc/proxy/tarvoGetConfig_16"),
        ("proxy on a local binder: tarvoEvent 32 B + 4", "inproc/proxy/tarvoEvent"),
        ("proxy on a local binder: getInterfaceVersion, cached",
         "inproc/proxy/getInterfaceVersion_cached"),
        ("proxy on a local binder: getInterfaceVersion, uncached (fresh proxy)",
         "inproc/proxy/getInterfaceVersion_uncached"),
    ]
    for label, name in figures:
        value = results.value(name, TIME)
        err = results.error(name)
        ratio = ratio_of(value, floor_time)
        goal = ""
        if name == "inproc/proxy/tarvoGetConfig_16":
            goal = "≤ 10x: " + goals.judge(
                "in-process proxy tarvoGetConfig(16): at most 10x the direct call",
                fmt_goal_ratio(ratio), None if ratio is None else ratio <= 10.0)
        table.add(label, f"error: {err}" if value is None and err else fmt_time(value),
                  fmt_ratio(ratio), fmt_count(results.value(name, "allocs_per_call"), 2), goal)
    return table


def instructions_table(per_call, calls, why_missing, goals):
    counted = f"{calls:,} calls per figure, " if calls else ""
    table = Table(f"User-space instructions per call (callgrind, {counted}caller's spin off)",
                  ("Figure", "Instructions per call", "Floor", "Floor's", "Ratio", "Goal"))
    if per_call is None:
        table.notes.append(f"Not counted: {why_missing}.")
        per_call = {}
    get = per_call.get
    table.add("in-process proxy tarvoGetConfig(16)", fmt_count(get("inproc-proxy")),
              "direct call", fmt_count(get("direct-call")),
              fmt_ratio(ratio_of(get("inproc-proxy"), get("direct-call"))),
              "≤ 1,600: " + goals.judge(
                  "in-process proxy tarvoGetConfig(16): at most 1,600 instructions per call",
                  fmt_count(get("inproc-proxy")),
                  None if get("inproc-proxy") is None else get("inproc-proxy") <= 1600,
                  why_missing or "no figure"))
    for side, window, floor_window in (("client", "xproc-client", "pingpong-client"),
                                       ("service", "xproc-service", "pingpong-server")):
        value = get(window)
        table.add(f"tarvoGetConfig(16) across processes, {side}", fmt_count(value),
                  f"raw 64 B ping-pong, {'near end' if side == 'client' else 'echo peer'}",
                  fmt_count(get(floor_window)), fmt_ratio(ratio_of(value, get(floor_window))),
                  "≤ 2,000: " + goals.judge(
                      f"cross-process round trip: at most 2,000 instructions per call, {side}",
                      fmt_count(value), None if value is None else value <= 2000,
                      why_missing or "no figure"))
    for side, window in (("client, the send", "oneway-client"),
                         ("service, the run", "oneway-service")):
        table.add(f"one-way tarvoEvent across processes, {side}", fmt_count(get(window)))
    return table


def memory_table(results, goals):
    table = Table("Memory", ("Figure", "Value", "Before", "Growth"))
    table.add("heap per proxy object", fmt_bytes(results.value("memory/proxy", "bytes_per_proxy")))
    table.add("heap per idle connection (both ends)",
              fmt_bytes(results.value("memory/idle_connection", "heap_bytes_per_connection")))
    table.add("resident size per idle connection (both ends)",
              fmt_bytes(results.value("memory/idle_connection", "rss_bytes_per_connection")))
    table.add("descriptors per idle connection (both ends)",
              fmt_count(results.value("memory/idle_connection", "fds_per_connection"), 1))
    million = "memory/million_calls"
    calls = results.value(million, "calls")
    calls_text = "—" if calls is None else f"{calls:,.0f}"
    err = results.error(million)
    growths = []
    for side in ("client", "service"):
        for kind, label in (("rss", "resident size"), ("anon", "anonymous resident size")):
            before = results.value(million, f"{side}_{kind}_before_kib")
            after = results.value(million, f"{side}_{kind}_after_kib")
            growth = None if before is None or after is None else after - before
            if kind == "anon":
                growths.append(growth)
            table.add(f"{side} {label} after {calls_text} calls",
                      f"error: {err}" if after is None and err else fmt_kib(after),
                      fmt_kib(before), "—" if growth is None else f"{growth:+,.0f} KiB")
    met = None if None in growths else all(g <= ANON_GROWTH_TOLERANCE_KIB for g in growths)
    figure = " / ".join("—" if g is None else f"{g:+,.0f} KiB" for g in growths)
    goals.judge(f"no resident-size growth over {calls_text} calls (anonymous resident size, "
                f"client / service, at most {ANON_GROWTH_TOLERANCE_KIB} KiB)", figure, met)
    return table


def allocation_goal(results, goals, placements_run):
    worst = None
    figures = []
    for placement in placements_run:
        name = f"{placement}/xproc/tarvoGetConfig_16"
        for side in ("client", "server"):
            v = results.value(name, f"allocs_per_call_{side}")
            if v is None:
                continue
            figures.append(v)
            worst = v if worst is None else max(worst, v)
    if placements_run and len(figures) < 2 * len(placements_run):
        worst = None
    client = results.value(f"{TWO_CPUS}/xproc/tarvoGetConfig_16", "allocs_per_call_client")
    server = results.value(f"{TWO_CPUS}/xproc/tarvoGetConfig_16", "allocs_per_call_server")
    goals.judge("no heap allocation per call on either side of tarvoGetConfig(16) across "
                f"processes (at most {NO_ALLOCATION_TOLERANCE} per call, every placement)",
                f"client {fmt_count(client, 2)} / service {fmt_count(server, 2)} (two CPUs)",
                None if worst is None else worst <= NO_ALLOCATION_TOLERANCE)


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
    parser.add_argument("--instructions", metavar="DIR",
                        help="callgrind dumps of an --orbatune_instructions run, and a file "
                             "'calls' with its call count")
    parser.add_argument("--instructions-skipped", metavar="WHY",
                        help="why there are no instruction counts (printed)")
    args = parser.parse_args()
    try:
        with open(args.results, encoding="utf-8") as f:
            document = json.load(f)
    except (OSError, ValueError) as e:
        print(f"summary: cannot read {args.results}: {e}", file=sys.stderr)
        return 1

    results = Results(document)
    context = results.context
    cpus = [c for c in context.get("orbatune_cpus", "").split(",") if c]
    skipped = [p for p in context.get("orbatune_skipped_placements", "").split(",") if p]
    load = context.get("load_avg", [])
    reps = max((int(r.get("repetitions", 1)) for r in results.rows), default=1)
    print(f"Machine: {os.cpu_count() or 1} CPUs (nproc), {cpu_model()}; load average at start "
          f"{', '.join(f'{x:.2f}' for x in load) or 'unknown'}; run {context.get('date', '?')}")
    print()
    print(f"CPUs chosen, quietest first: {', '.join(cpus) or 'unknown'}; "
          f"BINDER_HOST_CALLER_SPIN {context.get('binder_host_caller_spin', 'unknown')}; "
          f"BINDER_HOST_TRACE {context.get('binder_host_trace', 'unknown')}")
    print()
    print(f"Each value is the median of {reps} repetition{'s' if reps > 1 else ''}, interleaved. "
          "Across processes each figure's floor runs in the same benchmark, in blocks "
          "alternating with it on the same pinned CPUs, and the ratio is the median of the "
          "repetitions' ratios; CPU per call is each process's own CPU time (user + system).")
    print()

    goals = Goals()

    def skipped_why(placement, needed):
        if placement in skipped:
            return f"needs {needed} CPUs, this process may use {len(cpus)}"
        return None

    if args.instructions:
        per_call, calls, why = read_instructions(args.instructions)
    else:
        per_call, calls, why = None, None, args.instructions_skipped or "no callgrind run given"

    cpu = lambda i: f"CPU {cpus[i]}" if len(cpus) > i else "?"
    tables = [
        cross_process_table(results, goals, ONE_CPU,
                            f"One CPU: client and service both on {cpu(0)}",
                            skipped_why(ONE_CPU, 1), per_call),
        cross_process_table(results, goals, TWO_CPUS,
                            f"Two CPUs: client on {cpu(0)}, service on {cpu(1)}",
                            skipped_why(TWO_CPUS, 2), per_call),
        threaded_table(results, goals, skipped_why(EIGHT_CPUS, 8)),
        in_process_table(results, goals, cpu(0)),
    ]
    allocation_goal(results, goals, [p for p in (ONE_CPU, TWO_CPUS) if p not in skipped])
    tables.append(instructions_table(per_call, calls, why, goals))
    tables.append(memory_table(results, goals))
    for table in tables:
        print(table.render())
        print()

    print("#### Goals")
    print()
    for text, figure, verdict in goals.entries:
        print(f"- {text}: {verdict} ({figure})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the relay benchmark: the component against a bare omniORB relay and
against other middleware, all in the same three-process shape (sources ->
relay -> sink) on loopback, interleaved run by run. Writes results.md,
results.json and results.png; every run's raw files go under raw/."""

import argparse
import atexit
import datetime
import json
import os
import platform
import random
import shlex
import signal
import subprocess
import sys
import time

# The driver's modules are imported from the source tree; leave no
# compiled copies in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peerloss  # noqa: E402
import procs  # noqa: E402
import report  # noqa: E402
import systems  # noqa: E402
import writer  # noqa: E402
from procs import ProcError, free_port, now_ns, wait_port  # noqa: E402


class Plan:
    """How much of everything a run does. The full plan repeats each
    measurement three times; the quick one is for CI: a few hundred
    samples, once."""

    def __init__(self, quick, reps=None):
        self.quick = quick
        self.reps = reps or (1 if quick else 3)
        self.count = 400 if quick else 20000          # measured samples per run
        self.warmup = 100 if quick else 1000          # excluded, per run
        self.rate = 2000.0                            # paced, all sources together
        self.fast_rate = 20000.0                      # paced fast, all sources together
        # Flat out, the systems that pass a million samples a second get
        # more samples, so that the run lasts long enough for the relay's
        # CPU time (counted in 10 ms ticks) and for arrivals that come a
        # batch at a time to give a rate.
        self.high_rate_count = 20000 if quick else 500000
        self.fanout_subscribers = [1, 4, 16]
        self.fanout_count = 300 if quick else 3000
        self.pull_count = 400 if quick else 20000
        self.load_samples = 20000 if quick else 1000000
        self.idle_seconds = 1.0 if quick else 10.0
        self.idle_ms = 3000       # a lossless run that stalls this long has failed
        self.lossy_idle_ms = 1000  # "New" may skip samples, so it never completes
        # Slow and dead subscribers (peerloss.py): paced put() rate, length of
        # the windows before any signal, 1 s windows after each signal, how
        # long a new subscriber runs before its window, subscribers killed at once.
        self.peerloss_rate = 2000.0
        self.peerloss_base_s = 1 if quick else 3
        self.peerloss_windows = 2 if quick else 5
        self.peerloss_settle_s = 0.5 if quick else 1.0
        self.peerloss_many = 10 if quick else 50


class Bench:
    def __init__(self, args):
        self.args = args
        self.plan = Plan(args.quick, args.reps)
        self.build_dir = os.path.abspath(args.build_dir)
        self.peers_dir = os.path.abspath(args.peers_dir) if args.peers_dir else None
        self.tavrin_comp = os.path.abspath(args.tavrin_comp or self.tool("TavrinComp"))
        self.results_dir = os.path.abspath(args.results)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        self.raw_dir = os.path.join(self.results_dir, "raw", stamp)
        os.makedirs(self.raw_dir, exist_ok=True)
        self.dds_domain = random.randint(1, 200)
        self.services = []
        self.tavrin_args = shlex.split(args.tavrin_args)
        self.bare_args = shlex.split(args.bare_args)
        self.run_index = 0
        self.paced_cpus = paced_cpu_set(args.paced_cpus)

    def tool(self, name):
        return os.path.join(self.build_dir, "bin", name)

    def naming(self):
        """HOST:PORT of the one private omniNames of the whole bench,
        started on first use (by the rows whose components register)."""
        if not hasattr(self, "_naming"):
            port = free_port()
            base = os.path.join(self.raw_dir, "omninames")
            os.makedirs(base + "-log", exist_ok=True)
            names = procs.Proc("omniNames", ["omniNames", "-start", port, "-logdir",
                                             base + "-log", "-ORBendPoint",
                                             f"giop:tcp:127.0.0.1:{port}"], base)
            self.services.append(names)
            wait_port(port, 20, names)
            self._naming = f"127.0.0.1:{port}"
        return self._naming

    def peer(self, name):
        return os.path.join(self.peers_dir or "/nonexistent", "bin", name)

    def context(self, label, sources=1, count=None, warmup=None, rate=0.0, idle_ms=None):
        self.run_index += 1
        return systems.Context(self, os.path.join(self.raw_dir, f"{self.run_index:03d}-{label}"),
                               sources, count or self.plan.count,
                               self.plan.warmup if warmup is None else warmup,
                               rate, idle_ms or self.plan.idle_ms)

    def log(self, text):
        print(text, flush=True)


def relay_run(bench, system, ctx, sinks=1, subscription="Flush"):
    """One run: start relay and sinks, start the sources, let them go at one
    instant, and collect what every process measured."""
    record = {"system": system.key, "sources": ctx.sources, "rate": ctx.rate,
              "sinks": sinks, "subscription": subscription, "dir": ctx.dir}
    topo = None
    sources = []
    t0 = time.monotonic()
    try:
        topo = system.launch(ctx, sinks, subscription)
        sources = [system.source(ctx, topo, k) for k in range(ctx.sources)]
        for p in sources:
            p.ready(60)
        cpu_before = sum(p.stat() for p in topo.relays())
        go = now_ns() + 50_000_000
        for p in sources:
            p.send(f"go {go}")
        per_source = ctx.count_per_source + ctx.warmup_per_source
        budget = (per_source * ctx.sources / ctx.rate if ctx.rate else per_source / 500) + 120
        record["source"] = [p.result(budget) for p in sources]
        record["sink"] = [s.result(ctx.idle_ms / 1000 + 60) for s in topo.sinks]
        cpu_after = sum(p.stat() for p in topo.relays())
        sent = sum(r["sent"] for r in record["source"])
        # A chain of relay processes counts the CPU and memory of all of them.
        record["relay_cpu_us_per_sample"] = (cpu_after - cpu_before) * 1e6 / max(sent, 1)
        record["relay_rss_kb"] = sum(p.status_kb("VmRSS") for p in topo.relays())
    except Exception as e:  # the run is reported as failed, the bench goes on
        record["error"] = str(e)
    finally:
        for p in sources:
            p.send("stop")
        if topo is not None:
            topo.stop()
        for p in sources:
            p.stop()
    if topo is not None and "stdout" in topo.info and "error" not in record:
        # Every component of a chain traces each sample once: the count is
        # given per component, to be compared with the samples sent.
        outs = topo.info["stdout"]
        outs = outs if isinstance(outs, list) else [outs]
        hops = topo.info.get("hops", len(outs))
        record["trace_lines"] = sum(count_trace_lines(o) for o in outs) / hops
    record["wall_s"] = time.monotonic() - t0
    return record


def count_trace_lines(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if line == b"callback DirectInOut called\n":
                n += 1
    return n


def summarize(record):
    if "error" in record:
        return "FAILED: " + record["error"]
    sink = record["sink"][0]
    lat = sink["latency_ns"]
    call = record["source"][0]["call_ns"]
    lost = sum(s["lost"] for s in record["sink"])
    reordered = sum(s["reordered"] for s in record["sink"])
    batches = ""
    if "batch_mean" in record["source"][0]:
        batches = f"  batch {record['source'][0]['batch_mean']:.1f}"
    return (f"p50 {lat['p50'] / 1e3:7.1f} us  p99 {lat['p99'] / 1e3:8.1f} us  "
            f"{sink['throughput']:9.0f}/s  call p50 {call['p50'] / 1e3:6.1f} us  "
            f"lost {lost}  reordered {reordered}  "
            f"cpu {record['relay_cpu_us_per_sample']:.2f} us/sample{batches}")


def rotated(items, n):
    n %= len(items)
    return items[n:] + items[:n]


def paced_cpu_set(wanted):
    """The CPUs that every process of a paced run is held to, or None when
    this machine has too few to spare. The first CPU is left out where there
    are enough others: it tends to take more of the interrupts."""
    if wanted <= 0:
        return None
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) <= wanted:
        return None
    return cpus[1:wanted + 1] if len(cpus) > wanted + 1 else cpus[-wanted:]


class Pinned:
    """Holds the calling thread, and so every process it starts, to `cpus`
    (None: no change) until the block ends. Linux keeps an affinity per
    thread; children inherit the one of the thread that forks them."""

    def __init__(self, cpus):
        self.cpus = cpus

    def __enter__(self):
        if self.cpus:
            self.saved = os.sched_getaffinity(0)
            os.sched_setaffinity(0, self.cpus)

    def __exit__(self, *exc):
        if self.cpus:
            os.sched_setaffinity(0, self.saved)


# The systems whose figures a target divides, in a chain where each
# compared pair is next to each other: bare / Tavrin, Tavrin / Tavrin (batch),
# Tavrin (batch) / ZeroMQ. The machine drifts over minutes (one system's
# paced p50 moves by a fifth between runs a few minutes apart), while a
# round of every system takes minutes, so a ratio of two runs far apart in
# a round mostly measures the drift.
COMPARED = ("bare", "tavrin", "tavrin-batch", "zmq")


def relay_order(active, rep):
    """The order of one repetition: every system, rotated by `rep` as before,
    with the compared ones run back to back as one block. The block runs
    forwards in even repetitions and backwards in odd ones, so each system of
    a pair goes first equally often."""
    block = sorted((s for s in active if s.key in COMPARED), key=lambda s: COMPARED.index(s.key))
    if rep % 2:
        block.reverse()
    units = ([block] if block else []) + [[s] for s in active if s.key not in COMPARED]
    return [s for unit in rotated(units, rep) for s in unit]


def phase_relay(bench, active):
    """The headline: every system, paced (at two rates) and flat out, 1 and
    4 sources, interleaved so that a noisy moment of the machine hits all of
    them, the compared systems back to back (relay_order). Paced runs hold
    all their processes to a few CPUs (see --paced-cpus); flat-out runs may
    use every CPU."""
    plan = bench.plan
    runs = []
    scenarios = [("paced", 1), ("paced", 4), ("fast", 1), ("fast", 4), ("flat", 1), ("flat", 4)]
    rates = {"paced": plan.rate, "fast": plan.fast_rate, "flat": 0.0}
    for rep in range(plan.reps):
        for mode, nsrc in scenarios:
            for system in relay_order(active, rep):
                if getattr(system, "scenarios", None) and (mode, nsrc) not in system.scenarios:
                    continue
                rate = rates[mode]
                count = plan.high_rate_count if mode == "flat" and system.high_rate else None
                ctx = bench.context(f"{system.key}-{mode}{nsrc}", sources=nsrc, rate=rate,
                                    count=count)
                with Pinned(bench.paced_cpus if mode != "flat" else None):
                    r = relay_run(bench, system, ctx)
                r.update(mode=mode, rep=rep)
                runs.append(r)
                bench.log(f"  rep {rep + 1} {mode:5} {nsrc} src  {system.label:32} {summarize(r)}")
    return runs


def phase_fanout(bench, by_key):
    """Cost per sample with 1, 4 and 16 subscribers on "out": what the writer
    pays per put() (paced) and how fast it can write (flat out)."""
    plan = bench.plan
    variants = [(by_key["tavrin"], "New"), (by_key["tavrin"], "Flush"), (by_key["bare"], "Flush")]
    runs = []
    for rep in range(plan.reps):
        for k in plan.fanout_subscribers:
            for system, sub in rotated(variants, rep):
                for mode in ("paced", "flat"):
                    rate = plan.rate if mode == "paced" else 0.0
                    idle = plan.lossy_idle_ms if sub == "New" else plan.idle_ms
                    ctx = bench.context(f"fanout-{system.key}-{sub}-{k}-{mode}",
                                        count=plan.fanout_count, warmup=plan.warmup // 4,
                                        rate=rate, idle_ms=idle)
                    r = relay_run(bench, system, ctx, sinks=k, subscription=sub)
                    r.update(mode=mode, rep=rep)
                    runs.append(r)
                    label = f"{system.key} {sub}"
                    bench.log(f"  rep {rep + 1} {mode:5} {k:2} subs {label:13} {summarize(r)}")
    return runs


def phase_pull(bench, by_key):
    plan = bench.plan
    runs = []
    for rep in range(plan.reps):
        for key in rotated(["tavrin", "bare"], rep):
            ctx = bench.context(f"pull-{key}")
            record = {"system": key, "rep": rep}
            proc = None
            try:
                if key == "tavrin":
                    proc, ior = by_key["tavrin"].start_component(ctx)
                    target = ["--component-ior", ior]
                else:
                    ior, out_ior = ctx.path("relay.ior"), ctx.path("relay-out.ior")
                    proc = ctx.proc("relay", [bench.tool("bench_bare_relay"), "--ior-file", ior,
                                              "--out-ior-file", out_ior, *bench.bare_args])
                    proc.ready()
                    target = ["--bare-in-ior", ior, "--bare-out-ior", out_ior]
                client = ctx.proc("pull", [bench.tool("bench_corba_pull"), *target,
                                           "--count", plan.pull_count,
                                           "--warmup", plan.warmup])
                record.update(client.result(300))
                client.wait(30)
                client.close()
            except Exception as e:
                record["error"] = str(e)
            finally:
                if proc is not None:
                    proc.stop()
            runs.append(record)
            if "error" in record:
                bench.log(f"  rep {rep + 1} pull {key:6} FAILED: {record['error']}")
            else:
                rtt = record["rtt_ns"]
                bench.log(f"  rep {rep + 1} pull {key:6} p50 {rtt['p50'] / 1e3:6.1f} us  "
                          f"p99 {rtt['p99'] / 1e3:7.1f} us  {record['rate']:8.0f} get/s")
    return runs


def start_naming(ctx):
    port = free_port()
    logdir = ctx.path("omninames-log")
    os.makedirs(logdir, exist_ok=True)
    names = ctx.proc("omniNames", ["omniNames", "-start", port, "-logdir", logdir,
                                   "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"])
    wait_port(port, 20, names)
    return names, port


def process_run(bench, key, load):
    """Start-up to a resolvable name, idle RSS and CPU, and (with `load`)
    RSS after pushing `load` samples through with four flat-out sources."""
    plan = bench.plan
    ctx = bench.context(f"process-{key}", sources=4, count=max(load, 4),
                        warmup=4, rate=0.0)
    record = {"system": key}
    helpers, sources = [], []
    proc = None
    try:
        names, port = start_naming(ctx)
        helpers.append(names)
        naming = f"127.0.0.1:{port}"
        name = "Tavrin0.rtc" if key == "tavrin" else "BareRelay0.rtc"
        waiter = ctx.proc("namewait", [bench.tool("bench_name_wait"), "--naming", naming,
                                       "--name", name])
        helpers.append(waiter)
        waiter.ready()
        sink = None
        if key == "bare":
            # The bare relay takes its sink at start-up; starting the sink is
            # not part of the relay's start.
            sink_ior = ctx.path("sink0.ior")
            sink = ctx.proc("sink0", [bench.tool("bench_corba_sink"), "--ior-file", sink_ior,
                                      *ctx.sink_args(0)])
            helpers.append(sink)
            sink.ready()
            argv = [bench.tool("bench_bare_relay"), "--naming", naming, "--name", name,
                    "--sink-ior", sink_ior, *bench.bare_args]
        else:
            argv = [bench.tavrin_comp, "--naming", naming, *bench.tavrin_args]
        t0 = now_ns()
        proc = ctx.proc("relay", argv, stdout_path=ctx.path("relay.stdout"))
        resolved = waiter.result(30)
        record["startup_ms"] = (resolved["resolved_ns"] - t0) / 1e6
        waiter.wait(10)

        time.sleep(1.0)
        record["idle_rss_kb"] = proc.status_kb("VmRSS")
        # Idle CPU from the threads' run times (ns), not the 10 ms ticks.
        t_a, (_, cpu_a, wake_a) = time.monotonic(), proc.thread_counters()
        time.sleep(plan.idle_seconds)
        t_b, (threads, cpu_b, wake_b) = time.monotonic(), proc.thread_counters()
        record["idle_cpu_percent"] = 100.0 * (cpu_b - cpu_a) / (t_b - t_a)
        record["idle_threads"] = threads
        record["idle_wakeups_per_s"] = (wake_b - wake_a) / (t_b - t_a)

        if load:
            target = f"corbaname::{naming}#{name}"
            if key == "tavrin":
                sink = ctx.proc("sink0", [bench.tool("bench_corba_sink"), "--component-ior",
                                          target, *ctx.sink_args(0)])
                helpers.append(sink)
                sink.ready()
                src_target = ["--component-ior", target]
            else:
                src_target = ["--target-ior", target]
            for k in range(ctx.sources):
                p = ctx.proc(f"source{k}", [bench.tool("bench_corba_source"), *src_target,
                                            *ctx.source_args(k)])
                sources.append(p)
            for p in sources:
                p.ready(60)
            t_load = time.monotonic()
            go = now_ns() + 50_000_000
            for p in sources:
                p.send(f"go {go}")
            for p in sources:
                p.result(load / 500 + 120)
            sink_result = sink.result(120)
            record["load_samples"] = sink_result["unique"]
            record["load_lost"] = sink_result["lost"]
            record["load_seconds"] = time.monotonic() - t_load
            record["load_rss_kb"] = proc.status_kb("VmRSS")
            record["load_hwm_kb"] = proc.status_kb("VmHWM")
            for p in sources:
                p.send("stop")
                p.stop()
            time.sleep(1.0)
            record["after_load_rss_kb"] = proc.status_kb("VmRSS")
    except Exception as e:
        record["error"] = str(e)
    finally:
        for p in sources:
            p.stop()
        if proc is not None:
            record["exit_code"] = proc.stop()
        for p in reversed(helpers):
            p.stop()
    return record


def phase_process(bench):
    plan = bench.plan
    runs = []
    for rep in range(plan.reps):
        for key in rotated(["tavrin", "bare"], rep):
            r = process_run(bench, key, plan.load_samples if rep == 0 else 0)
            r["rep"] = rep
            runs.append(r)
            if "error" in r:
                bench.log(f"  rep {rep + 1} process {key:6} FAILED: {r['error']}")
            else:
                extra = ""
                if "load_rss_kb" in r:
                    extra = (f"  RSS after {r['load_samples']} samples {r['load_rss_kb'] / 1024:.1f}"
                             f" MiB ({r['load_seconds']:.0f} s)")
                bench.log(f"  rep {rep + 1} process {key:6} start {r['startup_ms']:6.1f} ms  "
                          f"idle RSS {r['idle_rss_kb'] / 1024:.1f} MiB  idle CPU "
                          f"{r['idle_cpu_percent']:.2f}%  {r['idle_threads']} threads  "
                          f"{r['idle_wakeups_per_s']:.0f} wake-ups/s{extra}")
    return runs


def machine_info(bench):
    def run(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
        except Exception:
            return ""

    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    versions = {}
    for pkg in ["libomniorb4-dev", "libzmq3-dev", "cyclonedds-dev", "libroscpp-dev"]:
        v = run(["dpkg-query", "-W", "-f=${Version}", pkg])
        if v:
            versions[pkg] = v
    return {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(),
        "load_average": os.getloadavg(),
        "git": run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                    "--short", "HEAD"]),
        "packages": versions,
        "quick": bench.plan.quick,
        "tavrin_args": bench.tavrin_args, "bare_args": bench.bare_args,
        "paced_cpus": bench.paced_cpus,
        "plan": {k: v for k, v in vars(bench.plan).items()},
    }


PHASES = ["relay", "fanout", "pull", "process", "peerloss", "writer"]


def keep_earlier_phases(data, results_dir):
    """A run of some phases only keeps the other phases of the results it
    writes over, each with the date and commit of the run that made it; the
    header describes the run of the relay phase."""
    try:
        with open(os.path.join(results_dir, "results.json")) as f:
            old = json.load(f)
    except (OSError, ValueError):
        return
    old_phase_meta = old.get("phase_meta", {})
    for phase, runs in old.get("runs", {}).items():
        if phase in data or phase not in PHASES:
            continue
        data[phase] = runs
        data["phase_meta"][phase] = old_phase_meta.get(phase, old["meta"])
    if data["phase_meta"].get("relay") is not data["meta"] and "relay" in data["phase_meta"]:
        # The relay rows, and so the header and the skipped systems, are the earlier run's.
        data["meta"] = data["phase_meta"]["relay"]
        data["skipped"] = old.get("skipped", {})


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--quick", action="store_true", help="short run for CI")
    ap.add_argument("--reps", type=int, help="repetitions of each measurement (default 3, "
                    "quick 1); more of them steady the medians on a noisy machine")
    ap.add_argument("--build-dir", required=True, help="build tree with bin/bench_* and TavrinComp")
    ap.add_argument("--peers-dir", help="build tree of bench/peers")
    ap.add_argument("--tavrin-comp", help="the component process (default BUILD/bin/TavrinComp)")
    ap.add_argument("--results", required=True, help="where results.* and raw/ go")
    ap.add_argument("--only", help="comma-separated phases: relay,fanout,pull,process,peerloss,writer "
                    "(the other phases' sections of an earlier results.json in --results are "
                    "kept)")
    ap.add_argument("--systems", help="comma-separated systems to run (default: all)")
    ap.add_argument("--tavrin-args", default="", help="extra arguments for TavrinComp")
    ap.add_argument("--bare-args", default="",
                    help="extra arguments for the bare relay (e.g. its -ORB options)")
    ap.add_argument("--paced-cpus", type=int, default=4, metavar="N",
                    help="hold every process of a paced relay run to N CPUs (default 4; 0: "
                    "no pinning; not done on a machine with N CPUs or fewer)")
    args = ap.parse_args()
    if args.paced_cpus < 0:
        ap.error(f"--paced-cpus: 0 or more, got {args.paced_cpus}")
    if args.reps is not None and args.reps < 1:
        ap.error(f"--reps: at least 1, got {args.reps}")

    bench = Bench(args)
    atexit.register(procs.stop_all)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    all_systems = [cls(bench) for cls in systems.ALL]
    by_key = {s.key: s for s in all_systems}
    wanted = args.systems.split(",") if args.systems else list(by_key)
    active, skipped = [], {}
    for s in all_systems:
        why = s.missing() if s.key in wanted else "not selected"
        if why:
            skipped[s.key] = why
        else:
            active.append(s)
    for key, why in skipped.items():
        bench.log(f"skipping {by_key[key].label}: {why}")
    if not args.systems and ("tavrin" in skipped or "bare" in skipped):
        bench.log("the component and the bare relay are both needed; nothing to compare")
        return 1

    phases = (args.only or ",".join(PHASES)).split(",")
    unknown = [p for p in phases if p not in PHASES]
    if unknown:
        bench.log(f"unknown phase {unknown[0]!r}; phases are {','.join(PHASES)}")
        return 2
    data = {"meta": machine_info(bench), "skipped": skipped,
            "labels": {s.key: s.label for s in all_systems}}
    started = time.monotonic()
    try:
        if "relay" in phases:
            bench.log("relay: paced and flat out, 1 and 4 sources")
            data["relay"] = phase_relay(bench, active)
        if "fanout" in phases:
            bench.log("fan-out: 1, 4, 16 subscribers on \"out\"")
            data["fanout"] = phase_fanout(bench, by_key)
        if "pull" in phases:
            bench.log("pull: get() round trips")
            data["pull"] = phase_pull(bench, by_key)
        if "process" in phases:
            bench.log("process: start-up, idle, memory under load")
            data["process"] = phase_process(bench)
        if "peerloss" in phases:
            bench.log("slow and dead subscribers: put() cost after SIGSTOP, SIGKILL, "
                      f"{bench.plan.peerloss_many} killed at once")
            data["peerloss"] = peerloss.phase(bench, by_key["tavrin"])
        if "writer" in phases:
            why = writer.missing(bench)
            if why:
                bench.log(f"single writer (kit): skipped, {why}")
            else:
                bench.log("single writer (kit): flat out and paced 1,000/s against ZeroMQ, "
                          "the writer's CPU, a paused observer")
                data["writer"] = writer.phase(bench, Pinned)
    finally:
        for s in reversed(bench.services):
            s.stop()
    data["meta"]["wall_seconds"] = time.monotonic() - started
    data["meta"]["raw_dir"] = bench.raw_dir
    data["phase_meta"] = {p: data["meta"] for p in phases}
    if args.only:
        keep_earlier_phases(data, bench.results_dir)

    md = report.write(data, bench.results_dir,
                      draw=any(p in phases for p in ("relay", "fanout")))
    print()
    print(md)
    failed_core = [r for r in data.get("relay", []) if "error" in r
                   and r["system"] in ("tavrin", "tavrin-batch", "bare")]
    return 1 if failed_core else 0


if __name__ == "__main__":
    sys.exit(main())

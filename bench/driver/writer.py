"""Single writer (kit): a component built on the public kit (KitWriterComp,
bench/kit/KitWriter.cpp) writing from one thread into a sink in another
process, as a user's component writing in a loop does; with the batch
interface type and with the one-sample type, beside ZeroMQ PUSH/PULL with
one thread a side (bench_zmq_source straight into bench_zmq_sink), same
12-byte payload, every process held to the same CPUs, the systems
interleaved within each repetition. Flat out and paced at 1,000/s, the
writer's CPU per sample, and what a paused observer (flowctl echo under
SIGSTOP, connected to the writer's "out" as it connects by default) costs
the writer's rate."""

import json
import os
import signal
import subprocess
import time

from procs import ProcError, now_ns, wait_file

SYSTEMS = ("kit-batch", "kit-any", "zmq", "send-thread", "send-ami")
LABELS = {
    "kit-batch": "single writer (kit), batch",
    "kit-any": "single writer (kit), one sample a call",
    "zmq": "ZeroMQ PUSH/PULL, one thread a side",
    # The two ways of making a batch connection's calls off the writer's
    # thread, side by side in one program (bench/corba/BatchSendBench.cpp).
    "send-thread": "batch calls: a thread of the connection's own",
    "send-ami": "batch calls: the ORB's asynchronous calls (sendc_)",
}
PACED_RATE = 1000.0


def _rotated(items, n):
    n %= len(items)
    return items[n:] + items[:n]


def missing(bench):
    need = [bench.tool("KitWriterComp"), bench.tool("bench_corba_sink"), bench.tool("flowctl")]
    for p in need:
        if not os.path.exists(p):
            return f"{os.path.basename(p)} is not built"
    return None


def _writer_report(proc, timeout):
    """The writer's line for its run (see KitWriter.cpp)."""
    deadline = time.monotonic() + timeout
    tag = "kit-writer: {"
    while time.monotonic() < deadline:
        with open(proc.log + ".err", errors="replace") as f:
            for line in f:
                if line.startswith(tag):
                    return json.loads(line[len(tag) - 1:])
        if not proc.alive():
            proc._fail("ended before its run did")
        time.sleep(0.01)
    proc._fail(f"no run report within {timeout:.0f} s")


def _flowctl(bench, ctx, args, name):
    with open(ctx.path(name + ".err"), "wb") as err:
        rc = subprocess.run([bench.tool("flowctl"), "--naming", bench.naming(), *args],
                            stdout=subprocess.DEVNULL, stderr=err, timeout=60).returncode
    if rc != 0:
        with open(ctx.path(name + ".err"), errors="replace") as f:
            raise ProcError(f"flowctl {args[0]} gave {rc}: {f.read().strip()}")


def _connections(bench, ctx, address):
    out = subprocess.run([bench.tool("flowctl"), "--naming", bench.naming(), "show", address,
                          "--format", "json"], capture_output=True, text=True, timeout=30)
    try:
        return len(json.loads(out.stdout).get("connections", []))
    except ValueError:
        return 0


def kit_run(bench, ctx, batch, paused_observer=False):
    """KitWriterComp -> bench_corba_sink, with a paused echo beside the sink
    when asked."""
    record = {"dir": ctx.dir}
    name = f"KitWriter{bench.run_index}"
    ior = ctx.path("writer.ior")
    started = []
    echo = None
    try:
        writer = ctx.proc("writer", [bench.tool("KitWriterComp"), "--naming", bench.naming(),
                                     "--instance-name", name, "--ior-file", ior],
                          stdout_path=ctx.path("writer.stdout"))
        started.append(writer)
        wait_file(ior, 20, writer)
        sink = ctx.proc("sink0", [bench.tool("bench_corba_sink"), "--component-ior", ior,
                                  *(["--batch"] if batch else []), *ctx.sink_args(0)])
        started.append(sink)
        sink.ready()
        if paused_observer:
            echo = ctx.proc("echo", [bench.tool("flowctl"), "--naming", bench.naming(), "echo",
                                     f"{name}.rtc:out", "--format", "csv"],
                            stdout_path=ctx.path("echo.stdout"))
            started.append(echo)
            deadline = time.monotonic() + 20
            while _connections(bench, ctx, f"{name}.rtc:out") < 2:
                if time.monotonic() > deadline or not echo.alive():
                    echo._fail("did not connect")
                time.sleep(0.05)
            os.kill(echo.pid, signal.SIGSTOP)
        total = ctx.count_per_source + ctx.warmup_per_source
        cpu_before = writer.stat()
        _flowctl(bench, ctx, ["inject", f"{name}.rtc:in",
                              json.dumps({"tm": {"sec": int(ctx.rate), "nsec": 30000},
                                          "data": total})], "go")
        budget = (total / ctx.rate if ctx.rate else total / 20000) + 60
        report = _writer_report(writer, budget)
        record["sink"] = [sink.result(ctx.idle_ms / 1000 + 60)]
        record["writer"] = report
        record["writer_process_cpu_us_per_sample"] = \
            (writer.stat() - cpu_before) * 1e6 / max(report["written"], 1)
    except Exception as e:  # the run is reported as failed, the bench goes on
        record["error"] = str(e)
    finally:
        if echo is not None:
            try:
                os.kill(echo.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        for p in reversed(started):
            p.stop()
    return record


def zmq_run(bench, ctx):
    record = {"dir": ctx.dir}
    started = []
    try:
        sink = ctx.proc("sink0", [bench.peer("bench_zmq_sink"), *ctx.sink_args(0)])
        started.append(sink)
        endpoint = sink.ready()["endpoint"]
        source = ctx.proc("source0", [bench.peer("bench_zmq_source"), "--relay", endpoint,
                                      *ctx.source_args(0)])
        started.append(source)
        source.ready(60)
        cpu_before = source.stat()
        source.send(f"go {now_ns() + 50_000_000}")
        total = ctx.count_per_source + ctx.warmup_per_source
        budget = (total / ctx.rate if ctx.rate else total / 20000) + 60
        result = source.result(budget)
        record["sink"] = [sink.result(ctx.idle_ms / 1000 + 60)]
        record["writer"] = {"written": result.get("measured", total),
                            "seconds": result.get("measured_seconds")}
        record["writer_process_cpu_us_per_sample"] = \
            (source.stat() - cpu_before) * 1e6 / max(record["writer"]["written"], 1)
        source.send("stop")
    except Exception as e:
        record["error"] = str(e)
    finally:
        for p in reversed(started):
            p.stop()
    return record


def send_run(bench, ctx, mode):
    """bench_batch_send --mode MODE -> bench_corba_sink --ior-file --batch."""
    record = {"dir": ctx.dir}
    started = []
    try:
        ior = ctx.path("sink.ior")
        sink = ctx.proc("sink0", [bench.tool("bench_corba_sink"), "--ior-file", ior, "--batch",
                                  *ctx.sink_args(0)])
        started.append(sink)
        sink.ready()
        source = ctx.proc("source0", [bench.tool("bench_batch_send"), "--mode", mode,
                                      "--sink-ior", ior, *ctx.source_args(0)])
        started.append(source)
        source.ready(60)
        source.send(f"go {now_ns() + 50_000_000}")
        total = ctx.count_per_source + ctx.warmup_per_source
        budget = (total / ctx.rate if ctx.rate else total / 20000) + 60
        result = source.result(budget)
        record["sink"] = [sink.result(ctx.idle_ms / 1000 + 60)]
        sent = max(result.get("sent", 1), 1)
        record["writer"] = {"written": result.get("measured", total),
                            "seconds": result.get("measured_seconds"),
                            "thread_cpu_us": result["writer_thread_cpu_us_per_sample"] * sent}
        record["writer_process_cpu_us_per_sample"] = result["process_cpu_us_per_sample"]
        source.send("stop")
    except Exception as e:
        record["error"] = str(e)
    finally:
        for p in reversed(started):
            p.stop()
    return record


def phase(bench, pinned):
    """Every repetition: flat out and paced, each system in turn (rotated),
    then the writer's rate with and without a paused observer."""
    plan = bench.plan
    active = [k for k in SYSTEMS
              if (k != "zmq" or os.path.exists(bench.peer("bench_zmq_source")))
              and (not k.startswith("send-") or os.path.exists(bench.tool("bench_batch_send")))]
    paced_count = 400 if plan.quick else 5000
    any_flat_count = plan.count
    runs = []
    for rep in range(plan.reps):
        for mode in ("flat", "paced"):
            for key in _rotated(active, rep):
                count = (plan.high_rate_count if key != "kit-any" else any_flat_count) \
                    if mode == "flat" else paced_count
                rate = 0.0 if mode == "flat" else PACED_RATE
                ctx = bench.context(f"writer-{key}-{mode}", rate=rate, count=count,
                                    warmup=min(plan.warmup, count // 10))
                with pinned(bench.paced_cpus):
                    if key == "zmq":
                        r = zmq_run(bench, ctx)
                    elif key.startswith("send-"):
                        r = send_run(bench, ctx, key.split("-", 1)[1])
                    else:
                        r = kit_run(bench, ctx, batch=(key == "kit-batch"))
                r.update(system=key, mode=mode, rep=rep)
                runs.append(r)
                bench.log(f"  rep {rep + 1} {mode:5} {LABELS[key]:52} {_summary(r)}")
        # Long enough (some seconds flat out) that the paused observer's
        # connection spends most of the run backing off, as it does when
        # it stays paused, rather than in its first call's time-out.
        observer_count = plan.high_rate_count * (1 if plan.quick else 30)
        for observer in _rotated([False, True], rep):
            ctx = bench.context(f"writer-observer-{int(observer)}", rate=0.0,
                                count=observer_count,
                                warmup=min(plan.warmup, observer_count // 10))
            with pinned(bench.paced_cpus):
                r = kit_run(bench, ctx, batch=True, paused_observer=observer)
            r.update(system="kit-batch", mode="observer" if observer else "no-observer", rep=rep)
            runs.append(r)
            bench.log(f"  rep {rep + 1} flat  kit batch, {'a paused echo beside' if observer else 'sink only':21}"
                      f"            {_summary(r)}")
    return runs


def _summary(r):
    if "error" in r:
        return f"FAILED: {r['error']}"
    s = r["sink"][0]
    lat = s.get("latency_ns", {})
    w = r.get("writer", {})
    rate = w["written"] / w["seconds"] if w.get("seconds") else 0
    return (f"sink {s.get('throughput', 0):12,.0f}/s  p50 {lat.get('p50', 0) / 1000:7.1f} µs  "
            f"p99 {lat.get('p99', 0) / 1000:7.1f} µs  lost {s.get('lost')}  reordered "
            f"{s.get('reordered')}" + (f"  writer {rate:12,.0f}/s" if rate else ""))


def _median(xs):
    xs = sorted(x for x in xs if x is not None)
    if not xs:
        return None
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def _figures(r):
    s = r["sink"][0]
    w = r.get("writer", {})
    lat = s.get("latency_ns", {})
    written = max(w.get("written", 0), 1)
    return {
        "sink_rate": s.get("throughput"),
        "writer_rate": written / w["seconds"] if w.get("seconds") else None,
        "p50_us": lat.get("p50", 0) / 1000 if lat else None,
        "p99_us": lat.get("p99", 0) / 1000 if lat else None,
        "lost": s.get("lost"), "reordered": s.get("reordered"),
        "thread_cpu_us": w["thread_cpu_us"] / written if "thread_cpu_us" in w else None,
        "process_cpu_us": r.get("writer_process_cpu_us_per_sample"),
        "batches": s.get("batches"),
    }


def aggregate(runs):
    out = {"errors": [f"{r['system']} {r['mode']}: {r['error']}" for r in runs if "error" in r],
           "rows": {}}
    ok = [r for r in runs if "error" not in r]
    for r in ok:
        row = out["rows"].setdefault(f"{r['system']}/{r['mode']}",
                                     {"system": r["system"], "mode": r["mode"], "reps": []})
        row["reps"].append(_figures(r))
    for row in out["rows"].values():
        keys = row["reps"][0].keys() if row["reps"] else []
        row["median"] = {k: _median([rep[k] for rep in row["reps"]]) for k in keys}

    def med(key, field):
        row = out["rows"].get(key)
        return row["median"].get(field) if row else None

    def ratio(a, b):
        return a / b if a is not None and b else None

    # Ratios per repetition (the runs of one repetition are neighbours),
    # then their median.
    def paired(ka, kb, field):
        by_rep = {}
        for r in ok:
            by_rep.setdefault(r["rep"], {})[f"{r['system']}/{r['mode']}"] = _figures(r)
        values = [ratio(v[ka][field], v[kb][field]) for v in by_rep.values()
                  if ka in v and kb in v]
        return {"median": _median(values), "reps": values}

    out["targets"] = [
        {"what": "flat out, batch: sink rate / ZeroMQ's (>= 2)",
         **paired("kit-batch/flat", "zmq/flat", "sink_rate"), "limit": 2.0, "sense": ">="},
        {"what": "flat out, batch: writer thread CPU per sample, µs (<= 0.5)",
         "median": med("kit-batch/flat", "thread_cpu_us"),
         "reps": [x["thread_cpu_us"] for x in out["rows"].get("kit-batch/flat", {}).get("reps", [])],
         "limit": 0.5, "sense": "<="},
        {"what": "paced 1,000/s: batch p50 / one-sample p50 (<= 1.1)",
         **paired("kit-batch/paced", "kit-any/paced", "p50_us"), "limit": 1.1, "sense": "<="},
        {"what": "writer rate with a paused echo / without (>= 1/1.1)",
         **paired("kit-batch/no-observer", "kit-batch/observer", "writer_rate"),
         "limit": 1.1, "sense": "<=", "note": "cost: rate without / rate with"},
    ]
    out["calls"] = [
        {"what": "flat out: sink rate, thread / sendc_",
         **paired("send-thread/flat", "send-ami/flat", "sink_rate")},
        {"what": "flat out: process CPU per sample, thread / sendc_",
         **paired("send-thread/flat", "send-ami/flat", "process_cpu_us")},
        {"what": "paced 1,000/s: p50, thread / sendc_",
         **paired("send-thread/paced", "send-ami/paced", "p50_us")},
        {"what": "paced 1,000/s: p99, thread / sendc_",
         **paired("send-thread/paced", "send-ami/paced", "p99_us")},
    ]
    for t in out["targets"]:
        v = t["median"]
        t["met"] = None if v is None else (v >= t["limit"] if t["sense"] == ">=" else v <= t["limit"])
    lost = [r for r in ok if r["mode"] != "observer" and r["sink"][0].get("lost")]
    out["lossless"] = not lost
    out["in_order"] = all(not r["sink"][0].get("reordered") for r in ok)
    return out


def _n(v, digits=0):
    return "n/a" if v is None else f"{v:,.{digits}f}"


def markdown(agg, meta, plan, runs):
    lines = []
    w = lines.append
    w("## Single writer (kit)")
    w("")
    w(f"Run {meta.get('date', 'n/a')}, commit {meta.get('git') or 'n/a'}"
      f"{', QUICK (not for comparison)' if meta.get('quick') else ''}; "
      f"{plan['reps']} repetition(s), median / each repetition. " + __doc__.split("\n\n")[0]
      .replace("\n", " ") + " Flat out, the batch rows and ZeroMQ write "
      f"{plan['high_rate_count']:,} samples, the one-sample row {plan['count']:,}; paced rows "
      f"{400 if plan['quick'] else 5000:,} at {PACED_RATE:,.0f}/s; the observer rows "
      f"{plan['high_rate_count'] * (1 if plan['quick'] else 30):,} flat out, the echo stopped "
      "before the first write (the writer's call time-out is 1,000 ms). Sink rate: the sink's "
      "measured samples over the time from the first to the last; writer rate: samples over "
      "the time from the writer's first write to the return of its last; one-way latency from "
      "the send time stamp to arrival. Writer CPU: the writing thread's (kit; the write calls "
      "only) and the writing process's (kit: its connection threads included; ZeroMQ: its I/O "
      "thread included).")
    w("")
    w("| row | sink samples/s | writer samples/s | p50 µs | p99 µs | writer thread CPU µs/sample "
      "| writer process CPU µs/sample | lost | reordered |")
    w("|---|---|---|---|---|---|---|---|---|")
    names = {"flat": "flat out", "paced": f"paced {PACED_RATE:,.0f}/s",
             "no-observer": "flat out, sink only", "observer": "flat out, + a paused echo"}
    for key, row in agg["rows"].items():
        m = row["median"]

        def each(field, digits):
            return "/".join(_n(rep[field], digits) for rep in row["reps"])

        w(f"| {LABELS[row['system']]}, {names[row['mode']]} | {_n(m['sink_rate'])} "
          f"({each('sink_rate', 0)}) | {_n(m['writer_rate'])} | {_n(m['p50_us'], 1)} "
          f"({each('p50_us', 1)}) | {_n(m['p99_us'], 1)} | {_n(m['thread_cpu_us'], 3)} | "
          f"{_n(m['process_cpu_us'], 3)} | {each('lost', 0)} | {each('reordered', 0)} |")
    w("")
    w("| target | median | per repetition | met |")
    w("|---|---|---|---|")
    for t in agg["targets"]:
        reps = ", ".join(_n(x, 2) for x in t["reps"]) or "n/a"
        met = "n/a" if t["met"] is None else ("yes" if t["met"] else "NO")
        w(f"| {t['what']} | {_n(t['median'], 2)} | {reps} | {met} |")
    w("")
    w("How the batch calls leave the writer's thread (the two \"batch calls\" rows: one "
      "program, bench/corba/BatchSendBench.cpp, the same queue and sink, the call made by a "
      "thread of the connection's own or with sendc_put_batch and a reply handler):")
    w("")
    w("| ratio | median | per repetition |")
    w("|---|---|---|")
    for t in agg.get("calls", []):
        reps = ", ".join(_n(x, 2) for x in t["reps"]) or "n/a"
        w(f"| {t['what']} | {_n(t['median'], 2)} | {reps} |")
    w("")
    w(f"Lost in a lossless row: {'none' if agg['lossless'] else 'SOME (see the rows)'}; "
      f"out of order: {'none' if agg['in_order'] else 'SOME'}. (The paused echo's own "
      "connection drops the oldest by design; the sink's rows count the sink only.)")
    for e in agg["errors"]:
        w(f"- failed: {e}")
    w("")
    return "\n".join(lines)

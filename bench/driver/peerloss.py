"""Slow and dead subscribers: what a writer's put() into the component costs
while one of the subscribers on "out" is paused (SIGSTOP) or killed
(SIGKILL), compared with what it cost before that subscriber existed, and
how fast a flat-out writer puts once 50 subscribers have been killed at
once.

One source puts into "in" for the whole run and logs every call (start and
duration); the driver signals the subscribers at recorded monotonic times
and cuts the call log into windows around them afterwards."""

import os
import signal
import statistics
import time

from procs import now_ns

SECOND = 1_000_000_000


def _sleep_until(t_ns):
    left = (t_ns - now_ns()) / 1e9
    if left > 0:
        time.sleep(left)


def _read_calls(path):
    starts, durations = [], []
    with open(path) as f:
        for line in f:
            a, b = line.split()
            starts.append(int(a))
            durations.append(int(b))
    return starts, durations


def _window(calls, lo, hi):
    """Figures of the calls that began in [lo, hi) (monotonic ns); the
    longest call is taken over every call in progress during the window,
    so that a window in which one call was held throughout still shows it."""
    starts, durations = calls
    ds = sorted(d for s, d in zip(starts, durations) if lo <= s < hi)
    held = max((d for s, d in zip(starts, durations) if s < hi and s + d > lo), default=0)
    # The source must have been putting until the end of the window.
    complete = bool(starts) and starts[-1] + durations[-1] >= hi - SECOND // 10
    out = {"lo": lo, "hi": hi, "calls": len(ds), "complete": complete,
           "max_us": held / 1e3, "rate": len(ds) / ((hi - lo) / 1e9),
           "p50_us": None, "p99_us": None}
    if ds:
        def rank(p):
            return ds[max(0, min(len(ds) - 1, -(-p * len(ds) // 100) - 1))]
        out["p50_us"], out["p99_us"] = rank(50) / 1e3, rank(99) / 1e3
    return out


class _Run:
    """A component, its healthy sink and one source that logs its calls."""

    def __init__(self, bench, tavrin, ctx, rate, samples, warmup, duration_ms=0):
        self.bench, self.ctx = bench, ctx
        self.extra = []
        self.comp, self.ior = tavrin.start_component(ctx)
        self.sink = ctx.proc("sink-healthy", [
            bench.tool("bench_corba_sink"), "--component-ior", self.ior,
            "--subscription", "Flush", "--sources", 1, "--count", samples, "--warmup", warmup,
            "--idle-ms", 5000, "--overall-ms", 3_600_000])
        self.sink.ready()
        self.calls_path = ctx.path("calls.txt")
        argv = [bench.tool("bench_corba_source"), "--component-ior", self.ior,
                "--source-id", 0, "--sources", 1, "--count", samples, "--warmup", warmup,
                "--rate", rate, "--calls", self.calls_path]
        if duration_ms:
            argv += ["--duration-ms", int(duration_ms)]
        self.source = ctx.proc("source", argv)
        self.source.ready(60)

    def subscriber(self, name):
        """Another Flush subscriber on "out", started now; it never finishes
        by itself (it expects more samples than it will get)."""
        p = self.ctx.proc(name, [self.bench.tool("bench_corba_sink"), "--component-ior",
                                 self.ior, "--subscription", "Flush", "--sources", 1,
                                 "--count", 1_000_000, "--warmup", 0,
                                 "--idle-ms", 3_600_000, "--overall-ms", 3_600_000])
        self.extra.append(p)
        return p

    def go(self):
        self.t_go = now_ns() + 50_000_000
        self.source.send(f"go {self.t_go}")
        return self.t_go

    def finish(self, budget_s):
        result = {"source": self.source.result(budget_s)}
        result["sink"] = self.sink.result(30)
        result["calls"] = _read_calls(self.calls_path)
        return result

    def stop(self):
        for p in self.extra:
            if p.alive():
                try:
                    os.kill(p.pid, signal.SIGCONT)  # a paused one cannot act on SIGTERM
                except ProcessLookupError:
                    pass
            p.stop()
        self.source.send("stop")
        self.source.stop()
        self.sink.stop()
        self.comp.stop()


def paced_run(bench, tavrin, ctx):
    """Stages (a) to (d) with one source paced at plan.peerloss_rate."""
    plan = bench.plan
    rate, base, k_max, settle = (plan.peerloss_rate, plan.peerloss_base_s,
                                 plan.peerloss_windows, plan.peerloss_settle_s)
    # Start-up of a subscriber is not known in advance; the source gets 1.5 s
    # per start on top of the planned stages, and a window it does not cover
    # is reported as not measured.
    planned = 1 + base + (1.5 + settle + base) * 2 + 2 * (k_max + 1) + 1
    warmup = int(rate)
    samples = int(rate * planned)
    record = {"kind": "paced", "rate": rate, "dir": ctx.dir}
    run = None
    try:
        run = _Run(bench, tavrin, ctx, rate, samples, warmup)
        t = run.go() + SECOND  # after the warm-up second
        marks = {"baseline": (t, t + base * SECOND)}
        _sleep_until(t + base * SECOND)
        events = {}
        for stage, sig in (("paused", signal.SIGSTOP), ("killed", signal.SIGKILL)):
            sub = run.subscriber(f"sub-{stage}")
            sub.ready()
            t = now_ns() + int(settle * SECOND)
            marks[f"alive-{stage}"] = (t, t + base * SECOND)
            _sleep_until(t + base * SECOND)
            t_sig = now_ns()
            os.kill(sub.pid, sig)
            events[stage] = t_sig
            for k in range(k_max + 1):
                marks[f"{stage}-{k}"] = (t_sig + k * SECOND, t_sig + (k + 1) * SECOND)
            _sleep_until(t_sig + (k_max + 1) * SECOND)
        result = run.finish(planned + 60)
        record["source"], record["sink"] = result["source"], result["sink"]
        record["events"] = events
        record["windows"] = {name: _window(result["calls"], lo, hi)
                             for name, (lo, hi) in marks.items()}
    except Exception as e:  # reported as failed; the bench goes on
        record["error"] = str(e)
    finally:
        if run is not None:
            run.stop()
    return record


def many_run(bench, tavrin, ctx):
    """Stage (e): a flat-out source; 50 Flush subscribers join, then are all
    killed at once."""
    plan = bench.plan
    base, k_max, n = plan.peerloss_base_s, plan.peerloss_windows, plan.peerloss_many
    planned = 1 + base + (2 + 0.1 * n) + 1 + (k_max + 1) + 1
    record = {"kind": "many", "subscribers": n, "dir": ctx.dir}
    run = None
    try:
        run = _Run(bench, tavrin, ctx, 0.0, 2_000_000, 1000, duration_ms=planned * 1000)
        t = run.go() + SECOND
        marks = {"baseline": (t, t + base * SECOND)}
        _sleep_until(t + base * SECOND)
        subs = [run.subscriber(f"sub{i:02d}") for i in range(n)]
        for s in subs:
            s.ready(60)
        t = now_ns()
        marks["alive"] = (t, t + SECOND)
        _sleep_until(t + SECOND)
        t_kill = now_ns()
        for s in subs:
            os.kill(s.pid, signal.SIGKILL)
        record["kill_spread_ms"] = (now_ns() - t_kill) / 1e6
        record["events"] = {"killed": t_kill}
        for k in range(k_max + 1):
            marks[f"killed-{k}"] = (t_kill + k * SECOND, t_kill + (k + 1) * SECOND)
        result = run.finish(planned + 60)
        record["source"], record["sink"] = result["source"], result["sink"]
        record["windows"] = {name: _window(result["calls"], lo, hi)
                             for name, (lo, hi) in marks.items()}
    except Exception as e:
        record["error"] = str(e)
    finally:
        if run is not None:
            run.stop()
    return record


def phase(bench, tavrin):
    runs = []
    for rep in range(bench.plan.reps):
        for kind, fn in (("paced", paced_run), ("many", many_run)):
            ctx = bench.context(f"peerloss-{kind}")
            r = fn(bench, tavrin, ctx)
            r["rep"] = rep
            runs.append(r)
            bench.log(f"  rep {rep + 1} {kind:5} {summarize(r)}")
    return runs


def _ratio_text(w, base, key):
    ratio = _window_ratio(w, base, key)
    return "n/a" if ratio is None else f"{ratio:.2f}"


def summarize(r):
    if "error" in r:
        return "FAILED: " + r["error"]
    ws = r["windows"]
    base = ws["baseline"]
    if r["kind"] == "paced":
        parts = [f"baseline put p50 {base.get('p50_us', 0):.1f} us"]
        for name, w in ws.items():
            if name != "baseline":
                parts.append(f"{name} {_ratio_text(w, base, 'p50_us')}x")
    else:
        parts = [f"baseline {base.get('rate', 0):,.0f} put/s"]
        for name, w in ws.items():
            if name != "baseline":
                parts.append(f"{name} {_ratio_text(w, base, 'rate')}x")
    healthy = r["sink"]["unique"]
    sent = r["source"]["sent"]
    parts.append(f"healthy sink got {healthy}/{sent}")
    return "  ".join(parts)


# --- report ------------------------------------------------------------------

def _stage_names(runs, kind):
    for r in runs:
        if r.get("kind") == kind and "windows" in r:
            return list(r["windows"])
    return []


def _window_ratio(w, b, key):
    """A window's figure over the baseline's, or None when either was not
    measured. A paced window in which no call began (one call was held
    throughout) counts that call against the baseline's median."""
    if not w.get("complete") or not b.get("complete") or not b.get(key):
        return None
    if w[key] is None:
        return w["max_us"] / b[key] if key == "p50_us" else None
    return w[key] / b[key]


def aggregate(runs):
    """Per window: the figures of each repetition and their ratio to the
    same repetition's baseline; medians over the repetitions."""
    out = {"errors": [r["error"] for r in runs if "error" in r]}
    for kind, key in (("paced", "p50_us"), ("many", "rate")):
        rows = {}
        ok = [r for r in runs if r.get("kind") == kind and "error" not in r]
        for name in _stage_names(runs, kind):
            ratios, values, p99, mx, calls = [], [], [], [], []
            for r in ok:
                w, b = r["windows"].get(name, {}), r["windows"]["baseline"]
                if not w.get("complete"):
                    continue
                mx.append(w["max_us"])
                calls.append(w["calls"])
                ratio = _window_ratio(w, b, key)
                if ratio is not None:
                    ratios.append(ratio)
                if w[key] is not None:
                    values.append(w[key])
                if w["p99_us"] is not None:
                    p99.append(w["p99_us"])
            rows[name] = {
                "ratios": ratios, "values": values, "p99_us": p99, "max_us": mx, "calls": calls,
                "ratio": statistics.median(ratios) if ratios else None,
                "value": statistics.median(values) if values else None,
            }
        out[kind] = rows
        out[f"{kind}_delivery"] = [(r["sink"]["unique"], r["source"]["sent"]) for r in ok]
        out[f"{kind}_failures"] = sum(r["source"]["failures"] for r in ok)
    out["subscribers"] = next((r["subscribers"] for r in runs if r.get("kind") == "many"), None)
    out["kill_spread_ms"] = [r["kill_spread_ms"] for r in runs if "kill_spread_ms" in r]
    out["targets"] = targets(out, runs)
    return out


def targets(agg, runs):
    """Each target on its worst window from 1 s after the signal on. A
    window that was not measured (the source had stopped, or the run
    failed) leaves the target not measured rather than skipped."""
    rows = []
    plan_windows = max((int(n.rsplit("-", 1)[1]) for kind in ("paced", "many")
                        for n in agg.get(kind, {}) if n[-1].isdigit()), default=0)

    def target(kind, stage, key, pick, what, limit, sense):
        names = [f"{stage}-{k}" for k in range(1, plan_windows + 1)]
        ok = [r for r in runs if r.get("kind") == kind and "error" not in r]
        failed = any(r.get("kind") == kind and "error" in r for r in runs)
        medians = [agg[kind].get(n, {}).get("ratio") for n in names]
        per_rep = []
        measured = bool(ok) and not failed and all(m is not None for m in medians)
        for r in ok:
            rs = [_window_ratio(r["windows"].get(n, {}), r["windows"]["baseline"], key)
                  for n in names]
            if any(x is None for x in rs):
                measured = False
            else:
                per_rep.append(pick(rs))
        ratio, window = None, None
        if measured:
            ratio = pick(medians)
            window = names[medians.index(ratio)]
        rows.append(_verdict({"what": what, "ratio": ratio, "window": window, "kind": kind,
                              "paired": per_rep, "limit": limit, "sense": sense}))

    for stage, what in (("paused", "paused (SIGSTOP)"), ("killed", "killed (SIGKILL)")):
        target("paced", stage, "p50_us", max,
               f"one subscriber {what}: writer put() p50 in every 1 s window from 1 s after "
               f"the signal / before the subscriber existed (worst window)", 1.5, "<=")
    target("many", "killed", "rate", min,
           f"{agg.get('subscribers')} Flush subscribers killed at once: flat-out writer put "
           f"rate in every 1 s window from 1 s after the kill / without them (worst window)",
           0.9, ">=")
    return rows


def _verdict(row):
    if row["ratio"] is None:
        row["verdict"] = "not measured"
    else:
        ok = row["ratio"] <= row["limit"] if row["sense"] == "<=" else row["ratio"] >= row["limit"]
        row["verdict"] = "met" if ok else "MISSED"
    return row


def _label(name, kind="paced"):
    if name == "baseline":
        return "(a) healthy sink only"
    if name.startswith("alive-"):
        stage = name.split("-", 1)[1]
        return ("(b) + 1 live Flush subscriber" if stage == "paused" else
                "+ another live Flush subscriber (the first one still paused)")
    if name == "alive":
        return "+ the subscribers, all alive"
    stage, k = name.rsplit("-", 1)
    k = int(k)
    head = ("(e) all killed (SIGKILL)" if kind == "many" else
            {"paused": "(c) paused (SIGSTOP)", "killed": "(d) killed (SIGKILL)"}[stage])
    return f"{head}, {k}-{k + 1} s after"


def _nums(xs, digits):
    return ", ".join(f"{x:,.{digits}f}" for x in xs) if xs else "n/a"


def markdown(agg, meta, plan, runs):
    lines = []
    w = lines.append
    w("## Slow and dead subscribers")
    w("")
    w(f"Run {meta.get('date', 'n/a')}, commit {meta.get('git') or 'n/a'}"
      f"{', QUICK (not for comparison)' if meta.get('quick') else ''}; "
      f"{plan['reps']} repetition(s). TavrinComp with its defaults (call time-out 1,000 ms, "
      f"\"dataport.peer_loss_timeout\" 30,000 ms), one healthy Flush sink on \"out\" "
      f"(bench_corba_sink) and one source put()ting into \"in\" that logs every call. Extra "
      f"subscribers are further bench_corba_sink processes connected to \"out\" with Flush; "
      f"the driver signals them by pid and cuts the source's call log into 1 s windows from "
      f"the moment of the signal. Ratios are to the same repetition's baseline (a), the "
      f"source's put() before any extra subscriber existed; the table gives the median over "
      f"the repetitions and each repetition's figure.")
    w("")
    w(f"Paced ({plan['peerloss_rate']:,.0f} puts/s), stages (a) to (d) in one run of the "
      f"component: (a) and (b) are {plan['peerloss_base_s']} s windows; the first "
      f"subscriber stays paused while the second one is added and killed.")
    w("")
    w("| stage | put() p50 / (a), median | per repetition | put() p50 µs | put() p99 µs | "
      "put() max µs | puts in window |")
    w("|---|---|---|---|---|---|---|")
    for name, row in agg.get("paced", {}).items():
        ratio = "1" if name == "baseline" else (
            "n/a" if row["ratio"] is None else f"{row['ratio']:.2f}")
        w(f"| {_label(name)} | {ratio} | {_nums(row['ratios'], 2)} | "
          f"{_nums(row['values'], 1)} | {_nums(row['p99_us'], 0)} | {_nums(row['max_us'], 0)} | "
          f"{_nums(row['calls'], 0)} |")
    w("")
    n = agg.get("subscribers")
    w(f"Flat out, stage (e) in a fresh component: the source puts as fast as its calls "
      f"return; {n} Flush subscribers are started and, once all are connected and alive for "
      f"1 s, killed one after the other by pid (all {n} signals within "
      f"{_nums(agg.get('kill_spread_ms', []), 1)} ms).")
    w("")
    w("| stage | put rate / (a), median | per repetition | puts/s | put() p50 µs | "
      "put() p99 µs | put() max µs |")
    w("|---|---|---|---|---|---|---|")
    for name, row in agg.get("many", {}).items():
        ratio = "1" if name == "baseline" else (
            "n/a" if row["ratio"] is None else f"{row['ratio']:.2f}")
        p50 = []
        for r in runs:
            win = r.get("windows", {}).get(name, {}) if r.get("kind") == "many" else {}
            if win.get("complete") and win["p50_us"] is not None:
                p50.append(win["p50_us"])
        w(f"| {_label(name, 'many')} | {ratio} | {_nums(row['ratios'], 2)} | "
          f"{_nums(row['values'], 0)} | "
          f"{_nums(p50, 1)} | {_nums(row['p99_us'], 0)} | {_nums(row['max_us'], 0)} |")
    w("")
    w("| target | ratio (median over repetitions) | worst window | per repetition (its worst "
      "window) | limit | verdict |")
    w("|---|---|---|---|---|---|")
    for t in agg.get("targets", []):
        ratio = "n/a" if t["ratio"] is None else f"{t['ratio']:.2f}"
        win = _label(t["window"], t["kind"]) if t.get("window") else "n/a"
        w(f"| {t['what']} | {ratio} | {win} | {_nums(t.get('paired') or [], 2)} | "
          f"{t['sense']} {t['limit']} | {t['verdict']} |")
    w("")
    notes = []
    for kind, what in (("paced", "paced"), ("many", "flat-out")):
        for got, sent in agg.get(f"{kind}_delivery", []):
            if got != sent:
                notes.append(f"{what} run: the healthy sink received {got:,} of the "
                             f"{sent:,} samples put")
    if agg.get("paced_failures") or agg.get("many_failures"):
        notes.append(f"put() calls that raised: {agg.get('paced_failures', 0)} paced, "
                     f"{agg.get('many_failures', 0)} flat out")
    for e in agg.get("errors", []):
        notes.append(f"run failed: {e}")
    for t in agg.get("targets", []):
        ok = [x <= t["limit"] if t["sense"] == "<=" else x >= t["limit"]
              for x in t.get("paired") or []]
        if ok and not all(ok):
            w(f"Per repetition, the worst window of \"{t['what'].split(':')[0]}\" is outside "
              f"the limit in {ok.count(False)} of {len(ok)} repetitions; the verdict is taken "
              f"on the median over the repetitions of each window.")
            w("")
    w("The first second after a signal (the 0-1 s rows) is not part of the targets: it is "
      "when the component finds out. A paused subscriber holds the put() that finds it for "
      "up to the call time-out (its max column); a killed one refuses at once.")
    w("")
    if notes:
        for x in notes:
            w(f"- {x}")
    else:
        w("- In every run the healthy sink received every sample the source put, and no put() "
          "raised.")
    w("")
    return "\n".join(lines)

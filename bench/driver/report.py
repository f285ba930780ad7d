"""Turns the runs of one bench invocation into results.json, results.md and
results.png. Every figure is "min / median" over the repetitions of that
run; ratios are taken between medians of the same invocation."""

import json
import os
import statistics

import peerloss
import writer

PEERS = ["cyclone", "zmq", "ros"]
ORDER = ["tavrin", "tavrin-batch", "tavrin-tls", "tavrin-tls-batch", "bare", "tavrin-nto", "tavrin-2hop", "tavrin-2hop-batch",
         "tavrin-host", "tavrin-host-batch", "cyclone", "zmq", "ros", "python-batch", "rospy"]


def _ok(runs):
    return [r for r in runs if "error" not in r]


class _Values(list):
    """Values of the runs that succeeded, with the repetition each came from."""

    def __init__(self):
        super().__init__()
        self.reps = []


def _values(runs, fn):
    out = _Values()
    for r in _ok(runs):
        try:
            v = fn(r)
        except (KeyError, IndexError, TypeError, ZeroDivisionError):
            continue
        if v is not None:
            out.append(v)
            out.reps.append(r.get("rep"))
    return out


def _agg(values):
    if not values:
        return None
    return {"min": min(values), "median": statistics.median(values), "max": max(values),
            "values": list(values), "reps": list(getattr(values, "reps", []))}


def _sink_lat(r, key):
    # With several sinks every one of them saw the whole stream; report the
    # slowest one, which is what the last subscriber gets.
    return max(s["latency_ns"][key] for s in r["sink"]) / 1e3


def _sink_tput(r):
    return min(s["throughput"] for s in r["sink"])


def _lost(r):
    return sum(s["lost"] for s in r["sink"])


def _expected(r):
    return sum(s["expected"] for s in r["sink"])


def aggregate_relay(runs):
    groups = {}
    for r in runs:
        groups.setdefault((r["system"], r["mode"], r["sources"]), []).append(r)
    out = {}
    for (system, mode, nsrc), rs in groups.items():
        out.setdefault(system, {}).setdefault(f"{mode}{nsrc}", {
            "runs": len(rs), "failed": len(rs) - len(_ok(rs)),
            "errors": [r["error"] for r in rs if "error" in r],
            "p50_us": _agg(_values(rs, lambda r: _sink_lat(r, "p50"))),
            "p99_us": _agg(_values(rs, lambda r: _sink_lat(r, "p99"))),
            "p999_us": _agg(_values(rs, lambda r: _sink_lat(r, "p999"))),
            "throughput": _agg(_values(rs, _sink_tput)),
            "relay_cpu_us": _agg(_values(rs, lambda r: r["relay_cpu_us_per_sample"])),
            "lost": sum(_values(rs, _lost)),
            "reordered": sum(_values(rs, lambda r: sum(s["reordered"] for s in r["sink"]))),
            "late_fraction": _agg(_values(rs, lambda r: sum(s["late"] for s in r["source"]) /
                                          sum(s["sent"] for s in r["source"]))),
            # Samples per put_batch into the relay and out of it (batch rows).
            "batch_in": _agg(_values(rs, lambda r: sum(s["batch_samples"] for s in r["source"]) /
                                     sum(s["batch_calls"] for s in r["source"]))),
            "batch_out": _agg(_values(rs, lambda r: sum(s["received"] for s in r["sink"]) /
                                      sum(s["batches"] for s in r["sink"]))),
            "duplicates": sum(_values(rs, lambda r: sum(s["duplicates"] for s in r["sink"]))),
            "expected": sum(_values(rs, _expected)),
            "late": sum(_values(rs, lambda r: sum(s["late"] for s in r["source"]))),
            "trace_mismatch": sum(_values(rs, lambda r: int(
                "trace_lines" in r and r["trace_lines"] != sum(s["sent"] for s in r["source"])))),
        })
    return out


def aggregate_fanout(runs):
    groups = {}
    for r in runs:
        key = f"{r['system']}-{r['subscription']}"
        groups.setdefault(key, {}).setdefault(r["sinks"], {}).setdefault(r["mode"], []).append(r)
    out = {}
    for key, by_k in groups.items():
        for k, by_mode in by_k.items():
            paced, flat = by_mode.get("paced", []), by_mode.get("flat", [])
            out.setdefault(key, {})[str(k)] = {
                "failed": len(paced) + len(flat) - len(_ok(paced)) - len(_ok(flat)),
                "errors": [r["error"] for r in paced + flat if "error" in r],
                "put_p50_us": _agg(_values(paced, lambda r: r["source"][0]["call_ns"]["p50"] / 1e3)),
                "put_p99_us": _agg(_values(paced, lambda r: r["source"][0]["call_ns"]["p99"] / 1e3)),
                "put_mean_us": _agg(_values(paced,
                                            lambda r: r["source"][0]["call_ns"]["mean"] / 1e3)),
                "sink_p50_us": _agg(_values(paced, lambda r: _sink_lat(r, "p50"))),
                "writer_rate": _agg(_values(flat, lambda r: r["source"][0]["send_rate"])),
                "relay_cpu_us": _agg(_values(flat, lambda r: r["relay_cpu_us_per_sample"])),
                "delivered_flat": _agg(_values(flat, lambda r: 1 - _lost(r) / _expected(r))),
                "delivered_paced": _agg(_values(paced, lambda r: 1 - _lost(r) / _expected(r))),
            }
    return out


def aggregate_pull(runs):
    out = {}
    for key in ("tavrin", "bare"):
        rs = [r for r in runs if r["system"] == key]
        if not rs:
            continue
        out[key] = {
            "failed": len(rs) - len(_ok(rs)),
            "errors": [r["error"] for r in rs if "error" in r],
            "p50_us": _agg(_values(rs, lambda r: r["rtt_ns"]["p50"] / 1e3)),
            "p99_us": _agg(_values(rs, lambda r: r["rtt_ns"]["p99"] / 1e3)),
            "p999_us": _agg(_values(rs, lambda r: r["rtt_ns"]["p999"] / 1e3)),
            "rate": _agg(_values(rs, lambda r: r["rate"])),
            "wrong": sum(_values(rs, lambda r: r["wrong"])),
        }
    return out


def aggregate_process(runs):
    out = {}
    for key in ("tavrin", "bare"):
        rs = [r for r in runs if r["system"] == key]
        if not rs:
            continue
        out[key] = {
            "failed": len(rs) - len(_ok(rs)),
            "errors": [r["error"] for r in rs if "error" in r],
            "startup_ms": _agg(_values(rs, lambda r: r["startup_ms"])),
            "idle_rss_mib": _agg(_values(rs, lambda r: r["idle_rss_kb"] / 1024)),
            "idle_cpu_percent": _agg(_values(rs, lambda r: r["idle_cpu_percent"])),
            "idle_threads": _agg(_values(rs, lambda r: r.get("idle_threads"))),
            "idle_wakeups_per_s": _agg(_values(rs, lambda r: r.get("idle_wakeups_per_s"))),
            "load_rss_mib": _agg(_values(rs, lambda r: r.get("load_rss_kb") and r["load_rss_kb"] / 1024)),
            "load_hwm_mib": _agg(_values(rs, lambda r: r.get("load_hwm_kb") and r["load_hwm_kb"] / 1024)),
            "after_load_rss_mib": _agg(_values(
                rs, lambda r: r.get("after_load_rss_kb") and r["after_load_rss_kb"] / 1024)),
            "load_samples": sum(_values(rs, lambda r: r.get("load_samples"))),
            "load_lost": sum(_values(rs, lambda r: r.get("load_lost"))),
            "load_seconds": _agg(_values(rs, lambda r: r.get("load_seconds"))),
            "exit_codes": _values(rs, lambda r: r.get("exit_code")),
        }
    return out


def _med(agg):
    return agg["median"] if agg else None


def _ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def _paired(a, b):
    """Ratios of the runs of two systems made one after the other in the same
    repetition: how far the noise of the machine moves the ratio."""
    if not a or not b:
        return None
    of_b = dict(zip(b["reps"], b["values"]))
    return [x / of_b[rep] for rep, x in zip(a["reps"], a["values"]) if of_b.get(rep)]


def compute_targets(relay, fanout, process=None):
    """Each target with its ratio of medians, the per-repetition ratios and
    the verdict (taken on the ratio of medians)."""
    rows = []

    def verdict(row):
        if row["ratio"] is not None:
            ok = row["ratio"] >= row["limit"] if row["sense"] == ">=" else row["ratio"] <= row["limit"]
            row["verdict"] = "met" if ok else "MISSED"
        rows.append(row)

    def add(what, a, b, limit, sense):
        verdict({"what": what, "ratio": _ratio(_med(a), _med(b)), "paired": _paired(a, b),
                 "limit": limit, "sense": sense, "verdict": "not measured"})

    def add_value(what, a, limit, sense):
        """A target on a figure itself (its median) rather than on a ratio."""
        verdict({"what": what, "ratio": _med(a), "paired": a["values"] if a else None,
                 "limit": limit, "sense": sense, "verdict": "not measured"})

    t, b = relay.get("tavrin", {}), relay.get("bare", {})
    for n in (1, 4):
        src = f"{n} source{'s' if n > 1 else ''}"
        add(f"flat-out throughput, {src}: Tavrin (Flush) / bare (no call time-out)",
            t.get(f"flat{n}", {}).get("throughput"), b.get(f"flat{n}", {}).get("throughput"),
            0.9, ">=")
        # The same flat-out runs' latency: the figure a lean relay is usually
        # quoted with beside its rate.
        add(f"flat-out p50, {src}: Tavrin (Flush) / bare (no call time-out)",
            t.get(f"flat{n}", {}).get("p50_us"), b.get(f"flat{n}", {}).get("p50_us"), 1.1, "<=")
        add(f"paced p50, {src}: Tavrin (Flush) / bare (no call time-out)",
            t.get(f"paced{n}", {}).get("p50_us"), b.get(f"paced{n}", {}).get("p50_us"), 1.1, "<=")
        add(f"paced p99, {src}: Tavrin (Flush) / bare (no call time-out)",
            t.get(f"paced{n}", {}).get("p99_us"), b.get(f"paced{n}", {}).get("p99_us"), 1.5, "<=")
    tb = relay.get("tavrin-batch")
    if tb:
        add("flat-out throughput, 1 source: Tavrin (batch) / ZeroMQ",
            tb.get("flat1", {}).get("throughput"),
            relay.get("zmq", {}).get("flat1", {}).get("throughput"), 2.0, ">=")
        add("flat-out throughput, 1 source: Tavrin (batch) / Tavrin (Flush)",
            tb.get("flat1", {}).get("throughput"), t.get("flat1", {}).get("throughput"),
            100.0, ">=")
        for n in (1, 4):
            src = f"{n} source{'s' if n > 1 else ''}"
            add_value(f"relay CPU µs/sample (flat), {src}: Tavrin (batch)",
                      tb.get(f"flat{n}", {}).get("relay_cpu_us"), 1.0, "<=")
            add(f"paced p50, {src}: Tavrin (batch) / Tavrin (Flush)",
                tb.get(f"paced{n}", {}).get("p50_us"), t.get(f"paced{n}", {}).get("p50_us"),
                1.1, "<=")
            add(f"paced p99, {src}: Tavrin (batch) / Tavrin (Flush)",
                tb.get(f"paced{n}", {}).get("p99_us"), t.get(f"paced{n}", {}).get("p99_us"),
                1.5, "<=")
    py = relay.get("python-batch")
    if py:
        add_value("flat-out throughput, 1 source: Python relay (batch), samples/s",
                  py.get("flat1", {}).get("throughput"), 100000, ">=")
        add("flat-out throughput, 1 source: Python relay (batch) / rospy relay",
            py.get("flat1", {}).get("throughput"),
            relay.get("rospy", {}).get("flat1", {}).get("throughput"), 5.0, ">=")
    measured = [row for by in relay.values() for row in by.values() if row["runs"] > row["failed"]]
    if measured:
        for what, key in (("lost", "lost"), ("out of order", "reordered")):
            verdict({"what": f"samples {what}, every row and run", "integer": True,
                     "ratio": sum(row[key] for row in measured), "paired": None,
                     "limit": 0, "sense": "<=", "verdict": "not measured"})
    for peer in PEERS:
        if peer not in relay:
            continue
        for pct in ("p50", "p99"):
            add(f"paced {pct}, 1 source: Tavrin / {peer} (below every other middleware)",
                t.get("paced1", {}).get(f"{pct}_us"),
                relay[peer].get("paced1", {}).get(f"{pct}_us"), 1.0, "<=")
    new = fanout.get("tavrin-New", {})
    add("fan-out \"New\": writer put() p50, 16 subscribers / 1",
        new.get("16", {}).get("put_p50_us"), new.get("1", {}).get("put_p50_us"), 2.0, "<=")
    add("fan-out \"New\": writer put() mean, 16 subscribers / 1",
        new.get("16", {}).get("put_mean_us"), new.get("1", {}).get("put_mean_us"), 2.0, "<=")
    # An idle component wakes for its execution context's rate and little else.
    add_value("idle CPU, % of a core: Tavrin", (process or {}).get("tavrin", {}).get(
        "idle_cpu_percent"), 0.5, "<=")
    return rows


def hop_costs(relay):
    """What the second hop adds to a one-hop row, in one process and across
    processes, and the difference of the two (medians of the same run)."""
    def fig(key, scen, what):
        agg = relay.get(key, {}).get(scen, {}).get(what)
        if not agg:
            return None
        return 1e6 / agg["median"] if what == "throughput" else agg["median"]

    def diff(a, b, n):
        out = {}
        for name, scen, what in (("p50", f"paced{n}", "p50_us"), ("p99", f"paced{n}", "p99_us"),
                                 ("flat", f"flat{n}", "throughput"),
                                 ("cpu", f"flat{n}", "relay_cpu_us")):
            x, y = fig(a, scen, what), fig(b, scen, what)
            out[name] = None if x is None or y is None else x - y
        return out

    rows = []
    for one, cross, host, kind in (("tavrin", "tavrin-2hop", "tavrin-host", "Flush"),
                                   ("tavrin-batch", "tavrin-2hop-batch", "tavrin-host-batch",
                                    "batch")):
        for n in (1, 4):
            for what, a, b in ((f"across processes ({kind})", cross, one),
                               (f"in one process ({kind})", host, one),
                               (f"in one process less across processes ({kind})", host, cross)):
                if a in relay and b in relay:
                    rows.append(dict(what=what, sources=n, **diff(a, b, n)))
    return rows


def _signed(v, digits):
    if v is None:
        return "n/a"
    text = f"{v:+,.{digits}f}"
    return text[1:] if float(text.replace(",", "")) == 0 else text


def _f(agg, digits=0, scale=1.0):
    if not agg:
        return "n/a"
    fmt = f"{{:,.{digits}f}}"
    return f"{fmt.format(agg['min'] * scale)} / {fmt.format(agg['median'] * scale)}"


def pinning(meta):
    cpus = meta.get("paced_cpus")
    if not cpus:
        return " Nothing is pinned."
    return (f" Every process of a paced run (2,000/s and 20,000/s) is held to CPUs "
            f"{', '.join(str(c) for c in cpus)}; flat-out runs may use every CPU.")


def markdown(data, agg):
    meta = data["meta"]
    labels = data["labels"]
    plan = meta["plan"]
    lines = []
    w = lines.append
    w("# Relay benchmark results")
    w("")
    w(f"{meta['date']}, {meta['cpu']} ({meta['cores']} cores), Linux {meta['kernel']}, "
      f"load average at start {meta['load_average'][0]:.2f}; commit {meta['git'] or 'n/a'}"
      f"{'; QUICK run (few samples, one repetition: not for comparison)' if meta['quick'] else ''}.")
    w("")
    w(f"Three processes on loopback: source(s) -> relay -> sink. Payload: a 12-byte sample "
      f"(CLOCK_MONOTONIC send stamp + 32-bit value). Per run {plan['count']:,} measured samples "
      f"after {plan['warmup']:,} warm-up samples (excluded), split evenly over the sources; "
      f"paced runs send {plan['rate']:,.0f} or {plan.get('fast_rate', 0):,.0f} samples/s in "
      f"total (\"sent late\": samples whose send began more than one period after it was "
      f"due, because the source's previous call had not returned). Flat out, the rows "
      f"marked as passing a million samples a second (Tavrin (batch), ZeroMQ) send "
      f"{plan.get('high_rate_count', plan['count']):,} measured samples instead, so that the "
      f"relay's CPU time (10 ms ticks) and batch-wise arrivals are measured over a long "
      f"enough run. Latency is one-way, "
      f"source stamp to sink arrival on the same clock. Each figure is min / median of "
      f"{plan['reps']} repetition(s), all systems interleaved run by run; the relay rows "
      f"that a target compares (bare omniORB, Tavrin (Flush), Tavrin (batch), ZeroMQ) run "
      f"back to back in each repetition. The component's "
      f"standard output goes to a file. ZeroMQ, Cyclone and roscpp sends do not wait for the "
      f"receiver, so their flat-out latency is time spent queued; a CORBA put() waits for the "
      f"relay, so a CORBA source is paced by its own round trip. Tavrin (batch) "
      f"put_batch()es over \"CORBA_Any_Batch\" on both ports: paced, each sample goes out "
      f"at once on the producing thread when no call is in flight (so one per call); flat "
      f"out, a sender thread takes everything queued (up to 1,024) whenever its previous "
      f"call has returned, so its flat-out latency is also time spent queued." + pinning(meta))
    w("")
    relay = agg.get("relay", {})
    for n in (1, 4):
        w(f"## Relay, {n} source{'s' if n > 1 else ''}")
        w("")
        slow, fast = f"{plan['rate']:,.0f}/s", f"{plan.get('fast_rate', 0):,.0f}/s"
        w(f"| relay of the same shape | {slow} p50 µs | {slow} p99 µs | {slow} p99.9 µs | "
          f"{fast} p50 µs | {fast} p99 µs | {fast} p99.9 µs | {fast} sent late | "
          "flat-out samples/s | flat-out p50 µs | relay CPU µs/sample (flat) | lost | "
          "out of order |")
        w("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for key in ORDER:
            if key not in relay:
                continue
            p, q, f = (relay[key].get(f"{m}{n}", {}) for m in ("paced", "fast", "flat"))
            if not (p or q or f):
                continue  # a system run with one source only (the TLS rows)
            lost = sum(x.get("lost", 0) for x in (p, q, f))
            reordered = sum(x.get("reordered", 0) for x in (p, q, f))
            failed = sum(x.get("failed", 0) for x in (p, q, f))
            note = f"{lost}" + (f" ({failed} runs failed)" if failed else "")
            late = q.get("late_fraction")
            late = f"{_med(late) * 100:.0f}%" if late else "n/a"
            w(f"| {labels[key]} | {_f(p.get('p50_us'))} | {_f(p.get('p99_us'))} | "
              f"{_f(p.get('p999_us'))} | {_f(q.get('p50_us'))} | {_f(q.get('p99_us'))} | "
              f"{_f(q.get('p999_us'))} | {late} | {_f(f.get('throughput'))} | "
              f"{_f(f.get('p50_us'))} | {_f(f.get('relay_cpu_us'), 2)} | {note} | "
              f"{reordered} |")
        w("")
        tb = relay.get("tavrin-batch", {})
        if tb:
            parts = []
            for m, name in (("paced", slow), ("fast", fast), ("flat", "flat out")):
                row = tb.get(f"{m}{n}", {})
                if row.get("batch_in") and row.get("batch_out"):
                    parts.append(f"{name} {_med(row['batch_in']):,.1f} in, "
                                 f"{_med(row['batch_out']):,.1f} out")
            if parts:
                w(f"Tavrin (batch), samples per put_batch call (medians) into the relay and "
                  f"out of it: {'; '.join(parts)}.")
                w("")
    hops = hop_costs(relay)
    if hops:
        w("## The second hop: in one process or across processes")
        w("")
        w("Two components in a chain: source -> component -> component -> sink, both in one "
          "tavrin-host process (their hop is a call inside the ORB, no socket) or each in a "
          "TavrinComp process of its own. Each figure is the two-hop row's median less the "
          "one-hop row's (Tavrin (Flush) or Tavrin (batch)) of the same run: what the second "
          "hop adds. Flat-out time per sample is 1 / samples/s at the sink. The relay CPU of "
          "a two-hop row is that of the host process, or the sum of both component "
          "processes.")
        w("")
        w(f"| second hop | sources | {slow} p50 µs | {slow} p99 µs | flat-out µs per sample | "
          "relay CPU µs/sample (flat) |")
        w("|---|---|---|---|---|---|")
        for row in hops:
            w(f"| {row['what']} | {row['sources']} | "
              + " | ".join(_signed(v, 2 if k == "cpu" else 1)
                           for k, v in (("p50", row["p50"]), ("p99", row["p99"]),
                                        ("flat", row["flat"]), ("cpu", row["cpu"])))
              + " |")
        w("")
    for key, why in data.get("skipped", {}).items():
        w(f"- {labels[key]}: not run ({why}).")
    if data.get("skipped"):
        w("")

    w("## Targets (ratios of medians, this run)")
    w("")
    w("The verdict is taken on the ratio of medians; the per-repetition ratios (runs made one "
      "after the other) show how much the machine's noise moves it.")
    w("")
    w("| target | ratio of medians | per repetition | limit | verdict |")
    w("|---|---|---|---|---|")
    for row in agg.get("targets", []):
        ratio = ("n/a" if row["ratio"] is None else
                 f"{row['ratio']:,}" if row.get("integer") else f"{row['ratio']:.2f}")
        paired = ", ".join(f"{x:.2f}" for x in row["paired"]) if row.get("paired") else "n/a"
        w(f"| {row['what']} | {ratio} | {paired} | {row['sense']} {row['limit']} | "
          f"{row['verdict']} |")
    w("")

    fan = agg.get("fanout", {})
    if fan:
        w("## Fan-out on \"out\" (1 source)")
        w("")
        w("Writer cost is the source's put() into the relay's input, which returns once the "
          "sample has been written to \"out\" (and, with Flush or the bare relay, pushed to every "
          "subscriber). Paced: put() time; flat out: how fast the writer can put.")
        w("")
        w("| relay | subscribers | put() p50 µs (paced) | put() p99 µs | put() mean µs | "
          "writer samples/s (flat) | relay CPU µs/sample | delivered (paced / flat) | "
          "sink p50 µs (paced) |")
        w("|---|---|---|---|---|---|---|---|---|")
        names = {"tavrin-New": "Tavrin \"New\"", "tavrin-Flush": "Tavrin \"Flush\"",
                 "bare-Flush": "bare omniORB (serial)"}
        for key in ("tavrin-New", "tavrin-Flush", "bare-Flush"):
            for k, row in sorted(fan.get(key, {}).items(), key=lambda kv: int(kv[0])):
                dp, dfl = row["delivered_paced"], row["delivered_flat"]
                deliv = (f"{_med(dp) * 100:.1f}% / {_med(dfl) * 100:.1f}%" if dp and dfl else "n/a")
                w(f"| {names[key]} | {k} | {_f(row['put_p50_us'], 1)} | {_f(row['put_p99_us'])} | "
                  f"{_f(row['put_mean_us'], 1)} | {_f(row['writer_rate'])} | "
                  f"{_f(row['relay_cpu_us'], 1)} | {deliv} | {_f(row['sink_p50_us'])} |")
        w("")

    pull = agg.get("pull", {})
    if pull:
        w("## Pull: get() round trip on \"out\"")
        w("")
        w("| served by | p50 µs | p99 µs | p99.9 µs | get/s |")
        w("|---|---|---|---|---|")
        for key in ("tavrin", "bare"):
            if key in pull:
                r = pull[key]
                w(f"| {labels[key]} | {_f(r['p50_us'], 1)} | {_f(r['p99_us'])} | "
                  f"{_f(r['p999_us'])} | {_f(r['rate'])} |")
        if "tavrin" in pull and "bare" in pull:
            w(f"| ratio Tavrin / bare (medians) | "
              f"{_fmt_ratio(_med(pull['tavrin']['p50_us']), _med(pull['bare']['p50_us']))} | "
              f"{_fmt_ratio(_med(pull['tavrin']['p99_us']), _med(pull['bare']['p99_us']))} | "
              f"{_fmt_ratio(_med(pull['tavrin']['p999_us']), _med(pull['bare']['p999_us']))} | "
              f"{_fmt_ratio(_med(pull['tavrin']['rate']), _med(pull['bare']['rate']))} |")
        w("")

    proc = agg.get("process", {})
    if proc:
        w("## The process")
        w("")
        t, b = proc.get("tavrin", {}), proc.get("bare", {})
        load = plan["load_samples"]
        w(f"Start-up is the time from starting the process to its name resolving in a private "
          f"omniNames (polled every 0.5 ms). The load is {load:,} samples from 4 flat-out "
          f"sources through the relay to one sink.")
        w("")
        w("| | Tavrin | bare omniORB relay |")
        w("|---|---|---|")
        for label, key, digits in (("start to name resolvable, ms", "startup_ms", 1),
                                   ("idle RSS, MiB", "idle_rss_mib", 1),
                                   ("idle CPU, % of a core", "idle_cpu_percent", 2),
                                   ("idle threads", "idle_threads", 0),
                                   ("idle wake-ups a second", "idle_wakeups_per_s", 0),
                                   (f"RSS after {load:,} samples, MiB", "load_rss_mib", 1),
                                   ("peak RSS during the load, MiB", "load_hwm_mib", 1),
                                   ("RSS 1 s after the load, MiB", "after_load_rss_mib", 1),
                                   ("time for the load, s", "load_seconds", 1)):
            w(f"| {label} | {_f(t.get(key), digits)} | {_f(b.get(key), digits)} |")
        w(f"| samples lost under load | {t.get('load_lost', 'n/a')} | {b.get('load_lost', 'n/a')} |")
        w("")

    if "peerloss" in agg:
        pmeta = data.get("phase_meta", {}).get("peerloss", meta)
        w(peerloss.markdown(agg["peerloss"], pmeta, pmeta["plan"], data["peerloss"]))

    if "writer" in agg:
        wmeta = data.get("phase_meta", {}).get("writer", meta)
        w(writer.markdown(agg["writer"], wmeta, wmeta["plan"], data["writer"]))

    problems = _problems(data, agg)
    w("## Checks")
    w("")
    if problems:
        for p in problems:
            w(f"- {p}")
    else:
        w("- Every run completed and no sample was lost in a lossless run"
          + ("; the component printed one trace line per sample it took." if "tavrin" in
             agg.get("relay", {}) else "."))
    w("")
    w(f"Total bench time {meta.get('wall_seconds', 0) / 60:.1f} min. Raw per-run files: "
      f"`{os.path.relpath(meta['raw_dir'], os.path.dirname(os.path.dirname(meta['raw_dir'])))}`.")
    return "\n".join(lines) + "\n"


def _fmt_ratio(a, b):
    r = _ratio(a, b)
    return "n/a" if r is None else f"{r:.2f}"


def _problems(data, agg):
    out = []
    for key, by in agg.get("relay", {}).items():
        for scen, row in by.items():
            for e in row["errors"]:
                out.append(f"{key} {scen}: run failed: {e}")
            if row["reordered"]:
                out.append(f"{key} {scen}: {row['reordered']} samples arrived out of order")
            if row["lost"]:
                dup = (f", {row['duplicates']} samples delivered twice" if row["duplicates"]
                       else "")
                out.append(f"{key} {scen}: {row['lost']} of {row['expected']} samples lost{dup}")
            if row["trace_mismatch"]:
                out.append(f"{key} {scen}: trace lines differ from samples taken in "
                           f"{row['trace_mismatch']} runs")
            if scen.startswith("paced") and row["late"] > row["expected"] / 100:
                out.append(f"{key} {scen}: {row['late']} of {row['expected']} samples sent more "
                           f"than one period late (the source's previous send had not returned)")
    for key, by in agg.get("fanout", {}).items():
        for k, row in by.items():
            for e in row["errors"]:
                out.append(f"fan-out {key} x{k}: run failed: {e}")
    for section in ("pull", "process"):
        for key, row in agg.get(section, {}).items():
            for e in row["errors"]:
                out.append(f"{section} {key}: run failed: {e}")
    for key, row in agg.get("process", {}).items():
        if row.get("load_lost"):
            out.append(f"process {key}: {row['load_lost']} samples lost under load")
        bad = [c for c in row.get("exit_codes", []) if c not in (0, None)]
        if bad:
            out.append(f"process {key}: exit codes {bad} after SIGTERM")
    for e in agg.get("peerloss", {}).get("errors", []):
        out.append(f"slow and dead subscribers: run failed: {e}")
    return out


def chart(data, agg, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    labels = data["labels"]
    relay = agg.get("relay", {})
    keys = [k for k in ORDER if k in relay]
    fig, axes = plt.subplots(1, 4, figsize=(22, 5.6))

    plan = data["meta"]["plan"]
    for ax, scen, rate in ((axes[0], "paced1", plan["rate"]),
                           (axes[1], "fast1", plan.get("fast_rate", 0))):
        width = 0.26
        for i, (pct, name) in enumerate((("p50_us", "p50"), ("p99_us", "p99"),
                                         ("p999_us", "p99.9"))):
            vals = [_med(relay[k].get(scen, {}).get(pct)) or 0 for k in keys]
            ax.bar([x + (i - 1) * width for x in range(len(keys))], vals, width, label=name)
        ax.set_xticks(range(len(keys)))
        ax.set_xticklabels([labels[k] for k in keys], rotation=25, ha="right", fontsize=8)
        ax.set_yscale("log")
        ax.set_ylabel("one-way latency, µs (median of runs)")
        ax.set_title(f"Paced {rate:,.0f}/s, 1 source")
        ax.legend(fontsize=8)
        ax.grid(axis="y", which="both", alpha=0.3)

    ax = axes[2]
    width = 0.38
    for i, n in enumerate((1, 4)):
        vals = [_med(relay[k].get(f"flat{n}", {}).get("throughput")) or 0 for k in keys]
        ax.bar([x + (i - 0.5) * width for x in range(len(keys))], vals, width,
               label=f"{n} source{'s' if n > 1 else ''}")
    ax.set_xticks(range(len(keys)))
    ax.set_xticklabels([labels[k] for k in keys], rotation=25, ha="right", fontsize=8)
    ax.set_yscale("log")
    ax.set_ylabel("samples/s at the sink (median of runs)")
    ax.set_title("Flat out")
    ax.legend(fontsize=8)
    ax.grid(axis="y", which="both", alpha=0.3)

    ax = axes[3]
    fan = agg.get("fanout", {})
    names = {"tavrin-New": "Tavrin \"New\"", "tavrin-Flush": "Tavrin \"Flush\"",
             "bare-Flush": "bare omniORB (serial)"}
    for key, name in names.items():
        rows = sorted(fan.get(key, {}).items(), key=lambda kv: int(kv[0]))
        xs = [int(k) for k, r in rows if r["put_p50_us"]]
        ys = [_med(r["put_p50_us"]) for k, r in rows if r["put_p50_us"]]
        if xs:
            ax.plot(xs, ys, marker="o", label=name)
    ax.set_xscale("log", base=2)
    ax.set_xticks([1, 4, 16])
    ax.set_xticklabels(["1", "4", "16"])
    ax.set_xlabel("subscribers on \"out\"")
    ax.set_ylabel("writer put() p50, µs (paced)")
    ax.set_title("Fan-out: cost to the writer")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize=8)
    ax.grid(alpha=0.3)

    title = "Relay benchmark" + (" (QUICK run)" if data["meta"]["quick"] else "")
    fig.suptitle(f"{title}: {data['meta']['cpu']}, {data['meta']['date']}", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def write(data, results_dir, draw=True):
    """Writes results.md and results.json; the chart only when `draw` (a run
    that measured none of its rows leaves the one there as it is)."""
    agg = {}
    if "relay" in data:
        agg["relay"] = aggregate_relay(data["relay"])
    if "fanout" in data:
        agg["fanout"] = aggregate_fanout(data["fanout"])
    if "pull" in data:
        agg["pull"] = aggregate_pull(data["pull"])
    if "process" in data:
        agg["process"] = aggregate_process(data["process"])
    if "peerloss" in data:
        agg["peerloss"] = peerloss.aggregate(data["peerloss"])
    if "writer" in data:
        agg["writer"] = writer.aggregate(data["writer"])
    agg["targets"] = compute_targets(agg.get("relay", {}), agg.get("fanout", {}),
                                     agg.get("process", {}))
    os.makedirs(results_dir, exist_ok=True)
    md = markdown(data, agg)
    png = os.path.join(results_dir, "results.png")
    if (chart(data, agg, png) if draw else os.path.exists(png)):
        md += "\n![latency percentiles and throughput per system](results.png)\n"
    else:
        md += "\n(No chart: matplotlib is not installed.)\n"
    with open(os.path.join(results_dir, "results.md"), "w") as f:
        f.write(md)
    with open(os.path.join(results_dir, "results.json"), "w") as f:
        json.dump({"meta": data["meta"], "skipped": data.get("skipped", {}),
                   "labels": data["labels"], "aggregate": agg,
                   "phase_meta": data.get("phase_meta", {}),
                   "runs": {k: data[k] for k in ("relay", "fanout", "pull", "process", "peerloss",
                                                 "writer")
                            if k in data}},
                  f, indent=1, default=str)
    return md

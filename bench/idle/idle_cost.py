#!/usr/bin/env python3
"""What an idle component process costs: share of a core, threads, resident
memory and wake-ups a second, per thread.

    bench/idle/idle_cost.py [--comp build/bin/TavrinComp] [--seconds 30]
                            [--settle 3] [--json FILE] [-- COMPONENT ARGS...]

Starts a private omniNames on a free loopback port, starts the component
registered there (standard output to /dev/null), waits until its name
resolves and then `--settle` seconds more, and reads /proc over
`--seconds` with nothing else talking to it. Both processes are stopped
by their pids at the end.

- CPU: the process's utime+stime from /proc/PID/stat (10 ms ticks), and
  the sum of its threads' run time from /proc/PID/task/TID/schedstat
  (nanoseconds), each as a percentage of one core over the window.
- Wake-ups: every time a thread blocks and is woken again counts one
  voluntary context switch (/proc/PID/task/TID/status); the figure is
  their sum over the window divided by its length, with the threads named
  (by their comm name, or their thread id) that woke.

A report, not a test: it prints figures and has no pass mark.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def threads(pid):
    """{tid: (name, run ns, voluntary switches, involuntary switches)}"""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/comm") as f:
                name = f.read().strip()
            with open(base + "/schedstat") as f:
                run_ns = int(f.read().split()[0])
            vol = invol = 0
            with open(base + "/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        invol = int(line.split()[1])
        except OSError:
            continue  # the thread ended while being read
        out[int(tid)] = (name, run_ns, vol, invol)
    return out


def measure(pid, seconds):
    t_a, ticks_a, th_a = time.monotonic(), cpu_ticks(pid), threads(pid)
    time.sleep(seconds)
    t_b, ticks_b, th_b = time.monotonic(), cpu_ticks(pid), threads(pid)
    span = t_b - t_a
    per_thread = []
    run_ns = wakes = 0
    for tid, (name, ns_b, vol_b, invol_b) in sorted(th_b.items()):
        ns_a, vol_a, invol_a = (th_a[tid][1:] if tid in th_a else (0, 0, 0))
        d_ns, d_vol, d_invol = ns_b - ns_a, vol_b - vol_a, invol_b - invol_a
        run_ns += d_ns
        wakes += d_vol
        per_thread.append({"tid": tid, "name": name, "cpu_percent": 100.0 * d_ns / 1e9 / span,
                           "wakeups_per_s": d_vol / span, "preempted_per_s": d_invol / span,
                           "new": tid not in th_a})
    # Threads that ended inside the window still cost; their share is in
    # the process's ticks but not in the per-thread figures.
    ended = sorted(set(th_a) - set(th_b))
    return {
        "seconds": span,
        "cpu_percent_stat": 100.0 * (ticks_b - ticks_a) / CLK_TCK / span,
        "cpu_percent_threads": 100.0 * run_ns / 1e9 / span,
        "wakeups_per_s": wakes / span,
        "threads": len(th_b),
        "threads_ended_in_window": len(ended),
        "rss_kb": status_kb(pid, "VmRSS"),
        "per_thread": per_thread,
    }


def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--comp", default=os.path.join(ROOT, "build", "bin", "TavrinComp"))
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--json", help="also write the figures there")
    ap.add_argument("comp_args", nargs="*", help="after --: more arguments for the component")
    args = ap.parse_args()
    if not os.access(args.comp, os.X_OK):
        sys.exit(f"idle_cost: {args.comp}: not an executable (give --comp)")
    if shutil.which("omniNames") is None:
        sys.exit("idle_cost: omniNames not found")

    work = tempfile.mkdtemp(prefix="tavrin-idle-")
    port = free_port()
    names = comp = None
    try:
        names = subprocess.Popen(["omniNames", "-start", str(port), "-logdir", work,
                                  "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(port, 20):
            sys.exit("idle_cost: omniNames did not listen")
        naming = f"127.0.0.1:{port}"
        comp = subprocess.Popen([args.comp, "--naming", naming, *args.comp_args],
                                stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "comp.err"), "wb"))
        ref = f"NameService=corbaloc::{naming}/NameService"
        deadline = time.monotonic() + 20
        while True:
            listed = subprocess.run(["nameclt", "-ORBInitRef", ref, "list"],
                                    capture_output=True, text=True).stdout
            if ".rtc" in listed:
                break
            if comp.poll() is not None or time.monotonic() > deadline:
                sys.exit("idle_cost: the component did not register")
            time.sleep(0.1)
        time.sleep(args.settle)
        r = measure(comp.pid, args.seconds)
        r["component"] = [args.comp, *args.comp_args]
    finally:
        if comp is not None:
            stop(comp)
        if names is not None:
            stop(names)
        shutil.rmtree(work, ignore_errors=True)

    print(f"idle {r['seconds']:.1f} s: CPU {r['cpu_percent_threads']:.3f}% of a core "
          f"({r['cpu_percent_stat']:.2f}% by ticks), {r['threads']} threads, "
          f"RSS {r['rss_kb'] / 1024:.1f} MiB, {r['wakeups_per_s']:.1f} wake-ups/s")
    print(f"  {'tid':>8}  {'thread':16} {'CPU %':>7} {'wake/s':>8} {'preempt/s':>9}")
    for t in r["per_thread"]:
        print(f"  {t['tid']:>8}  {t['name']:16} {t['cpu_percent']:7.3f} "
              f"{t['wakeups_per_s']:8.1f} {t['preempted_per_s']:9.2f}"
              + ("  (started in the window)" if t["new"] else ""))
    if r["threads_ended_in_window"]:
        print(f"  and {r['threads_ended_in_window']} thread(s) that ended in the window")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(r, f, indent=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A lab-scale run of the runtime: 16 hosts, 32 components, one chain.

Every host is a network namespace of its own on a bridge this script makes,
with an address from 10.77.0.0/24 that exists only inside those namespaces:

  ns h01 .. h16   10.77.0.1 .. 10.77.0.16   one tavrin-host with two Tavrin
                                            components each, bound as
                                            hNN/Tavrin0.rtc and hNN/Tavrin1.rtc
                                            (h01 also runs omniNames)
  ns ctl          10.77.0.254               the bridge and every flowctl run

One system file wires the 32 components into a chain
h01/Tavrin0 -> h01/Tavrin1 -> h02/Tavrin0 -> ... -> h16/Tavrin1. The run
measures how long `flowctl apply` takes to make it, how long a sample takes
through all 32 components, and, after one host is cut off with nftables and
let back, how long `flowctl apply --watch` and the chain take to carry
samples end to end again. The figures go to bench/results/lab.md.

Needs root. Usage: bench/lab/lab.py [--build DIR] [--out FILE]
Everything it makes (namespaces, bridge, nft table, processes) is removed
on exit, also on Ctrl-C or an error.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HOSTS = 16
SUBNET = "10.77.0"
CTL_ADDR = SUBNET + ".254"
NAMING_PORT = 2809
IP = "/usr/sbin/ip"
NFT = "/usr/sbin/nft"
OMNINAMES = "/usr/bin/omniNames"
CUT_HOST = 8            # the host cut off in the middle of the chain
CUT_SECONDS = 10        # how long it stays cut
LATENCY_SAMPLES = 50
LATENCY_RATE = 20       # Hz
FLOWCTL_TIMEOUT_MS = 2000

PREFIX = "tvlab-%d-" % os.getpid()
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def ns_name(host):
    return PREFIX + ("ctl" if host == "ctl" else "h%02d" % host)


def host_addr(host):
    return CTL_ADDR if host == "ctl" else "%s.%d" % (SUBNET, host)


def comp(host, index):
    return "h%02d/Tavrin%d.rtc" % (host, index)


class Lab:
    def __init__(self, build):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="tvlab-")
        self.namespaces = []
        self.procs = []     # (label, Popen) started by this script, stopped by PID
        self.naming = "%s:%d" % (host_addr(1), NAMING_PORT)
        self.flowctl = os.path.join(build, "bin", "flowctl")
        self.host_bin = os.path.join(build, "bin", "tavrin-host")

    # ---- commands -------------------------------------------------------
    def run(self, argv, timeout=60, check=True):
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError("%s: exit %d: %s" % (" ".join(argv[:6]), r.returncode,
                                                    r.stderr.strip()))
        return r

    def inns(self, host, argv):
        return [IP, "netns", "exec", ns_name(host)] + argv

    def ctl(self, args):
        return self.inns("ctl", [self.flowctl, "--naming", self.naming, "--timeout",
                                 str(FLOWCTL_TIMEOUT_MS)] + args)

    def spawn(self, label, argv, stdout=None):
        out = stdout if stdout is not None else open(os.path.join(self.work, label + ".out"), "w")
        err = open(os.path.join(self.work, label + ".err"), "w")
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             text=True)
        self.procs.append((label, p))
        return p

    def stop(self, p, wait=5):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)

    # ---- network --------------------------------------------------------
    def make_network(self):
        for h in ["ctl"] + list(range(1, HOSTS + 1)):
            self.run([IP, "netns", "add", ns_name(h)])
            self.namespaces.append(ns_name(h))
            self.run([IP, "-n", ns_name(h), "link", "set", "lo", "up"])
        c = ns_name("ctl")
        self.run([IP, "-n", c, "link", "add", "br0", "type", "bridge"])
        self.run([IP, "-n", c, "addr", "add", CTL_ADDR + "/24", "dev", "br0"])
        self.run([IP, "-n", c, "link", "set", "br0", "up"])
        for h in range(1, HOSTS + 1):
            port = "v%02d" % h
            self.run([IP, "-n", c, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                      "netns", ns_name(h)])
            self.run([IP, "-n", c, "link", "set", port, "master", "br0"])
            self.run([IP, "-n", c, "link", "set", port, "up"])
            self.run([IP, "-n", ns_name(h), "addr", "add", host_addr(h) + "/24", "dev", "eth0"])
            self.run([IP, "-n", ns_name(h), "link", "set", "eth0", "up"])

    def cut(self, host):
        n = ns_name(host)
        self.run([IP, "netns", "exec", n, NFT, "add", "table", "inet", "labcut"])
        for chain, hook in (("in", "input"), ("out", "output")):
            self.run([IP, "netns", "exec", n, NFT, "add", "chain", "inet", "labcut", chain,
                      "{", "type", "filter", "hook", hook, "priority", "0", ";", "policy",
                      "drop", ";", "}"])
        self.cut_host = host

    def heal(self, host):
        self.run([IP, "netns", "exec", ns_name(host), NFT, "delete", "table", "inet", "labcut"])
        self.cut_host = None

    # ---- cleanup --------------------------------------------------------
    def cleanup(self):
        for label, p in reversed(self.procs):
            try:
                self.stop(p, wait=3)
            except Exception as e:  # keep cleaning up
                print("lab: stopping %s (pid %d): %s" % (label, p.pid, e), file=sys.stderr)
        self.procs = []
        if getattr(self, "cut_host", None):
            self.run([IP, "netns", "exec", ns_name(self.cut_host), NFT, "delete", "table",
                      "inet", "labcut"], check=False)
        for n in reversed(self.namespaces):
            self.run([IP, "netns", "del", n], check=False)
        self.namespaces = []
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- the system -----------------------------------------------------
    def start(self):
        self.spawn("omniNames", self.inns(1, [OMNINAMES, "-start", str(NAMING_PORT), "-logdir",
                                              self.work, "-ORBendPoint",
                                              "giop:tcp:" + self.naming]))
        time.sleep(0.5)
        for h in range(1, HOSTS + 1):
            self.spawn("host%02d" % h, self.host_argv(h), stdout=subprocess.DEVNULL)
        self.wait_answering()

    def host_argv(self, h):
        return self.inns(h, [
                self.host_bin, "--module-path", os.path.join(self.build, "lib", "tavrin"),
                "--module", "Tavrin", "--create", "Tavrin", "--create", "Tavrin",
                "--naming", self.naming, "--endpoint", "giop:tcp:%s:" % host_addr(h),
                "--name-format", "h%02d/%%n.rtc" % h])

    def wait_answering(self):
        deadline = time.time() + 60
        for h in range(1, HOSTS + 1):
            for i in (0, 1):
                while True:
                    r = self.run(self.ctl(["show", comp(h, i)]), check=False)
                    if r.returncode == 0:
                        break
                    if time.time() > deadline:
                        raise RuntimeError("%s never answered: %s" % (comp(h, i),
                                                                      r.stderr.strip()))
                    time.sleep(0.2)

    def system_file(self):
        chain = [comp(h, i) for h in range(1, HOSTS + 1) for i in (0, 1)]
        lines = ["connections:"]
        for a, b in zip(chain, chain[1:]):
            lines += ["  - from: %s:out" % a, "    to: %s:in" % b, "    properties:",
                      "      dataport.subscription_type: Flush"]
        path = os.path.join(self.work, "chain.yaml")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path, len(chain), len(chain) - 1


class Echo:
    """`flowctl echo` at the chain's end; every line with the time it came."""

    def __init__(self, lab, address):
        self.lines = queue.Queue()
        self.proc = lab.spawn("echo", lab.inns("ctl", [
            lab.flowctl, "--naming", lab.naming, "--endpoint", "giop:tcp:%s:" % CTL_ADDR,
            "echo", address, "--format", "json"]), stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.time(), line))

    def take(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


def sample_time(line):
    """The time stamp a sample carries, in seconds since the epoch."""
    obj = json.loads(line)
    tm = obj.get("tm", obj)
    if isinstance(tm, dict):
        return tm.get("sec", 0) + tm.get("nsec", 0) / 1e9
    return float(tm)


def sample_data(line):
    return int(json.loads(line).get("data", -1))


def drain(echo):
    while echo.take(0.05) is not None:
        pass


def measure_latency(lab, echo, first, count):
    """One-way latencies of `count` samples numbered from `first`, in ms."""
    drain(echo)
    lab.run(lab.ctl(["inject", comp(1, 0) + ":in", "--count", str(count), "--rate",
                     str(LATENCY_RATE)] + [str(first + k) for k in range(count)]),
            timeout=120)
    got = []
    deadline = time.time() + 20
    while len(got) < count and time.time() < deadline:
        item = echo.take(0.5)
        if item is None:
            continue
        arrived, line = item
        if first <= sample_data(line) < first + count:
            got.append((arrived - sample_time(line)) * 1000.0)
    return got


def probe_until_through(lab, echo, first, limit_s):
    """Injects one sample numbered from `first` every ~200 ms until one of
    them comes out of the end; samples from before (queued during a cut)
    are counted but not taken for it. Returns (seconds, probes, stale)."""
    start = time.time()
    k = 0
    stale = 0
    while time.time() - start < limit_s:
        lab.run(lab.ctl(["inject", comp(1, 0) + ":in", str(first + k)]), check=False, timeout=30)
        k += 1
        step_end = time.time() + 0.2
        while time.time() < step_end:
            item = echo.take(max(0.01, step_end - time.time()))
            if item is None:
                continue
            if sample_data(item[1]) >= first:
                return item[0] - start, k, stale
            stale += 1
    return None, k, stale


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-lab"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results", "lab.md"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("lab: needs root to make network namespaces")
    lab = Lab(os.path.abspath(args.build))
    for path in (lab.flowctl, lab.host_bin, IP, NFT, OMNINAMES):
        if not os.access(path, os.X_OK):
            sys.exit("lab: missing program %s (build the targets first)" % path)

    def on_signal(sig, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    res = {}
    try:
        lab.make_network()
        t0 = time.time()
        lab.start()
        res["start_s"] = time.time() - t0
        path, ncomp, nconn = lab.system_file()
        res["components"], res["connections"] = ncomp, nconn

        t0 = time.time()
        r = lab.run(lab.ctl(["apply", path]), timeout=120, check=False)
        res["apply_s"] = time.time() - t0
        res["apply_rc"] = r.returncode
        res["apply_connects"] = r.stdout.count("connect ")
        t0 = time.time()
        r = lab.run(lab.ctl(["apply", path]), timeout=120, check=False)
        res["reapply_s"] = time.time() - t0
        res["reapply_keeps"] = r.stdout.count("keep ")

        echo = Echo(lab, comp(HOSTS, 1) + ":out")
        through, _, _ = probe_until_through(lab, echo, 900000, 20)
        res["first_through_s"] = through
        lat = measure_latency(lab, echo, 1000, LATENCY_SAMPLES)
        res["latency_before"] = lat

        # --watch running across the cut; its lines, timed.
        watch = lab.spawn("watch", lab.ctl(["apply", path, "--watch", "--interval", "500"]),
                          stdout=subprocess.PIPE)
        watch_lines = queue.Queue()

        def read_watch():
            for line in watch.stdout:
                watch_lines.put((time.time(), line.rstrip()))
        threading.Thread(target=read_watch, daemon=True).start()
        time.sleep(2)
        while not watch_lines.empty():
            watch_lines.get()

        # Two faults, one after the other, with --watch running across both:
        #   cut     h08's traffic dropped for CUT_SECONDS, then let through again;
        #   reboot  the same, and its tavrin-host stopped during the cut and
        #           started anew once the link is back, so that its
        #           components come back with no connections.
        res["phases"] = {}
        for phase, first in (("cut", 500000), ("reboot", 700000)):
            ph = res["phases"][phase] = {}
            lab.cut(CUT_HOST)
            t_cut = time.time()
            # Samples written during the cut: none may come out while it lasts.
            for k in range(5):
                lab.run(lab.ctl(["inject", comp(1, 0) + ":in", str(first + k)]), check=False,
                        timeout=30)
            if phase == "reboot":
                for label, p in lab.procs:
                    if label.startswith("host%02d" % CUT_HOST) and p.poll() is None:
                        lab.stop(p)
            time.sleep(max(0, CUT_SECONDS - (time.time() - t_cut)))
            during = 0
            while echo.take(0.1) is not None:
                during += 1
            ph["delivered_during_cut"] = during
            lab.heal(CUT_HOST)
            t_heal = time.time()
            if phase == "reboot":
                lab.spawn("host%02d-again" % CUT_HOST, lab.host_argv(CUT_HOST),
                          stdout=subprocess.DEVNULL)
            through, probes, stale = probe_until_through(lab, echo, first + 100, 60)
            ph["through_s"], ph["probes"], ph["stale"] = through, probes, stale
            time.sleep(2)
            events = []
            while not watch_lines.empty():
                t, line = watch_lines.get()
                events.append((t - t_heal, line))
            ph["watch_events"] = events
            connects = [t for t, line in events if line.startswith("connect ") and t >= 0]
            ph["watch_connects"] = len(connects)
            ph["watch_last_connect_s"] = max(connects) if connects else None
            ph["latency_after"] = measure_latency(lab, echo, first + 1000, LATENCY_SAMPLES)
        lab.stop(watch)
        lab.stop(echo.proc)
        res["hosts_alive"] = sum(1 for label, p in lab.procs
                                 if label.startswith("host") and p.poll() is None)
    finally:
        errs = {}
        for label, p in lab.procs:
            if label == "omniNames":  # its log is only its start-up and checkpoints
                continue
            try:
                with open(os.path.join(lab.work, label + ".err")) as f:
                    tail = "\n".join(f.read().strip().splitlines()[-4:])
                if tail.strip():
                    errs[label] = tail
            except OSError:
                pass
        res["stderr_tails"] = errs
        lab.cleanup()
    write_report(args.out, res)
    print(json.dumps({k: v for k, v in res.items() if k != "stderr_tails"}, indent=1,
                     default=str))


def fig(lat):
    if not lat:
        return "none arrived"
    s = sorted(lat)
    return "n=%d, median %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms" % (
        len(s), statistics.median(s), s[int(0.9 * (len(s) - 1))], s[0], s[-1])


def write_report(out, res):
    rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                         capture_output=True, text=True).stdout.strip()
    r = lambda k, f="%.2f s": (f % res[k]) if res.get(k) is not None else "n/a"
    L = ["# Lab run: 16 hosts, 32-component chain", "",
         "Made by `bench/lab/lab.py` (run as root) on %s, commit %s, %d cores." % (
             time.strftime("%Y-%m-%d"), rev, os.cpu_count()), "",
         "16 network namespaces on a bridge (10.77.0.1-16, clients at 10.77.0.254), one "
         "`tavrin-host` with two Tavrin components in each, omniNames in the first. One "
         "system file chains them: h01/Tavrin0 -> h01/Tavrin1 -> h02/Tavrin0 -> ... -> "
         "h16/Tavrin1 (%s components, %s connections, Flush subscriptions)." % (
             res.get("components"), res.get("connections")), "",
         "| figure | value |", "|---|---|",
         "| 16 processes started and all 32 components answering | %s |" % r("start_s"),
         "| `flowctl apply` making the chain (exit %s, %s connects) | %s |" % (
             res.get("apply_rc"), res.get("apply_connects"), r("apply_s")),
         "| `flowctl apply` again, nothing to do (%s keeps) | %s |" % (
             res.get("reapply_keeps"), r("reapply_s")),
         "| one-way latency through 32 components, %d samples at %d Hz, before the cut | %s |"
         % (LATENCY_SAMPLES, LATENCY_RATE, fig(res.get("latency_before"))),
         "| `flowctl echo` connected: first sample through the chain | %s |" % r(
             "first_through_s")]
    what = {"cut": "h%02d's traffic dropped by nftables for %d s, then let through"
                   % (CUT_HOST, CUT_SECONDS),
            "reboot": "the same, and h%02d's tavrin-host stopped during the cut and started "
                      "anew after it" % CUT_HOST}
    for phase, ph in res.get("phases", {}).items():
        f = lambda k, fmt="%.2f s": (fmt % ph[k]) if ph.get(k) is not None else "n/a"
        L += ["| **%s**: %s | |" % (phase, what[phase]),
              "| samples out of the chain's end during the cut | %s |" % ph.get(
                  "delivered_during_cut"),
              "| from the heal to the first new probe sample out of the end (a probe every "
              "~200 ms; %s probes, %s older samples came out first) | %s |" % (
                  ph.get("probes"), ph.get("stale"), f("through_s")),
              "| `apply --watch` connect lines after the heal; the last one at | %s; %s |" % (
                  ph.get("watch_connects"), f("watch_last_connect_s")),
              "| one-way latency after the heal | %s |" % fig(ph.get("latency_after"))]
    L += [
         "| tavrin-host processes still running at the end | %s of 16 |" % res.get(
             "hosts_alive"), "",
         "Latency is the time `flowctl echo` printed a sample at the chain's end (read by the "
         "driver) less the time stamp `flowctl inject` gave it when it sent it; both clocks "
         "are this machine's, so it includes echo's printing and the pipe.", "",
         "## Reading", ""]
    cut, reboot = res.get("phases", {}).get("cut", {}), res.get("phases", {}).get("reboot", {})
    if cut:
        L += ["- cut: %s. The chain carried new samples again %s after the heal; the %d samples "
              "written during the cut came out %s." % (
                  "the connections outlived the cut (the ports keep a connection to a peer "
                  "they cannot reach; their pushes to it time out), so `apply --watch` had "
                  "nothing to make" if not cut.get("watch_connects") else
                  "`apply --watch` made %d connections again" % cut["watch_connects"],
                  "%.2f s" % cut["through_s"] if cut.get("through_s") is not None else "never",
                  5, "late, before the first new probe" if cut.get("stale") else
                  "neither during it nor before the first new probe (lost, or later)")]
    if reboot:
        L += ["- reboot: the host's components came back with no connections; `apply --watch` "
              "(a pass every 500 ms) made the %s connections touching them, the last %s after "
              "the heal (the new process's start included), and samples went end to end "
              "again %s after the heal." % (
                  reboot.get("watch_connects"),
                  "%.2f s" % reboot["watch_last_connect_s"]
                  if reboot.get("watch_last_connect_s") is not None else "never",
                  "%.2f s" % reboot["through_s"]
                  if reboot.get("through_s") is not None else "never")]
    L += ["",
         "## What `apply --watch` printed (seconds after the heal)", ""]
    for phase, ph in res.get("phases", {}).items():
        L += ["%s:" % phase, "```"]
        L += ["%6.2f  %s" % (t, line) for t, line in ph.get("watch_events", [])] or [
            "(nothing)"]
        L += ["```"]

    if res.get("stderr_tails"):
        L += ["## Ends of the processes' standard error", ""]
        for label, tail in sorted(res["stderr_tails"].items()):
            L += ["%s:" % label, "```", tail.rstrip(), "```"]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        f.write("\n".join(L) + "\n")


if __name__ == "__main__":
    main()

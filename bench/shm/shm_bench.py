#!/usr/bin/env python3
"""The "SHM" rows, one run: what a sample costs between processes of one
host over shared memory, against the floor (a futex wake between the same
CPUs, measured in the same run) and iceoryx (blocking waits).

  bench/shm/shm_bench.py BUILD_BIN_DIR [--cpus A,B,C] [--out FILE.md]

Rows (each paced at 1,000/s and 20,000/s, and flat out):
  futex floor        shm_ring_bench futex: wake a sleeping process
  ring               shm_ring_bench ring: the ring alone, two processes
  iceoryx            iceoryx_ping, RouDi started and stopped here
  Tavrin (SHM) kit   ShmBenchSourceComp:out -> ShmBenchSinkComp:in
  Tavrin (SHM) relay ShmBenchSourceComp -> TavrinComp -> ShmBenchSinkComp
and the idle cost of two TavrinComp with 10 open SHM connections.
Every process is pinned (taskset) and stopped by its pid."""

import argparse
import getpass
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
started = []


def start(argv, out, err, env=None, cpu=None):
    if cpu is not None:
        argv = ["taskset", "-c", str(cpu)] + argv
    p = subprocess.Popen(argv, stdout=open(out, "wb"), stderr=open(err, "wb"),
                         stdin=subprocess.DEVNULL, env=env)
    started.append(p)
    return p


def stop(p, sig=signal.SIGTERM, grace=10):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def remove_roudi_segments(roudi):
    """RouDi does not always remove its segments (the management one and
    one named after the user) once apps have used them; this run's RouDi
    made them, and it has ended."""
    if roudi.poll() is None:
        return
    for name in ("iceoryx_mgmt", getpass.getuser()):
        try:
            os.unlink(f"/dev/shm/{name}")
        except FileNotFoundError:
            pass


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def parse(line):
    return {k: v for k, v in re.findall(r"(\w+)=([^\s]+)", line)}


def wait_file(path, limit):
    end = time.time() + limit
    while time.time() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            time.sleep(0.05)
            return open(path).read().strip()
        time.sleep(0.01)
    return ""


class Run:
    def __init__(self, bindir, cpus, scratch):
        self.bin = bindir
        self.cpus = cpus
        self.dir = scratch
        self.port = free_port()
        self.naming = f"127.0.0.1:{self.port}"
        os.makedirs(f"{scratch}/ns", exist_ok=True)
        self.ns = start(["omniNames", "-start", str(self.port), "-datadir", f"{scratch}/ns",
                         "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                        f"{scratch}/ns.out", f"{scratch}/ns.err")
        time.sleep(0.5)
        self.n = 0

    def flowctl(self, *args):
        r = subprocess.run([f"{self.bin}/flowctl", "--naming", self.naming, *args],
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"flowctl {' '.join(args)}: {r.stderr.strip()}")
        return r

    def component(self, exe, env, cpu, name):
        self.n += 1
        tag = f"{self.dir}/{name}-{self.n}"
        p = start([f"{self.bin}/{exe}", "--naming", self.naming], tag + ".out", tag + ".err",
                  env=env, cpu=cpu)
        end = time.time() + 10
        while time.time() < end:
            r = subprocess.run([f"{self.bin}/flowctl", "--naming", self.naming, "list"],
                               capture_output=True, text=True)
            if f"{name}.rtc\n" in r.stdout:
                return p, tag
            time.sleep(0.05)
        raise RuntimeError(f"{name} did not come up: {open(tag + '.err').read()}")

    def ping(self, exe, mode, rate, count):
        argv = [f"{self.bin}/{exe}"] + ([mode] if mode else []) + [
            str(rate), str(count), str(self.cpus[0]), str(self.cpus[1])]
        r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
        line = [l for l in r.stdout.splitlines() if "rate=" in l]
        return parse(line[-1]) if line else {}

    def kit(self, rate, count, relay, stamp_every=1):
        """Source -> (relay ->) sink, every hop "SHM" as flowctl chooses it."""
        go = f"{self.dir}/go-{self.n}"
        result = f"{self.dir}/result-{self.n}"
        source_result = f"{self.dir}/source-{self.n}"
        env = dict(os.environ, TAVRIN_BENCH_GO=go, TAVRIN_BENCH_RATE=str(rate),
                   TAVRIN_BENCH_COUNT=str(count), TAVRIN_BENCH_RESULT=result,
                   TAVRIN_BENCH_SOURCE_RESULT=source_result,
                   TAVRIN_BENCH_STAMP_EVERY=str(stamp_every))
        procs = []
        try:
            sink, _ = self.component("ShmBenchSinkComp", env, self.cpus[-1], "ShmBenchSink0")
            procs.append(sink)
            source, _ = self.component("ShmBenchSourceComp", env, self.cpus[0], "ShmBenchSource0")
            procs.append(source)
            notes = []
            if relay:
                comp, _ = self.component("TavrinComp", env, self.cpus[1], "Tavrin0")
                procs.append(comp)
                notes.append(self.flowctl("connect", "ShmBenchSource0.rtc:out", "Tavrin0.rtc:in").stderr)
                notes.append(self.flowctl("connect", "Tavrin0.rtc:out", "ShmBenchSink0.rtc:in").stderr)
                before = cpu_ticks(comp.pid)
            else:
                notes.append(self.flowctl("connect", "ShmBenchSource0.rtc:out", "ShmBenchSink0.rtc:in").stderr)
            if not all("interface type SHM" in n for n in notes):
                raise RuntimeError("flowctl did not choose SHM: " + " ".join(notes))
            open(go, "w").close()
            row = parse(wait_file(result, 120))
            row.update({"write_rate": parse(wait_file(source_result, 10)).get("write_rate", "")})
            if relay:
                ticks = cpu_ticks(comp.pid) - before
                row["relay_us_per_sample"] = "%.3f" % (ticks / CLK_TCK * 1e6 / count)
            return row
        finally:
            for p in reversed(procs):
                stop(p)

    def idle(self, connections=10, seconds=10):
        procs = []
        try:
            a, _ = self.component("TavrinComp", None, self.cpus[0], "Tavrin0")
            procs.append(a)
            b, _ = self.component("TavrinComp", None, self.cpus[1], "Tavrin1")
            procs.append(b)
            for i in range(connections):
                self.flowctl("connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--property",
                             f"dataport.buffer.length={4096 + i}")
            time.sleep(1)
            before = [cpu_ticks(p.pid) for p in procs]
            time.sleep(seconds)
            after = [cpu_ticks(p.pid) for p in procs]
            return ["%.2f%%" % (100.0 * (y - x) / CLK_TCK / seconds) for x, y in zip(before, after)]
        finally:
            for p in reversed(procs):
                stop(p)

    def close(self):
        stop(self.ns)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--cpus", default="2,3,4")
    ap.add_argument("--out", default="")
    ap.add_argument("--flat", type=int, default=4000000)
    a = ap.parse_args()
    cpus = [int(c) for c in a.cpus.split(",")]
    scratch = tempfile.mkdtemp(prefix="shm-bench-")
    run = Run(a.bindir, cpus, scratch)
    rows = []
    roudi = None
    try:
        loads = [(1000, 3000), (20000, 60000), (0, a.flat)]
        for rate, count in loads[:2]:
            rows.append(("futex floor", rate, run.ping("shm_ring_bench", "futex", rate, count)))
        for rate, count in loads:
            rows.append(("ring (two processes)", rate, run.ping("shm_ring_bench", "ring", rate, count)))
        if os.path.exists(f"{a.bindir}/iceoryx_ping") and subprocess.run(["which", "iox-roudi"], capture_output=True).returncode == 0:
            roudi = start(["iox-roudi"], f"{scratch}/roudi.out", f"{scratch}/roudi.err")
            time.sleep(1)
            for rate, count in loads:
                rows.append(("iceoryx (blocking waits)", rate, run.ping("iceoryx_ping", None, rate, count)))
            stop(roudi, signal.SIGINT, 30)
            remove_roudi_segments(roudi)
        for rate, count in loads:
            rows.append(("Tavrin (SHM), kit writer -> sink", rate, run.kit(rate, count, False)))
        rows.append(("Tavrin (SHM), kit writer -> sink, 1 in 1024 stamped", 0,
                     run.kit(0, a.flat * 5, False, 1024)))
        for rate, count in loads:
            rows.append(("Tavrin (SHM), relay", rate, run.kit(rate, count, True)))
        rows.append(("Tavrin (SHM), relay, 1 in 1024 stamped", 0, run.kit(0, a.flat * 5, True, 1024)))
        idle = run.idle()
    finally:
        if roudi:
            stop(roudi, signal.SIGINT, 30)
            remove_roudi_segments(roudi)
        run.close()
    lines = ["| row | rate/s | samples | throughput/s | writer rate/s | p50 µs | p90 µs | p99 µs | reader CPU | relay µs/sample | out of order |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, rate, r in rows:
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, rate or "flat out", r.get("samples", "-"), r.get("throughput", "-"),
            r.get("write_rate", "") or "-", r.get("p50", "-"), r.get("p90", "-"), r.get("p99", "-"),
            r.get("reader_cpu", "-"), r.get("relay_us_per_sample", "-"), r.get("out_of_order", "-")))
    lines.append("")
    lines.append("Idle, two TavrinComp with 10 open SHM connections, CPU over 10 s: writer %s, reader %s" % tuple(idle))
    text = "\n".join(lines)
    print(text)
    if a.out:
        open(a.out, "w").write(text + "\n")


if __name__ == "__main__":
    try:
        main()
    finally:
        for p in started:
            if p.poll() is None:
                p.kill()

#!/usr/bin/env python3
"""The bridge beside the systems it joins.

Six rows, one hop or two on loopback, paced at --rate samples/s, each
sample's value the sender's CLOCK_MONOTONIC (so every receiver on the
machine takes its latency directly):

  Tavrin -> bridge -> roscpp     BridgeBenchEnd0.rtc:out -> Bridge0.rtc:to_ros -> roscpp subscriber
  roscpp -> bridge -> Tavrin     roscpp publisher -> Bridge0.rtc:from_ros -> BridgeBenchEnd1.rtc:in
  roscpp -> roscpp               the same two roscpp ends without the bridge
  Tavrin -> bridge -> DDS        ... Bridge0.rtc:to_dds -> Cyclone reader (rt/..., ROS 2 type)
  DDS -> bridge -> Tavrin        Cyclone writer -> Bridge0.rtc:from_dds -> ...
  DDS -> DDS                     the same two Cyclone ends without the bridge

Messages are std_msgs/Float64 (TimedDouble on the Tavrin side), the
Tavrin connections push with Flush, roscpp runs with tcpNoDelay, Cyclone
reliable keep-last 10 as ROS 2 does. Rows are interleaved run by run;
the table gives min / median over the runs of each run's p50 and p99.

  bench/bridge/bridge_bench.py [--build build] [--count 2000] [--rate 1000] [--runs 3]
  bench/bridge/bridge_bench.py --quick        (200 samples, one run)

Loopback only: a private omniNames and rosmaster, Cyclone on 127.0.0.1
without multicast, every process stopped by its PID.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CYCLONE = """<?xml version="1.0" encoding="UTF-8" ?>
<CycloneDDS><Domain id="any">
  <General><Interfaces><NetworkInterface address="127.0.0.1" multicast="false"/></Interfaces>
    <AllowMulticast>false</AllowMulticast></General>
  <Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>
    <Peers><Peer Address="127.0.0.1"/></Peers></Discovery>
</Domain></CycloneDDS>
"""

PARAMS = """mappings:
  - {direction: to_ros, port: to_ros, topic: /bench_t2r, type: std_msgs/Float64}
  - {direction: from_ros, port: from_ros, topic: /bench_r2t, type: std_msgs/Float64}
  - {direction: to_dds, port: to_dds, topic: /bench_t2d, type: std_msgs/Float64}
  - {direction: from_dds, port: from_dds, topic: /bench_d2t, type: std_msgs/Float64}
"""

ROWS = [
    ("tavrin_ros", "Tavrin → bridge → roscpp"),
    ("ros_tavrin", "roscpp → bridge → Tavrin"),
    ("ros_ros", "roscpp → roscpp"),
    ("tavrin_dds", "Tavrin → bridge → DDS"),
    ("dds_tavrin", "DDS → bridge → Tavrin"),
    ("dds_dds", "DDS → DDS (Cyclone pair)"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_answers(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(what, condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.dir = tempfile.mkdtemp(prefix="tavrin-bridge-bench-")
        self.procs = []
        self.naming_port = free_port()
        master_port = free_port()
        cyclone = os.path.join(self.dir, "cyclonedds.xml")
        with open(cyclone, "w") as f:
            f.write(CYCLONE)
        home = os.path.join(self.dir, "ros")
        os.makedirs(home)
        self.env = dict(os.environ, ROS_MASTER_URI=f"http://127.0.0.1:{master_port}",
                        ROS_IP="127.0.0.1", ROS_HOME=home, ROS_LOG_DIR=os.path.join(home, "log"),
                        CYCLONEDDS_URI="file://" + cyclone,
                        ROS_DOMAIN_ID=str(1 + os.getpid() % 200))
        self.env.pop("ROS_HOSTNAME", None)
        os.makedirs(os.path.join(self.dir, "names"))
        self.start("omniNames", ["omniNames", "-start", str(self.naming_port), "-logdir",
                                 os.path.join(self.dir, "names"), "-ORBendPoint",
                                 f"giop:tcp:127.0.0.1:{self.naming_port}"])
        self.start("rosmaster", ["rosmaster", "--core", "-p", str(master_port)])
        wait_for("omniNames", lambda: port_answers(self.naming_port))
        wait_for("rosmaster", lambda: port_answers(master_port))
        params = os.path.join(self.dir, "bridge.yaml")
        with open(params, "w") as f:
            f.write(PARAMS)
        self.start("bridge", [os.path.join(self.bin, "BridgeComp"), *self.naming(),
                              "--params-file", params])
        # Two Tavrin ends, a sender and a receiver, each in a process of
        # its own, as the roscpp and Cyclone ends are.
        for name in ("BridgeBenchEnd0.rtc", "BridgeBenchEnd1.rtc"):
            self.start("end", [os.path.join(self.bin, "BridgeBenchEndComp"), *self.naming(),
                               "--instance-name", name[:-4]])
            wait_for(name, lambda: self.flowctl("show", name, check=False).returncode == 0)
        wait_for("Bridge0.rtc", lambda: self.flowctl("show", "Bridge0.rtc", check=False).returncode == 0)
        self.flowctl("connect", "Bridge0.rtc:from_ros", "BridgeBenchEnd1.rtc:in")
        self.flowctl("connect", "Bridge0.rtc:from_dds", "BridgeBenchEnd1.rtc:in")

    def naming(self):
        return ["--naming", f"127.0.0.1:{self.naming_port}"]

    def start(self, name, argv, stdout=None):
        log = open(os.path.join(self.dir, f"{name}-{len(self.procs)}.err"), "wb")
        out = stdout if stdout is not None else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=log)
        self.procs.append(p)
        return p

    def flowctl(self, *args, check=True):
        r = subprocess.run([os.path.join(self.bin, "flowctl"), *self.naming(), *args],
                           env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"flowctl {' '.join(args)}: {r.stderr.strip()}")
        return r

    def health(self, port, key):
        out = self.flowctl("show", "Bridge0.rtc").stdout
        for line in out.splitlines():
            if line.strip().startswith(f"bridge.{port}.{key}:"):
                return line.split(":", 1)[1].strip()
        return ""

    def control(self, end, command):
        self.flowctl("inject", f"BridgeBenchEnd{end}.rtc:control", json.dumps({"data": command}))

    def sink(self, kind, topic, tag):
        """A roscpp or Cyclone receiver of `count` samples; its JSON on stdout."""
        path = os.path.join(self.dir, f"{tag}.json")
        out = open(path, "w")
        tool = "bridge_bench_ros" if kind == "ros" else "bridge_bench_dds"
        p = self.start(tag, [os.path.join(self.bin, tool), "sub", topic, str(self.args.count)],
                       stdout=out)
        return p, path

    def source(self, kind, topic, tag):
        tool = "bridge_bench_ros" if kind == "ros" else "bridge_bench_dds"
        return self.start(tag, [os.path.join(self.bin, tool), "pub", topic, str(self.args.count),
                                str(self.args.rate)])

    def finish(self, p, path, timeout):
        p.wait(timeout=timeout)
        with open(path) as f:
            return json.loads(f.read())

    def run_row(self, row, n):
        count, timeout = self.args.count, 30 + 3 * self.args.count / self.args.rate
        tag = f"{row}-{n}"
        if row in ("tavrin_ros", "tavrin_dds"):
            kind = row.split("_")[1]
            topic = "/bench_t2r" if kind == "ros" else "bench_t2d"
            port = "to_" + kind
            p, path = self.sink(kind, topic, tag)
            wait_for(f"{port}'s reader", lambda: self.health(port, "peers") == "1")
            self.flowctl("connect", "BridgeBenchEnd0.rtc:out", f"Bridge0.rtc:{port}")
            time.sleep(0.2)
            self.control(0, f"send {count} {self.args.rate}")
            try:
                return self.finish(p, path, timeout)
            finally:
                self.flowctl("disconnect", "BridgeBenchEnd0.rtc:out", "--all", check=False)
        if row in ("ros_tavrin", "dds_tavrin"):
            kind = row.split("_")[0]
            topic = "/bench_r2t" if kind == "ros" else "bench_d2t"
            path = os.path.join(self.dir, f"{tag}.json")
            self.control(1, f"collect {count} {path}")
            src = self.source(kind, topic, tag)
            wait_for("the Tavrin end's figures", lambda: os.path.exists(path) and
                     os.path.getsize(path) > 0, timeout)
            src.wait(timeout=timeout)
            with open(path) as f:
                return json.loads(f.read())
        kind = row.split("_")[0]
        topic = f"/bench_pair_{n}" if kind == "ros" else f"bench_pair_{n}"
        p, path = self.sink(kind, topic, tag)
        src = self.source(kind, topic, tag + "-src")
        result = self.finish(p, path, timeout)
        src.wait(timeout=timeout)
        return result

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)


HEADER = """# The bridge beside the systems it joins

`bench/bridge/bridge_bench.py --out bench/results/bridge.md` on {date} (commit {commit}), {cores}
cores: {count} std_msgs/Float64 samples per run paced at {rate:.0f}/s, {runs} runs, rows
interleaved run by run; each sample carries the sender's CLOCK_MONOTONIC and the receiver
takes its latency. Tavrin connections push with Flush, roscpp uses tcpNoDelay, Cyclone is
reliable keep-last 10 on 127.0.0.1 (ROS 2's defaults). A row through the bridge has two hops
(the Tavrin one and the ROS or DDS one); the pair rows one.

"""


def table(results, args):
    lines = ["| path | p50 µs (min / median) | p99 µs (min / median) | received |",
             "|---|---|---|---|"]
    for row, label in ROWS:
        runs = results.get(row, [])
        if not runs:
            lines.append(f"| {label} | not run | | |")
            continue
        p50 = [r["p50"] / 1000 for r in runs]
        p99 = [r["p99"] / 1000 for r in runs]
        got = min(r["count"] for r in runs)
        lines.append(f"| {label} | {min(p50):.0f} / {statistics.median(p50):.0f} | "
                     f"{min(p99):.0f} / {statistics.median(p99):.0f} | "
                     f"{got} of {args.count} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the run's folder (logs)")
    ap.add_argument("--out", help="write the table (Markdown) here")
    args = ap.parse_args()
    if args.quick:
        args.count, args.runs = 200, 1
    bench = Bench(args)
    results = {}
    try:
        for n in range(args.runs):
            for row, label in ROWS:
                results.setdefault(row, []).append(bench.run_row(row, n))
                print(f"run {n + 1} {label}: p50 {results[row][-1]['p50'] / 1000:.0f} µs",
                      file=sys.stderr)
    finally:
        bench.stop()
    text = table(results, args)
    print(text)
    if args.out:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
        with open(args.out, "w") as f:
            f.write(HEADER.format(date=time.strftime("%Y-%m-%d", time.gmtime()), commit=commit,
                                  cores=os.cpu_count(), count=args.count, rate=args.rate,
                                  runs=args.runs) + text + "\n")
        with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
            json.dump({"count": args.count, "rate": args.rate, "runs": results}, f, indent=1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What `flowctl dashboard` costs while it plots a busy port.

PacedWriterComp writes TimedDouble samples into its out-port at --rate
samples/s on a thread of its own. Runs of --seconds alternate: without a
dashboard, then with `flowctl dashboard` serving a plot of
PacedWriter0.rtc:out to a reader of its event stream (as an open page
would: the plot subscribed on the page's one stream). Each run reports the rate the writer kept (its own count, once a
second on its standard error), the dashboard's CPU as a percentage of one
core over the run (from /proc/PID/stat), the writer process's CPU, and the
plot updates the reader got per second.

  bench/dashboard/dashboard_load.py [--build build] [--rate 100000]
      [--seconds 5] [--runs 3]      (--rate 0: the writer flat out)

Loopback only: a private omniNames, every process stopped by its PID.
"""
import argparse
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def wait_for(check, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


class Processes:
    """The processes a run starts, each with its output in `scratch`; a
    private omniNames first. Leaving the block ends them, newest first."""

    def __init__(self, prefix):
        self.scratch = tempfile.mkdtemp(prefix=prefix)
        self.procs = []

    def start(self, argv, name, **kw):
        p = subprocess.Popen(argv, stdout=open(f"{self.scratch}/{name}.out", "w"),
                             stderr=open(f"{self.scratch}/{name}.err", "w"), **kw)
        self.procs.append(p)
        return p

    def start_naming(self):
        """Starts omniNames on a free loopback port and returns HOST:PORT."""
        port = free_port()
        naming = f"127.0.0.1:{port}"
        self.start(["omniNames", "-start", str(port), "-logdir", self.scratch, "-ORBendPoint",
                    f"giop:tcp:{naming}"], "names")
        return naming

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()


class PlotReader(threading.Thread):
    """Reads the dashboard's event stream as a page would, with a plot of
    `address` subscribed on it, counting the plot's updates."""

    def __init__(self, port, address):
        super().__init__(daemon=True)
        self.port, self.address, self.updates, self.samples = port, address, 0, 0
        self.stopping = False

    def subscribe(self, stream_id):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        body = json.dumps({"stream": stream_id, "port": self.address, "subscribe": True})
        conn.request("POST", "/api/plots", body, {"Content-Type": "application/json",
                                                  "Origin": f"http://127.0.0.1:{self.port}"})
        answer = json.loads(conn.getresponse().read())
        conn.close()
        return answer.get("ok", False)

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", "/api/events")
        response = conn.getresponse()
        event = None
        while not self.stopping:
            line = response.fp.readline()
            if not line:
                break
            if line.startswith(b"event: "):
                event = line[7:].strip()
            elif event == b"stream" and line.startswith(b"data: "):
                # The page's first look may not be done yet: its ports are
                # in scope from then on.
                stream_id = json.loads(line[6:])["id"]
                threading.Thread(target=lambda: wait_for(lambda: self.subscribe(stream_id)),
                                 daemon=True).start()
            elif event == b"samples" and line.startswith(b"data: "):
                data = json.loads(line[6:])
                if data["port"] == self.address:
                    self.updates += 1
                    self.samples += len(data["samples"])
        conn.close()


def written_per_second(log_path, skip):
    """The writer's per-second counts after the first `skip` lines."""
    with open(log_path) as f:
        lines = [l for l in f if l.startswith("written ")]
    return [int(l.split()[1]) for l in lines[skip:]], len(lines)


def measure(writer_log, seconds, watch_pids):
    _, lines_before = written_per_second(writer_log, 0)
    before = {pid: cpu_seconds(pid) for pid in watch_pids}
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    cpu = {pid: 100.0 * (cpu_seconds(pid) - before[pid]) / wall for pid in watch_pids}
    # Whole seconds only: the first report after the start may be partial.
    counts, _ = written_per_second(writer_log, lines_before + 1)
    return (sum(counts) / len(counts) if counts else 0.0), cpu, wall


def figure(row, key):
    return f"{row[key]:.1f}" if key in row else "–"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rate", type=float, default=100000)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    system = Processes("tavrin-dashboard-bench-")
    scratch, start = system.scratch, system.start

    try:
        naming = system.start_naming()
        writer_log = f"{scratch}/writer.err"
        writer = start([f"{bin_dir}/PacedWriterComp", "--naming", naming], "writer",
                       env=dict(os.environ, PACED_WRITER_RATE=str(args.rate)))
        flowctl = [f"{bin_dir}/flowctl", "--naming", naming]
        if not wait_for(lambda: subprocess.run(flowctl + ["show", "PacedWriter0.rtc"],
                                               capture_output=True).returncode == 0):
            sys.exit("PacedWriterComp did not come up")
        rows = []
        for run in range(args.runs):
            for with_dashboard in (False, True):
                dashboard, reader, watch = None, None, [writer.pid]
                if with_dashboard:
                    port = free_port()
                    dashboard = start(flowctl + ["dashboard", "--listen", f"127.0.0.1:{port}"],
                                      f"dashboard{run}")
                    wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
                    reader = PlotReader(port, "PacedWriter0.rtc:out")
                    reader.start()
                    time.sleep(1.0)  # the plot's connection is made, the first looks done
                    watch = [writer.pid, dashboard.pid]
                    updates0 = reader.updates
                rate, cpu, wall = measure(writer_log, args.seconds, watch)
                row = {"run": run, "dashboard": with_dashboard, "writer_rate": rate,
                       "writer_cpu": cpu[writer.pid]}
                if with_dashboard:
                    row["dashboard_cpu"] = cpu[dashboard.pid]
                    row["plot_updates_per_s"] = (reader.updates - updates0) / wall
                    reader.stopping = True
                    dashboard.terminate()
                    dashboard.wait(timeout=10)
                rows.append(row)
                print(json.dumps(row), flush=True)
        print()
        print("| dashboard | writer samples/s | writer CPU % | dashboard CPU % of a core | plot updates/s |")
        print("|---|---|---|---|---|")
        for r in rows:
            print(f"| {'plotting out' if r['dashboard'] else 'none'} | {r['writer_rate']:,.0f} | "
                  f"{r['writer_cpu']:.1f} | {figure(r, 'dashboard_cpu')} | "
                  f"{figure(r, 'plot_updates_per_s')} |")
    finally:
        system.stop()


if __name__ == "__main__":
    main()

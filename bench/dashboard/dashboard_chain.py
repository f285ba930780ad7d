#!/usr/bin/env python3
"""What `flowctl dashboard` costs beside a chain of components.

--components TavrinComp processes are connected in a chain (each out to
the next one's in) and `flowctl inject` feeds the first at --feed samples/s.
Runs of --seconds alternate: the dashboard with no page open, then with
one page (a reader of its event stream) that plots Tavrin0.rtc:out. Each
run reports the dashboard's CPU as a percentage of one core (from
/proc/PID/stat), its resident memory at the end (VmRSS), and the plot
updates the page got per second.

  bench/dashboard/dashboard_chain.py [--build build] [--components 30]
      [--feed 100] [--seconds 10] [--runs 3]

Loopback only: a private omniNames, every process stopped by its PID.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_load import Processes, PlotReader, cpu_seconds, free_port, wait_for  # noqa: E402


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--components", type=int, default=30)
    parser.add_argument("--feed", type=float, default=100)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    system = Processes("tavrin-dashboard-chain-")
    start = system.start

    try:
        naming = system.start_naming()
        flowctl = [f"{bin_dir}/flowctl", "--naming", naming]

        def shown(name):
            return subprocess.run(flowctl + ["show", name], capture_output=True).returncode == 0

        for i in range(args.components):
            start([f"{bin_dir}/TavrinComp", "--naming", naming], f"comp{i}")
            if not wait_for(lambda: shown(f"Tavrin{i}.rtc"), 20):
                sys.exit(f"Tavrin{i}.rtc did not come up")
        for i in range(args.components - 1):
            subprocess.run(flowctl + ["connect", f"Tavrin{i}.rtc:out", f"Tavrin{i + 1}.rtc:in"],
                           check=True, capture_output=True)
        start(flowctl + ["inject", "Tavrin0.rtc:in", "--count", "100000000", "--rate",
                         str(args.feed)], "inject")
        port = free_port()
        dashboard = start(flowctl + ["dashboard", "--listen", f"127.0.0.1:{port}"], "dashboard")
        wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        time.sleep(3.0)  # the first looks done, the rates known
        rows = []
        for run in range(args.runs):
            for with_page in (False, True):
                reader = None
                if with_page:
                    reader = PlotReader(port, "Tavrin0.rtc:out")
                    reader.start()
                    wait_for(lambda: reader.updates > 0, 10)
                    time.sleep(1.0)
                    updates0 = reader.updates
                before = cpu_seconds(dashboard.pid)
                t0 = time.monotonic()
                time.sleep(args.seconds)
                wall = time.monotonic() - t0
                row = {"run": run, "page": with_page,
                       "cpu": 100.0 * (cpu_seconds(dashboard.pid) - before) / wall,
                       "rss_mb": rss_mb(dashboard.pid)}
                if reader:
                    row["plot_updates_per_s"] = (reader.updates - updates0) / wall
                    reader.stopping = True
                rows.append(row)
                print(json.dumps(row), flush=True)
                time.sleep(1.0)  # the page's connections go
        print()
        print("| page | dashboard CPU % of a core | RSS MB | plot updates/s |")
        print("|---|---|---|---|")
        for r in rows:
            updates = f"{r['plot_updates_per_s']:.1f}" if "plot_updates_per_s" in r else "–"
            print(f"| {'one, plotting Tavrin0.rtc:out' if r['page'] else 'none'} | {r['cpu']:.1f} | "
                  f"{r['rss_mb']:.0f} | {updates} |")
    finally:
        system.stop()


if __name__ == "__main__":
    main()

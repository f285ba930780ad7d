#!/usr/bin/env python3
"""How long a request to `flowctl dashboard` waits beside idle, slow and
streaming connections.

Two TavrinComp processes and the dashboard; then --idle connections that
send nothing, --slow ones that send a request's header one line every 2 s,
and --streams open event streams read as pages would, each group from an
address of its own in 127.0.0.0/8 (other clients to the dashboard). Beside
them, from --settle s after the load is in place (0: at once, while the
dashboard still takes it in), --requests well-behaved GET /api/snapshot,
each on a new connection, 0.1 s apart, are timed from connect to the last
byte; the same requests without the load come first. Reports the median,
95th percentile and slowest of each. The dashboard gives a request 10 s to
arrive whole, so the measurement ends well before the idle and slow
connections are cut.

  bench/dashboard/dashboard_busy.py [--build build] [--idle 500]
      [--slow 40] [--streams 100] [--requests 50] [--settle 1]

Loopback only: a private omniNames, every process stopped by its PID.
"""
import argparse
import http.client
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_load import Processes, free_port, wait_for  # noqa: E402


def connect_from(source, port):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def timed_requests(port, count):
    took = []
    for _ in range(count):
        start = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        conn.request("GET", "/api/snapshot")
        response = conn.getresponse()
        response.read()
        took.append((time.monotonic() - start) * 1000.0)
        conn.close()
        if response.status != 200:
            sys.exit(f"GET /api/snapshot answered {response.status}")
        time.sleep(0.1)
    return took


def summary(name, took):
    took = sorted(took)
    p95 = took[min(len(took) - 1, int(round(0.95 * (len(took) - 1))))]
    return f"| {name} | {len(took)} | {statistics.median(took):.2f} | {p95:.2f} | {took[-1]:.2f} |"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--idle", type=int, default=500)
    parser.add_argument("--slow", type=int, default=40)
    parser.add_argument("--streams", type=int, default=100)
    parser.add_argument("--requests", type=int, default=50)
    parser.add_argument("--settle", type=float, default=1.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    system = Processes("tavrin-dashboard-busy-")
    start = system.start
    sockets = []
    stopping = threading.Event()

    try:
        naming = system.start_naming()
        flowctl = [f"{bin_dir}/flowctl", "--naming", naming]
        for i in range(2):
            start([f"{bin_dir}/TavrinComp", "--naming", naming], f"comp{i}")
            if not wait_for(lambda: subprocess.run(flowctl + ["show", f"Tavrin{i}.rtc"],
                                                   capture_output=True).returncode == 0, 20):
                sys.exit(f"Tavrin{i}.rtc did not come up")
        port = free_port()
        start(flowctl + ["dashboard", "--listen", f"127.0.0.1:{port}"], "dashboard")
        wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        time.sleep(2.0)
        quiet = timed_requests(port, args.requests)

        idle = [connect_from(f"127.0.0.{2 + i // 100}", port) for i in range(args.idle)]
        slow = [connect_from("127.0.0.7", port) for _ in range(args.slow)]
        for s in slow:
            s.sendall(b"GET /api/snapshot HTTP/1.1\r\n")
        streams = [connect_from("127.0.0.8", port) for _ in range(args.streams)]
        for s in streams:
            s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        sockets.extend(idle + slow + streams)

        def drip():
            while not stopping.wait(2.0):
                for s in slow:
                    try:
                        s.send(b"X-Drip: 1\r\n")
                    except OSError:
                        pass

        def read_streams():
            selector = selectors.DefaultSelector()
            for s in streams:
                s.setblocking(False)
                selector.register(s, selectors.EVENT_READ)
            while not stopping.is_set():
                for key, _ in selector.select(0.1):
                    try:
                        if not key.fileobj.recv(65536):
                            selector.unregister(key.fileobj)
                    except OSError:
                        selector.unregister(key.fileobj)

        threads = [threading.Thread(target=drip, daemon=True),
                   threading.Thread(target=read_streams, daemon=True)]
        for t in threads:
            t.start()
        time.sleep(args.settle)
        loaded = timed_requests(port, args.requests)
        stopping.set()
        print("| requests | count | median ms | 95th percentile ms | slowest ms |")
        print("|---|---|---|---|---|")
        print(summary("alone", quiet))
        print(summary(f"beside {args.idle} idle, {args.slow} slow, {args.streams} streams", loaded))
    finally:
        stopping.set()
        for s in sockets:
            s.close()
        system.stop()


if __name__ == "__main__":
    main()

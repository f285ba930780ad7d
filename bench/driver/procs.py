"""Processes of a benchmark run: start, talk the harness line protocol,
read their resource use from /proc, and stop them by pid."""

import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")

# Every process started by this driver, so that none outlives it even when
# a run fails half way.
_started = []


class ProcError(RuntimeError):
    pass


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class Proc:
    """One child process. Its standard output is either read line by line
    (the harness protocol: READY, RESULT) and copied to `<log>.out`, or sent
    straight to a file (`stdout_path`, for the component's trace lines).
    Standard error always goes to `<log>.err`."""

    def __init__(self, name, argv, log, env=None, stdout_path=None):
        self.name = name
        self.argv = [str(a) for a in argv]
        self.log = log
        self.lines = queue.Queue()
        self.results = []
        self._err = open(log + ".err", "wb")
        self._out_file = open(stdout_path, "wb") if stdout_path else None
        self.start_ns = now_ns()
        self.popen = subprocess.Popen(
            self.argv,
            stdin=subprocess.PIPE,
            stdout=self._out_file if self._out_file else subprocess.PIPE,
            stderr=self._err,
            env=env,
            close_fds=True,
        )
        self.pid = self.popen.pid
        _started.append(self)
        self._reader = None
        if not self._out_file:
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()

    def _read(self):
        with open(self.log + ".out", "w") as copy:
            for raw in self.popen.stdout:
                line = raw.decode(errors="replace").rstrip("\n")
                copy.write(line + "\n")
                copy.flush()
                self.lines.put(line)
        self.lines.put(None)

    def stderr_tail(self, n=5):
        try:
            with open(self.log + ".err", errors="replace") as f:
                return " | ".join(f.read().strip().splitlines()[-n:])
        except OSError:
            return ""

    def _fail(self, what):
        tail = self.stderr_tail()
        rc = self.popen.poll()
        raise ProcError(f"{self.name}: {what}" + (f" (exit {rc})" if rc is not None else "")
                        + (f": {tail}" if tail else ""))

    def wait_line(self, prefix, timeout):
        """Returns the rest of the first line starting with `prefix`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail(f"no {prefix.strip()} within {timeout:.0f} s")
            try:
                line = self.lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if line is None:
                self._fail(f"ended before {prefix.strip()}")
            if line.startswith("RESULT "):
                self.results.append(json.loads(line[len("RESULT "):]))
                if prefix == "RESULT":
                    return self.results[-1]
                continue
            if line.startswith(prefix):
                return line[len(prefix):].strip()

    def ready(self, timeout=30):
        """Waits for READY and returns its key=value fields."""
        rest = self.wait_line("READY", timeout)
        return dict(f.split("=", 1) for f in rest.split() if "=" in f)

    def result(self, timeout):
        if self.results:
            return self.results.pop(0)
        return self.wait_line("RESULT", timeout)

    def send(self, line):
        try:
            self.popen.stdin.write((line + "\n").encode())
            self.popen.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def alive(self):
        return self.popen.poll() is None

    def stat(self):
        """(utime + stime) in seconds, from /proc."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def thread_counters(self):
        """(threads, run time of them all in seconds, voluntary context
        switches summed over them), from /proc/PID/task: finer than stat()'s
        10 ms ticks, for a process that hardly runs. A thread that blocks and
        is woken again counts one switch."""
        n, run_ns, switches = 0, 0, 0
        for tid in os.listdir(f"/proc/{self.pid}/task"):
            base = f"/proc/{self.pid}/task/{tid}"
            try:
                with open(base + "/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(base + "/status") as f:
                    vol = next(int(line.split()[1]) for line in f
                               if line.startswith("voluntary_ctxt_switches:"))
            except (OSError, StopIteration):
                continue  # the thread ended while being read
            n, run_ns, switches = n + 1, run_ns + ns, switches + vol
        return n, run_ns / 1e9, switches

    def status_kb(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return None

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._fail(f"still running after {timeout:.0f} s")

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Ends the process by its pid: `sig` first, SIGKILL if it lingers."""
        if self.popen.poll() is None:
            try:
                self.popen.stdin.close()
            except OSError:
                pass
            try:
                os.kill(self.pid, sig)
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()
            except ProcessLookupError:
                pass
        self.close()
        return self.popen.returncode

    def close(self):
        if self._reader:
            self._reader.join(timeout=5)
        for f in (self._err, self._out_file):
            if f:
                f.close()
        if self in _started:
            _started.remove(self)


def stop_all():
    for p in list(reversed(_started)):
        try:
            p.stop(timeout=3)
        except Exception:
            pass


def free_port():
    """A TCP port on loopback that nothing listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and not proc.alive():
            proc._fail("ended before it listened")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise ProcError(f"nothing listens on 127.0.0.1:{port} after {timeout:.0f} s")


def wait_file(path, timeout, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and not proc.alive():
            proc._fail(f"ended before it wrote {path}")
        try:
            with open(path) as f:
                text = f.read()
            # A reader that finds it half written retries until it answers.
            if text.startswith("IOR:"):
                return
        except OSError:
            pass
        time.sleep(0.005)
    raise ProcError(f"{path} not written after {timeout:.0f} s")

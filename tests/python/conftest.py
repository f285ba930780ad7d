"""Fixtures of the Python module's tests: a private omniNames on a free
loopback port, component processes started and stopped by PID, and a
tavrin.Client of that naming service. CTest gives the build folder in
TAVRIN_BUILD_DIR; the module is imported from its python/ folder."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

BUILD = os.environ.get("TAVRIN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
BIN = os.path.join(BUILD, "bin")
PYTHON_DIR = os.path.join(BUILD, "python")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PYTHON_DIR)
sys.path.insert(0, HERE)

import tavrin  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Process:
    """A process of the test, its output in files of the scratch folder."""

    def __init__(self, folder, name, argv, env=None):
        self.name = name
        self.stdout_path = os.path.join(folder, name + ".stdout")
        self.stderr_path = os.path.join(folder, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                          env=env)
        self.pid = self.popen.pid

    def signal(self, sig):
        if self.popen.poll() is None:
            os.kill(self.pid, sig)

    def wait(self, timeout=10):
        return self.popen.wait(timeout=timeout)

    def stop(self):
        if self.popen.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


class System:
    """A private naming service and the processes a test starts against it."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.naming = f"127.0.0.1:{self.port}"
        self.processes = []
        log = os.path.join(folder, "naming-log")
        os.makedirs(log)
        self.omninames = Process(folder, "omniNames", [
            "/usr/bin/omniNames", "-start", str(self.port), "-logdir", log,
            "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"])

        def answers():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for(answers, 10, "omniNames")
        self._client = None

    def env(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([PYTHON_DIR, HERE, env.get("PYTHONPATH", "")])
        env["TAVRIN_NAMING"] = self.naming
        return env

    def start(self, name, argv):
        proc = Process(self.folder, name, argv, env=self.env())
        self.processes.append(proc)
        return proc

    def start_python(self, name, script, *args):
        return self.start(name, [sys.executable, script, "--naming", self.naming, *args])

    def client(self):
        if self._client is None:
            self._client = tavrin.Client(naming=self.naming)
        return self._client

    def wait_bound(self, address, proc=None, timeout=15):
        def bound():
            if proc is not None and proc.popen.poll() is not None:
                raise AssertionError(f"{proc.name} ended with {proc.popen.returncode}: {proc.stderr()}")
            return address in self.client().list()
        wait_for(bound, timeout, f"{address} in the naming service")

    def flowctl(self, *args):
        return subprocess.run([os.path.join(BIN, "flowctl"), "--naming", self.naming, *args],
                              capture_output=True, text=True, timeout=30)

    def close(self):
        for proc in reversed(self.processes):
            proc.stop()
        if self._client is not None:
            self._client.close()
        self.omninames.stop()


@pytest.fixture
def system():
    with tempfile.TemporaryDirectory(prefix="tavrin-py-") as folder:
        s = System(folder)
        try:
            yield s
        finally:
            s.close()


@pytest.fixture(scope="module")
def shared_system():
    with tempfile.TemporaryDirectory(prefix="tavrin-py-") as folder:
        s = System(folder)
        try:
            yield s
        finally:
            s.close()

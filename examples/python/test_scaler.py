"""The scaler against a real system: a private naming service, TavrinComp
and the scaler, wired with tavrin.Client, samples injected into TavrinComp
and read back, scaled, from the scaler.

    TAVRIN_BUILD_DIR=build python3 -m pytest examples/python
"""

import os
import signal
import socket
import subprocess
import sys
import time

import pytest

BUILD = os.environ.get("TAVRIN_BUILD_DIR", "build")
sys.path.insert(0, os.path.join(BUILD, "python"))
import tavrin  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def running(tmp_path):
    port = free_port()
    naming = f"127.0.0.1:{port}"
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    procs = [subprocess.Popen(["/usr/bin/omniNames", "-start", str(port), "-logdir", str(tmp_path),
                               "-ORBendPoint", f"giop:tcp:{naming}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        while socket.socket().connect_ex(("127.0.0.1", port)) != 0:
            time.sleep(0.02)
        procs.append(subprocess.Popen([os.path.join(BUILD, "bin", "TavrinComp"), "--naming", naming],
                                      stdout=subprocess.DEVNULL, env=env))
        procs.append(subprocess.Popen([sys.executable, os.path.join(HERE, "scaler.py"),
                                       "--naming", naming, "--param", "gain=3"], env=env))
        client = tavrin.Client(naming=naming)
        deadline = time.monotonic() + 15
        while not {"Tavrin0.rtc", "Scaler0.rtc"} <= set(client.list()):
            assert time.monotonic() < deadline, "the components did not register"
            time.sleep(0.05)
        yield client, procs
        client.close()
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                p.wait(timeout=10)


def test_scaler_scales_what_tavrin_relays(running):
    client, procs = running
    client.connect("Tavrin0.rtc:out", "Scaler0.rtc:in")
    with client.echo("Scaler0.rtc:out", count=3, timeout=10, subscription="flush") as out:
        for value in (1, 2, -7):
            client.inject("Tavrin0.rtc:in", value)
        assert [s.data for s in out] == [3, 6, -21]

    client.param_set("Scaler0.rtc", "gain", 10)
    assert client.param_get("Scaler0.rtc", "gain") == 10
    with client.echo("Scaler0.rtc:out", count=1, timeout=10, subscription="flush") as out:
        client.inject("Tavrin0.rtc:in", {"tm": {"sec": 5, "nsec": 6}, "data": 4})
        assert [(s.tm.sec, s.tm.nsec, s.data) for s in out] == [(5, 6, 40)]

    scaler = procs[-1]
    scaler.send_signal(signal.SIGINT)
    assert scaler.wait(timeout=10) == 0

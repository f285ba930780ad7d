"""tavrin.run(): ending on Ctrl-C and SIGTERM, exceptions of callbacks
logged once with the component's name while it goes on, timers at a
parameter's rate, and a bad command line."""

import os
import signal
import subprocess
import sys

import pytest

from conftest import BIN, HERE, PYTHON_DIR, wait_for

RAISER = os.path.join(HERE, "components/raiser.py")
TICKER = os.path.join(HERE, "components/ticker.py")
GATE = os.path.join(HERE, "components/gate.py")
THREADED = os.path.join(HERE, "components/threaded.py")


@pytest.mark.parametrize("script, name", [(RAISER, "Raiser0.rtc"), (THREADED, "Threaded0.rtc")],
                         ids=["plain", "thread started before run"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_signal_ends_run_cleanly(system, sig, script, name):
    proc = system.start_python("component", script)
    system.wait_bound(name, proc)
    # Taken by whichever thread of the process does not block it.
    proc.signal(sig)
    assert proc.wait(timeout=10) == 0
    assert proc.stderr() == ""
    assert proc.stdout() == ""
    assert name not in system.client().list()


def test_callback_exception_is_logged_once_and_the_component_goes_on(system):
    proc = system.start_python("raiser", RAISER)
    system.wait_bound("Raiser0.rtc", proc)
    client = system.client()
    with client.echo("Raiser0.rtc:out", count=1, timeout=10, subscription="flush") as out:
        for value in (-1, -2, -3, 5):
            client.inject("Raiser0.rtc:in", value)
        assert [s.data for s in out] == [5]
    proc.signal(signal.SIGTERM)
    assert proc.wait() == 0
    lines = proc.stderr().splitlines()
    shown = [l for l in lines if "raised ValueError" in l]
    assert shown == [
        "raiser.py: error: Raiser0: the callback of port 'in' raised ValueError: negative sample "
        "(the component goes on; the same again is counted, not shown)",
        "raiser.py: error: Raiser0: the callback of port 'in' raised ValueError 2 more times"]
    assert "ValueError: negative sample" in lines  # the traceback's last line
    assert sum(1 for l in lines if l.startswith("Traceback")) == 1


def test_timer_exception_is_logged_once(system):
    proc = system.start_python("raiser", RAISER, "--param", "fail_ticks=true")
    system.wait_bound("Raiser0.rtc", proc)
    wait_for(lambda: "tick failed" in proc.stderr(), 10, "the timer's exception")
    client = system.client()
    client.param_set("Raiser0.rtc", "fail_ticks", False)
    proc.signal(signal.SIGTERM)
    assert proc.wait() == 0
    lines = proc.stderr().splitlines()
    assert [l for l in lines if "raised RuntimeError: tick failed" in l] == [
        "raiser.py: error: Raiser0: the timer callback raised RuntimeError: tick failed "
        "(the component goes on; the same again is counted, not shown)"]


def test_timer_follows_its_rate_and_the_step_parameter(system):
    proc = system.start_python("ticker", TICKER, "--param", "step=2")
    system.wait_bound("Ticker0.rtc", proc)
    client = system.client()
    with client.echo("Ticker0.rtc:out", count=3, timeout=10, subscription="flush") as out:
        counts = [s.data for s in out]
    assert [b - a for a, b in zip(counts, counts[1:])] == [2, 2]
    client.param_set("Ticker0.rtc", "step", 7)
    with client.echo("Ticker0.rtc:out", count=3, timeout=10, subscription="flush") as out:
        counts = [s.data for s in out]
    assert [b - a for a, b in zip(counts, counts[1:])] == [7, 7]
    with pytest.raises(Exception) as refused:
        client.param_set("Ticker0.rtc", "step", 0)
    assert "step" in str(refused.value)
    assert client.param_get("Ticker0.rtc", "step") == 7


def test_a_waiting_callback_holds_neither_the_lock_nor_the_other_ports(system):
    proc = system.start_python("gate", GATE)
    system.wait_bound("Gate0.rtc", proc)
    client = system.client()
    with client.echo("Gate0.rtc:out", count=1, timeout=20, subscription="flush") as out:
        # Its put() returns once the callback has: another process waits for it.
        held = system.start("inject", [os.path.join(BIN, "flowctl"), "--naming", system.naming,
                                       "--timeout", "30000", "inject", "Gate0.rtc:held", "7"])
        wait_for(lambda: client.show("Gate0.rtc:held")["connections"], 10,
                 "the held sample's connection")
        # Served while the callback waits: a profile, and another port's callback.
        assert client.show("Gate0.rtc")["address"] == "Gate0.rtc"
        client.inject("Gate0.rtc:release", 1)
        assert [s.data for s in out] == [7]
    assert held.wait() == 0


@pytest.mark.parametrize("args, status, line", [
    (["--naming-check", "soon"], 2, "raiser.py: error: "),
    (["--param", "nope=1"], 2, "raiser.py: error: "),
    (["--help"], 0, ""),
])
def test_command_line_of_every_component_process(args, status, line):
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    done = subprocess.run([sys.executable, RAISER, "--no-naming", *args], env=env,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == status
    if status == 0:
        assert "--naming" in done.stdout and done.stderr == ""
    else:
        assert done.stderr.startswith(line) and len(done.stderr.splitlines()) == 1
        assert "Traceback" not in done.stderr

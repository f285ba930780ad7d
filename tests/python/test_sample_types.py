"""Samples of every type the module carries, through a Python component,
and wrong writes raising with the port and both type names."""

import os

import pytest

import tavrin
import pylab_types
from conftest import HERE
from probes import PROBES

Scan = pylab_types.Scan
Point = tavrin.sample_class("PyLab::Point")

CASES = {
    "TimedLong": tavrin.TimedLong(tavrin.Time(1700000000, 7), -42),
    "TimedDouble": tavrin.TimedDouble(tavrin.Time(5, 999999999), 0.1 + 0.2),
    "TimedString": tavrin.TimedString(tavrin.Time(6, 0), "héllo, wörld"),
    "TimedDoubleSeq": tavrin.TimedDoubleSeq(tavrin.Time(7, 1), [1.5, -2.25, 1e300]),
    "TimedPose2D": tavrin.TimedPose2D(tavrin.Time(8, 2), tavrin.Pose2D(1.0, -2.0, 0.5)),
    "Scan": Scan(tm=tavrin.Time(9, 3), frame="lidar", quality="NOISY",
                 points=[Point(1.0, 2.0), Point(-3.5, 4.25)], counts=[1, -2, 3],
                 valid=True, flags=255, serial=-(2 ** 40), channel=65535, gain=0.75),
}


RELAY = os.path.join(HERE, "components/typed_relay.py")


@pytest.fixture(scope="module")
def relay(shared_system):
    proc = shared_system.start_python("relay", RELAY)
    shared_system.wait_bound("TypedRelay0.rtc", proc)
    yield shared_system
    proc.stop()
    assert proc.wait() == 0


@pytest.fixture(scope="module")
def second_relay(relay):
    proc = relay.start_python("relay-b", RELAY, "--instance-name", "RelayB")
    relay.wait_bound("RelayB.rtc", proc)
    yield relay
    proc.stop()
    assert proc.wait() == 0


def test_every_carried_type_has_a_case():
    assert sorted(name.split("::")[-1] for name in tavrin.types()) == sorted(CASES)


@pytest.mark.parametrize("short", sorted(CASES))
def test_sample_goes_through_unchanged(relay, short):
    sent = CASES[short]
    client = relay.client()
    with client.echo(f"TypedRelay0.rtc:out_{short}", count=1, timeout=5,
                     subscription="flush") as samples:
        client.inject(f"TypedRelay0.rtc:in_{short}", sent)
        got = list(samples)
    assert got == [sent]
    assert type(got[0]) is type(sent)


@pytest.mark.parametrize("interface", ["CORBA_Any", "CORBA_Any_Batch"])
@pytest.mark.parametrize("short", sorted(CASES))
def test_sample_goes_between_python_components(second_relay, short, interface):
    sent = CASES[short]
    client = second_relay.client()
    made = client.connect(f"TypedRelay0.rtc:out_{short}", f"RelayB.rtc:in_{short}",
                          **{"dataport.interface_type": interface})
    try:
        with client.echo(f"RelayB.rtc:out_{short}", count=2, timeout=5,
                         subscription="flush") as samples:
            client.inject(f"TypedRelay0.rtc:in_{short}", sent)
            client.inject(f"TypedRelay0.rtc:in_{short}", sent)
            got = list(samples)
    finally:
        client.disconnect(f"TypedRelay0.rtc:out_{short}", made)
    assert got == [sent, sent]


@pytest.mark.parametrize("key", sorted(PROBES))
def test_wrong_write_raises_naming_port_and_types(relay, key):
    client = relay.client()
    with client.echo("TypedRelay0.rtc:verdict", count=1, timeout=5,
                     subscription="flush") as verdicts:
        client.inject("TypedRelay0.rtc:probe", {"data": key})
        got = [v.data for v in verdicts]
    assert got == [PROBES[key][2]]

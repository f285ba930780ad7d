"""tavrin.Client: what it lists and shows is flowctl's, and each failure
raises tavrin.Error with flowctl's own line and exit status."""

import os

import pytest

import tavrin
from conftest import BIN, HERE


@pytest.fixture(scope="module")
def raiser(shared_system):
    proc = shared_system.start_python("raiser", os.path.join(HERE, "components/raiser.py"))
    shared_system.wait_bound("Raiser0.rtc", proc)
    yield shared_system
    proc.stop()


# Each case: the Client call, and the flowctl command line that fails the same way.
CASES = {
    "nothing bound": (lambda c: c.show("Nope0.rtc"), ["show", "Nope0.rtc"]),
    "name without .rtc": (lambda c: c.show("Raiser0"), ["show", "Raiser0"]),
    "no such port": (lambda c: c.inject("Raiser0.rtc:nope", 1), ["inject", "Raiser0.rtc:nope", "1"]),
    "misspelled property": (
        lambda c: c.connect("Raiser0.rtc:out", "Raiser0.rtc:in", subscriptiontype="new"),
        ["connect", "Raiser0.rtc:out", "Raiser0.rtc:in", "--property",
         "dataport.subscriptiontype=new"]),
    "echo of an in-port": (lambda c: c.echo("Raiser0.rtc:in"), ["echo", "Raiser0.rtc:in"]),
    "value of the wrong type": (lambda c: c.inject("Raiser0.rtc:in", {"data": "x"}),
                                ["inject", "Raiser0.rtc:in", '{"data": "x"}']),
    "malformed address": (lambda c: c.show("a:b:c"), ["show", "a:b:c"]),
    "no such context": (lambda c: c.list("Nope/"), ["list", "Nope/"]),
    "disconnect an unknown peer": (lambda c: c.disconnect("Raiser0.rtc:out", "Nope0.rtc:in"),
                                   ["disconnect", "Raiser0.rtc:out", "Nope0.rtc:in"]),
    "unknown parameter": (lambda c: c.param_get("Raiser0.rtc", "nope"),
                          ["param", "get", "Raiser0.rtc", "nope"]),
    "refused parameter value": (lambda c: c.param_set("Raiser0.rtc", "fail_ticks", "maybe"),
                                ["param", "set", "Raiser0.rtc", "fail_ticks", "maybe"]),
    "lifecycle of nothing": (lambda c: c.activate("Nope0.rtc"), ["activate", "Nope0.rtc"]),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_error_is_flowctls_line(raiser, case):
    call, argv = CASES[case]
    done = raiser.flowctl(*argv)
    assert done.returncode != 0
    expected = done.stderr.strip().splitlines()[-1]
    assert expected.startswith("flowctl: ")
    with pytest.raises(tavrin.Error) as raised:
        call(raiser.client())
    assert str(raised.value) == expected[len("flowctl: "):]
    assert raised.value.status == done.returncode


def test_list_and_show_are_flowctls(raiser):
    client = raiser.client()
    listed = raiser.flowctl("list").stdout.split()
    assert client.list() == listed == ["Raiser0.rtc", "Raiser0.rtc:out", "Raiser0.rtc:in"]
    shown = client.show("Raiser0.rtc:in")
    assert shown["address"] == "Raiser0.rtc:in"
    assert client.param_get("Raiser0.rtc", "fail_ticks") is False


def test_connect_and_disconnect(raiser):
    client = raiser.client()
    relay = raiser.start("tavrin", [os.path.join(BIN, "TavrinComp"), "--naming", raiser.naming])
    raiser.wait_bound("Tavrin0.rtc", relay)
    made = client.connect("Raiser0.rtc:out", "Tavrin0.rtc:in", subscription_type="new",
                          **{"dataport.interface_type": "CORBA_Any"})
    shown = raiser.flowctl("show", "Raiser0.rtc:out", "--format", "json").stdout
    assert made and made in shown and '"New"' in shown
    client.disconnect("Raiser0.rtc:out", "Tavrin0.rtc:in")
    assert made not in raiser.flowctl("show", "Raiser0.rtc:out", "--format", "json").stdout
    relay.stop()


def test_a_second_client_of_other_settings_is_refused(raiser):
    raiser.client()
    with pytest.raises(tavrin.Error) as raised:
        tavrin.Client(naming="127.0.0.1:1")
    assert raised.value.status == 2
    assert "close() it first" in str(raised.value)

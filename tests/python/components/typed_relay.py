"""A Python component with an in-port and an out-port of every type the
module carries (the kit's and PyLab::Scan): each in_T hands its samples
to out_T. Its "probe" in-port takes the key of a wrong write (probes.py),
tries it and reports what it raised on "verdict"."""

import tavrin
import pylab_types  # noqa: F401  (PyLab::Scan)
from probes import PROBES


class TypedRelay(tavrin.Component):
    def __init__(self):
        super().__init__("TypedRelay")
        self.outs = {}
        for name in tavrin.types():
            short = name.split("::")[-1]
            out = self.add_out_port("out_" + short, name)
            self.outs[out.name] = out
            self.add_in_port("in_" + short, name, out.write)
        self.verdict = self.add_out_port("verdict", "TimedString")
        self.add_in_port("probe", "TimedString", self.on_probe)

    def on_probe(self, sample):
        port, make, _ = PROBES[sample.data]
        try:
            self.outs[port].write(make())
            text = "written"
        except Exception as e:  # the report is the test's point
            text = f"{type(e).__name__}: {e}"
        self.verdict.write(tavrin.TimedString(tavrin.now(), text))


tavrin.run(TypedRelay)

"""The relay of the benchmark written in Python: every TimedLong sample
written into "in" reaches the Python method on_sample(), which writes it
to "out" at once. It takes
TavrinComp's command line (--no-naming --ior-file PATH ...)."""

import tavrin


class PythonRelay(tavrin.Component):
    def __init__(self):
        super().__init__("PythonRelay")
        self.out = self.add_out_port("out", "TimedLong")
        self.add_in_port("in", "TimedLong", self.on_sample)

    def on_sample(self, sample):
        self.out.write(sample)


tavrin.run(PythonRelay)

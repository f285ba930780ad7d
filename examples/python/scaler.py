"""Scaler: multiplies every sample by its parameter "gain".

    PYTHONPATH=build/python python3 examples/python/scaler.py --param gain=3

It takes TimedLong samples on "in" (what TavrinComp's "out" gives) and
writes the scaled ones on "out"; `flowctl param set Scaler0.rtc gain 5`
changes the factor while it runs. Ctrl-C or SIGTERM end it with status 0.
"""

import tavrin


class Scaler(tavrin.Component):
    def __init__(self):
        super().__init__("Scaler")
        self.gain = self.add_param("gain", 2, "factor", min=-1000, max=1000)
        self.out = self.add_out_port("out", "TimedLong")
        self.add_in_port("in", "TimedLong", self.on_sample)

    def on_sample(self, s):
        s.data *= self.gain.get()
        self.out.write(s)


if __name__ == "__main__":
    tavrin.run(Scaler)  # the same command-line options as every component process

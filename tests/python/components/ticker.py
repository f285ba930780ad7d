"""Writes a count on "out" at the rate of its parameter "rate" (Hz), going
up by its parameter "step"."""

import tavrin


class Ticker(tavrin.Component):
    def __init__(self):
        super().__init__("Ticker")
        self.out = self.add_out_port("out", "TimedLong")
        self.step = self.add_param("step", 1, "added each tick", min=1)
        self.rate = self.add_param("rate", 200.0, "ticks per second")
        self.count = 0
        self.add_timer(self.rate, self.on_tick)

    def on_tick(self):
        self.count += self.step.get()
        self.out.write(tavrin.TimedLong(tavrin.now(), self.count))


tavrin.run(Ticker)

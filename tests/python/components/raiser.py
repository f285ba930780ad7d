"""Forwards samples of "in" to "out", but raises on negative ones; its
timer raises once a tick while the parameter "fail_ticks" is true."""

import tavrin


class Raiser(tavrin.Component):
    def __init__(self):
        super().__init__("Raiser")
        self.out = self.add_out_port("out", "TimedLong")
        self.add_in_port("in", "TimedLong", self.on_sample)
        self.fail_ticks = self.add_param("fail_ticks", False)
        self.add_timer(0.005, self.on_tick)

    def on_sample(self, s):
        if s.data < 0:
            raise ValueError("negative sample")
        self.out.write(s)

    def on_tick(self):
        if self.fail_ticks.get():
            raise RuntimeError("tick failed")


tavrin.run(Raiser)

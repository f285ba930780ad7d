"""A callback that waits: samples of "held" wait in their callback until a
sample comes on "release", then go to "out"."""

import threading

import tavrin


class Gate(tavrin.Component):
    def __init__(self):
        super().__init__("Gate")
        self.opened = threading.Event()
        self.out = self.add_out_port("out", "TimedLong")
        self.add_in_port("held", "TimedLong", self.on_held)
        self.add_in_port("release", "TimedLong", lambda s: self.opened.set())

    def on_held(self, s):
        if not self.opened.wait(timeout=20):
            raise TimeoutError("no release came")
        self.out.write(s)


tavrin.run(Gate)

"""A component whose script started a Python thread before run(): a signal
to the process may go to that thread rather than to the one run() serves on."""

import threading
import time

import tavrin

threading.Thread(target=lambda: time.sleep(3600), daemon=True).start()


class Threaded(tavrin.Component):
    def __init__(self):
        super().__init__("Threaded")
        self.add_out_port("out", "TimedLong")


tavrin.run(Threaded)

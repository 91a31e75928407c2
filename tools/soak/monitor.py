"""The service's resident size and open descriptors, sampled from /proc
while the clients run."""

import threading

SAMPLE_SECONDS = 0.25


class Figures:
    def __init__(self, resident_kib, descriptors):
        self.resident_kib = resident_kib
        self.descriptors = descriptors


class Monitor(threading.Thread):
    """Samples until stopped. The warm-up figures are the first sample taken
    once warmed_up() is true."""

    def __init__(self, service, warmed_up):
        super().__init__(name="monitor", daemon=True)
        self.service = service
        self.warmed_up = warmed_up
        self.warm = None
        self.peak_resident_kib = 0
        self.peak_descriptors = 0
        self.samples = 0
        self._stopping = threading.Event()

    def sample(self):
        return Figures(self.service.resident_kib(), self.service.open_descriptors())

    def run(self):
        while not self._stopping.wait(SAMPLE_SECONDS):
            try:
                figures = self.sample()
            except OSError:
                return  # the process has gone; the checks say so
            self.samples += 1
            if self.warm is None and self.warmed_up():
                self.warm = figures
            self.peak_resident_kib = max(self.peak_resident_kib, figures.resident_kib)
            self.peak_descriptors = max(self.peak_descriptors, figures.descriptors)

    def stop(self):
        self._stopping.set()
        self.join()

"""The service's resident size and open descriptors, sampled from /proc
while the clients run."""

import threading

SAMPLE_SECONDS = 0.25


class Figures:
    def __init__(self, resident_kib, descriptors):
        self.resident_kib = resident_kib
        self.descriptors = descriptors


class Monitor(threading.Thread):
    """Samples until stopped. progress() tells how much of the run is done
    (0 to 1); the warm-up figures are the first sample taken at warm_up or
    later, and a line is printed at every tenth of the run."""

    def __init__(self, service, progress, warm_up):
        super().__init__(name="monitor", daemon=True)
        self.service = service
        self.progress = progress
        self.warm_up = warm_up
        self.warm = None
        self.tenths_shown = 0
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
            done = self.progress()
            if self.warm is None and done >= self.warm_up:
                self.warm = figures
            if done * 10 >= self.tenths_shown + 1:
                self.tenths_shown = int(done * 10)
                print("%3d%%: resident %d KiB, %d descriptors open" % (
                    self.tenths_shown * 10, figures.resident_kib, figures.descriptors), flush=True)
            self.peak_resident_kib = max(self.peak_resident_kib, figures.resident_kib)
            self.peak_descriptors = max(self.peak_descriptors, figures.descriptors)

    def stop(self):
        self._stopping.set()
        self.join()

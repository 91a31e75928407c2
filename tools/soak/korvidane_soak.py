#!/usr/bin/env python3
"""Load and soak run against the built service on its six listeners.

Copies the executable with its data.dat and the demo adapters into a
temporary folder, starts it, and lets several client threads drive it for a
bounded run (a request count and a time limit): keep-alive and new
connections, sessions opened and ended, churn through eviction, value
writes and reads from two origins, main-thread calls with heartbeats and
requests that must be refused. Every reply is checked against what its
request must get. The service's resident size and open descriptors must be
flat after warm-up; after SIGTERM it must exit with code 0 and leave the
copy folder as it found it. Prints a summary; exits with 1 when a check
failed.
"""

import argparse
import os
import sys
import time

# The modules beside this script; no compiled copies left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import service as service_copy  # noqa: E402
from ledger import SESSION_SLOTS, Ledger  # noqa: E402
from main_thread_worker import MainThreadWorker  # noqa: E402
from monitor import Figures, Monitor  # noqa: E402
from value_worker import ValueWorker  # noqa: E402
from workers import ChurnWorker, SessionWorker, TableFiller  # noqa: E402

CHANNELS_PER_VALUE_CLIENT = 6
# After the clients have closed their connections, the service closes its
# ends within this time.
SETTLE_SECONDS = 10


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--executable", required=True, help="the built OSKENAKorvidane (data.dat and the demo "
                        "adapter folders beside it)")
    parser.add_argument("--sign-pad", required=True, help="the demo signature pad (demo_sign_pad.dylib of the "
                        "tests), installed as TOOLKIT/SignPad.dylib")
    parser.add_argument("--requests", type=int, default=20000, help="requests to send (default 20000)")
    parser.add_argument("--time-limit", type=float, default=600, help="seconds after which no new request "
                        "starts (default 600)")
    parser.add_argument("--warm-up", type=float, default=0.2, help="share of the requests (or of the time "
                        "limit) after which the resident size must stay flat (default 0.2)")
    parser.add_argument("--rss-tolerance-kib", type=int, default=4096, help="growth of the resident size "
                        "allowed after warm-up, in KiB (default 4096)")
    parser.add_argument("--long-call-interval", type=float, default=30, help="seconds between main-thread "
                        "calls that outlast the wait window (default 30)")
    parser.add_argument("--seed", type=int, default=None, help="seed of the clients' choices (default: time)")
    parser.add_argument("--console", default=None, help="file for the service's console (default: "
                        "console.txt in the temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    return parser.parse_args()


def make_workers(ledger, certificate, seed, options):
    """The client threads: (class, keyword arguments) in a fixed order, each
    with a seed of its own."""
    plan = [
        (SessionWorker, dict(keep_alive=True)),
        (SessionWorker, dict(keep_alive=True, tls12_only=True)),
        (SessionWorker, dict(keep_alive=False, refusal_share=0.3)),
        (SessionWorker, dict(keep_alive=False, refusal_share=0.3, tls12_only=True)),
        (ChurnWorker, dict(keep_alive=True)),
        (ValueWorker, dict(keep_alive=True, channels=channels(0))),
        (ValueWorker, dict(keep_alive=False, channels=channels(1))),
        (MainThreadWorker, dict(keep_alive=True, long_call_interval=options.long_call_interval)),
    ]
    return [kind("%s-%d" % (kind.__name__, number), ledger, certificate, seed + number, **extra)
            for number, (kind, extra) in enumerate(plan)]


def channels(client):
    return ["soak-%d-%d" % (client, number) for number in range(CHANNELS_PER_VALUE_CLIENT)]


def settled(service, descriptors):
    """The service's figures once its descriptors are down to descriptors,
    or as they are when the settle time is over."""
    deadline = time.monotonic() + SETTLE_SECONDS
    while service.open_descriptors() > descriptors and time.monotonic() < deadline:
        time.sleep(0.1)
    return Figures(service.resident_kib(), service.open_descriptors())


class Run:
    def __init__(self, options):
        self.options = options
        self.failures = []
        self.lines = []

    def check(self, passed, text):
        if not passed:
            self.failures.append(text)

    def show(self, label, value):
        self.lines.append("%-28s %s" % (label + ":", value))

    def drive(self, service):
        options = self.options
        seed = options.seed if options.seed is not None else int(time.time())
        self.show("seed", seed)
        ledger = Ledger(options.requests, options.time_limit)
        start = Figures(service.resident_kib(), service.open_descriptors())
        began = time.monotonic()

        def progress():
            return min(1.0, max(ledger.issued / options.requests, (time.monotonic() - began) / options.time_limit))

        monitor = Monitor(service, progress, options.warm_up)
        monitor.start()
        workers = make_workers(ledger, service.certificate, seed, options)
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        duration = time.monotonic() - began
        monitor.stop()
        self.show_requests(ledger, duration)
        if service.process.poll() is not None:
            self.check(False, "the service ended during the run, with %r" % service.process.returncode)
            self.show_failures(ledger)
            return
        full, empty = self.fill_and_empty(ledger, service, start, seed)
        self.show_failures(ledger)
        self.show_resources(start, monitor, full, empty)

    def fill_and_empty(self, ledger, service, start, seed):
        """Figures with the table full of fresh sessions, then with none."""
        ledger.extend(2 * SESSION_SLOTS, SETTLE_SECONDS * 6)
        filler = TableFiller("TableFiller", ledger, service.certificate, seed - 1, keep_alive=True)
        sessions = filler.fill()
        full = settled(service, start.descriptors + len(sessions))
        filler.empty(sessions)
        return full, settled(service, start.descriptors)

    def show_requests(self, ledger, duration):
        self.show("requests", "%d in %.1f s%s" % (ledger.issued, duration,
                                                  " (stopped at the time limit)" if ledger.stopped_by_time else ""))
        for kind, count in sorted(ledger.kinds.items()):
            self.show("  " + kind, count)
        for version, count in sorted(ledger.tls_versions.items()):
            self.show("  over " + version, count)

    def show_failures(self, ledger):
        self.show("failed checks", ledger.failure_count)
        for failure in ledger.failures:
            self.lines.append("  " + failure)
        self.check(ledger.failure_count == 0, "%d replies were wrong or lost" % ledger.failure_count)

    def show_resources(self, start, monitor, full, empty):
        tolerance = self.options.rss_tolerance_kib
        warm = monitor.warm or full
        self.show("resident KiB", "start %d, after warm-up %d, peak %d, end with a full table %d, "
                  "with none %d" % (start.resident_kib, warm.resident_kib, monitor.peak_resident_kib,
                                    full.resident_kib, empty.resident_kib))
        growth = full.resident_kib - warm.resident_kib
        self.check(growth <= tolerance, "the resident size grew by %d KiB after warm-up (allowed %d)" % (
            growth, tolerance))
        self.show("open descriptors", "start %d, after warm-up %d, peak %d, end with a full table %d, "
                  "with none %d" % (start.descriptors, warm.descriptors, monitor.peak_descriptors,
                                    full.descriptors, empty.descriptors))
        # A live session holds at most its copy folder open.
        self.check(full.descriptors <= start.descriptors + SESSION_SLOTS,
                   "%d descriptors open with a full table, %d at the start" % (full.descriptors, start.descriptors))
        self.check(empty.descriptors == start.descriptors,
                   "%d descriptors open with no session, %d at the start" % (empty.descriptors, start.descriptors))


def main():
    options = arguments()
    run = Run(options)
    before = service_copy.copy_folder_entries()
    service = service_copy.ServiceCopy(options.executable, options.sign_pad, options.console)
    try:
        listeners = service.start()
        run.show("listeners", listeners)
        run.check(listeners == 6, "%d of the six listeners started" % listeners)
        if listeners > 0:
            run.drive(service)
    finally:
        exit_code = service.stop()
    run.show("exit code after SIGTERM", exit_code)
    run.check(exit_code == 0, "the service ended with %r after SIGTERM" % (exit_code,))
    left = [entry for entry in service_copy.copy_folder_entries() if entry not in before]
    run.show("left in the copy folder", " ".join(left) or "nothing")
    run.check(not left, "the copy folder holds %s" % " ".join(left))

    print("\n".join(run.lines))
    if run.failures:
        print("FAILED:\n  " + "\n  ".join(run.failures))
        print("service folder kept: %s; console tail:\n%s" % (service.folder, service.console_tail()))
        return 1
    if not options.keep:
        service.remove()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())

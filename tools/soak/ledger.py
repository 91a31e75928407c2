"""What the client threads share: the request budget, the counts by kind,
the failed checks, and the count of session openings that lets a thread
tell whether its session may have been evicted by the others."""

import collections
import threading
import time

# The service keeps this many sessions and evicts the one opened first.
SESSION_SLOTS = 32
# Failed checks printed in full; the rest are only counted.
SHOWN_FAILURES = 30


class Ledger:
    def __init__(self, requests, time_limit_seconds):
        self._lock = threading.Lock()
        self._budget = requests
        self._deadline = time.monotonic() + time_limit_seconds
        self.issued = 0
        self.stopped_by_time = False
        self.kinds = collections.Counter()
        self.tls_versions = collections.Counter()
        self.failures = []
        self.failure_count = 0
        self.openings_sent = 0
        self.openings_answered = 0

    def take(self):
        """A ticket for one more request, or False once the count or the time
        is used up."""
        with self._lock:
            if self.issued >= self._budget:
                return False
            if time.monotonic() >= self._deadline:
                self.stopped_by_time = True
                return False
            self.issued += 1
            return True

    def take_obliged(self):
        """A ticket for a request that finishes what an earlier one started
        (collecting a main-thread result): beyond the budget if need be."""
        with self._lock:
            self.issued += 1

    def extend(self, requests, seconds):
        """Room for requests more, within seconds from now."""
        with self._lock:
            self._budget = self.issued + requests
            self._deadline = time.monotonic() + seconds

    def count(self, kind, tls_version=None):
        with self._lock:
            self.kinds[kind] += 1
            if tls_version:
                self.tls_versions[tls_version] += 1

    def fail(self, kind, text):
        with self._lock:
            self.failure_count += 1
            if len(self.failures) < SHOWN_FAILURES:
                self.failures.append("%s: %s" % (kind, text))

    # ---- session openings ----------------------------------------------
    #
    # A session is evicted only from a full table, as the oldest: the 31
    # others then live were opened after it, and so was the one that evicts
    # it. Openings the service may have run after a session's own are those
    # not yet answered when its opening was sent; fewer than 32 of them and
    # the session cannot have been evicted.

    def opening_sent(self):
        """Call before sending a request that may take a slot; returns the
        mark to keep with the session it opens."""
        with self._lock:
            self.openings_sent += 1
            return self.openings_answered

    def opening_answered(self):
        with self._lock:
            self.openings_answered += 1

    def may_be_evicted(self, mark):
        with self._lock:
            return self.openings_sent - mark - 1 >= SESSION_SLOTS

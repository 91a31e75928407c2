"""A page whose calls run on the service's main thread. The service answers
such a call within its wait window, or with "heartbeat" and the page sends
the same request again until the call's reply comes. Now and then a call
outlasts the window on purpose, and its first reply must be a heartbeat."""

import time

import demo
import wire
from client import ORIGIN_A, Worker

# Longer than the service's wait window (at most 7 seconds).
LONG_WAIT_MILLISECONDS = 7500
# Repetitions after which a call that still answers "heartbeat" is lost.
MOST_HEARTBEATS = 10
# While a call waits for the main thread, its listener serves no other
# connection; like a page, this client pauses between its calls.
PAUSE_SECONDS = 0.5
# The first call that outlasts the window comes this soon, so that even a
# short run has one.
FIRST_LONG_CALL_SECONDS = 10


class MainThreadWorker(Worker):
    def __init__(self, name, ledger, certificate, seed, keep_alive, long_call_interval):
        super().__init__(name, ledger, certificate, seed, keep_alive)
        self.long_call_interval = long_call_interval
        self.next_long_call = time.monotonic() + min(FIRST_LONG_CALL_SECONDS, long_call_interval)
        self.session = None

    def step(self):
        if self.session is None:
            self.session = self.open_echo("CardReader", ORIGIN_A)
            return
        if time.monotonic() >= self.next_long_call:
            self.next_long_call = time.monotonic() + self.long_call_interval
            members = {"FunctionName": "Wait", "Milliseconds": str(LONG_WAIT_MILLISECONDS)}
            self.session = self.main_thread_call("long main-thread call", members,
                                                 "Waited %d ms" % LONG_WAIT_MILLISECONDS, heartbeat_first=True)
            return
        members, answer = self.quick_call()
        self.session = self.main_thread_call("main-thread call", members, answer)
        time.sleep(PAUSE_SECONDS)

    def quick_call(self):
        choice = self.rng.random()
        if choice < 0.4:
            return {"FunctionName": "ListReaders"}, demo.READERS
        if choice < 0.7:
            milliseconds = self.rng.randrange(50)
            return {"FunctionName": "Wait", "Milliseconds": str(milliseconds)}, "Waited %d ms" % milliseconds
        pin = demo.CARD_PIN if self.rng.random() < 0.7 else "0000"
        return {"FunctionName": "VerifyPin", "Pin": pin}, self.session.verify_pin_answer(pin)

    def main_thread_call(self, kind, members, answer, heartbeat_first=False):
        """Runs members on the main thread until its reply is result =
        answer; returns the session, or None once it is gone or a check
        failed."""
        members = dict(members, SessionId=self.session.id)
        members[self.rng.choice(demo.MAIN_THREAD_MARKERS)] = True
        reply = self.post(kind, members)
        heartbeats = 0
        while self.is_heartbeat(kind, reply):
            heartbeats += 1
            if heartbeats > MOST_HEARTBEATS:
                self.ledger.fail(kind, "still no result after %d heartbeats" % MOST_HEARTBEATS)
                return None
            self.ledger.count("heartbeat")
            # The repetition collects the pending call; its own members are
            # not run.
            reply = self.post(kind + ", again", members, obliged=True)
        if reply is None or self.gone(kind, self.session, reply):
            return None
        if heartbeat_first and heartbeats == 0:
            self.ledger.fail(kind, "a call longer than the wait window was answered without a heartbeat")
        return self.session if self.expect(kind, reply, {"result": answer}) else None

    def is_heartbeat(self, kind, reply):
        return (reply is not None and reply.body == wire.reply_text({"result": demo.HEARTBEAT})
                and self.headers_agree(kind, reply, ORIGIN_A))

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
    """Each step opens a session with a main-thread call (the session is made
    in the same dispatch, so other clients cannot evict it first), then
    makes one more main-thread call in it, which may find it evicted."""

    def __init__(self, name, ledger, certificate, seed, keep_alive, long_call_interval):
        super().__init__(name, ledger, certificate, seed, keep_alive)
        self.long_call_interval = long_call_interval
        self.next_long_call = time.monotonic() + min(FIRST_LONG_CALL_SECONDS, long_call_interval)

    def step(self):
        if time.monotonic() >= self.next_long_call:
            self.next_long_call = time.monotonic() + self.long_call_interval
            members = {"FunctionName": "Wait", "Milliseconds": str(LONG_WAIT_MILLISECONDS)}
            self.call_in_new_session("long main-thread call", members, "Waited %d ms" % LONG_WAIT_MILLISECONDS,
                                     heartbeat_first=True)
            return
        card = demo.Session(None, "CardReader", None)
        members, answer = self.quick_call(card)
        session = self.call_in_new_session("main-thread call", members, answer)
        if session is not None:
            session.wrong_pins = card.wrong_pins
            self.call_in_session("main-thread call in a session", session, *self.quick_call(session))
        time.sleep(PAUSE_SECONDS)

    def quick_call(self, card):
        """A short page function and its answer, for the card's state."""
        choice = self.rng.random()
        if choice < 0.4:
            return {"FunctionName": "ListReaders"}, demo.READERS
        if choice < 0.7:
            milliseconds = self.rng.randrange(50)
            return {"FunctionName": "Wait", "Milliseconds": str(milliseconds)}, "Waited %d ms" % milliseconds
        pin = demo.CARD_PIN if self.rng.random() < 0.7 else "0000"
        return {"FunctionName": "VerifyPin", "Pin": pin}, card.verify_pin_answer(pin)

    def call_in_new_session(self, kind, members, answer, heartbeat_first=False):
        members = dict(demo.opening_request(self.rng, "CardReader", members["FunctionName"]), **members)
        mark = self.ledger.opening_sent()
        reply, heartbeats = self.until_result(kind, members)
        if reply is None:
            return None
        self.ledger.opening_answered()
        if heartbeat_first and heartbeats == 0:
            self.ledger.fail(kind, "a call longer than the wait window was answered without a heartbeat")
        return self.opened(kind, reply, "CardReader", mark, answer)

    def call_in_session(self, kind, session, members, answer):
        reply, _ = self.until_result(kind, dict(members, SessionId=session.id))
        if reply is None or self.gone(kind, session, reply):
            return None
        return session if self.expect(kind, reply, {"result": answer}) else None

    def until_result(self, kind, members):
        """Sends members with a main-thread marker, and again while the reply
        is "heartbeat"; returns the last reply (None when lost or after too
        many heartbeats) and the number of heartbeats."""
        members = dict(members)
        members[self.rng.choice(demo.MAIN_THREAD_MARKERS)] = True
        reply = self.post(kind, members)
        heartbeats = 0
        while self.is_heartbeat(kind, reply):
            heartbeats += 1
            if heartbeats > MOST_HEARTBEATS:
                self.ledger.fail(kind, "still no result after %d heartbeats" % MOST_HEARTBEATS)
                return None, heartbeats
            self.ledger.count("heartbeat")
            # The repetition collects the pending call; its own members are
            # not run.
            reply = self.post(kind + ", again", members, obliged=True)
        return reply, heartbeats

    def is_heartbeat(self, kind, reply):
        return (reply is not None and reply.body == wire.reply_text({"result": demo.HEARTBEAT})
                and self.headers_agree(kind, reply, ORIGIN_A))

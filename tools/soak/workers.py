"""The kinds of client threads. Each one's step is a short piece of what
pages do; the step's replies are checked as they come."""

import collections
import http.client

import demo
from client import FOREIGN_ORIGIN, ORIGIN_A, ORIGIN_B, Exhausted, Worker
from ledger import SESSION_SLOTS


class SessionWorker(Worker):
    """Pages that open a session, use it and end it, or leave it to be
    evicted; now and then a request that must be refused."""

    def __init__(self, name, ledger, certificate, seed, keep_alive, tls12_only=False, refusal_share=0.1):
        super().__init__(name, ledger, certificate, seed, keep_alive, tls12_only)
        self.refusal_share = refusal_share

    def step(self):
        if self.rng.random() < self.refusal_share:
            self.rng.choice(self.refusals())()
            return
        origin = self.rng.choice((ORIGIN_A, ORIGIN_B))
        adapter = "SignPad" if self.rng.random() < 0.2 else "CardReader"
        session = self.open(adapter, origin)
        for _ in range(self.rng.randint(1, 6)):
            if session is None:
                return
            session = self.echo(session, origin) if self.rng.random() < 0.15 else self.adapter_call(session, origin)
        if session is not None:
            self.end(session, origin)

    def open(self, adapter, origin):
        if adapter == "CardReader" and self.rng.random() < 0.1:
            # A page function sent without a session opens one and runs.
            return self.open_session("CardReader", origin, function="ListReaders", answer=demo.READERS)
        return self.open_session(adapter, origin, browser_mode=self.rng.random() < 0.2)

    def end(self, session, origin):
        choice = self.rng.random()
        if choice < 0.3:
            return  # left for eviction
        kept = self.close(session, force=choice < 0.5, origin=origin)
        if kept is not None:
            # Browser mode: the session outlived KorvidaneClose.
            kept = self.echo(kept, origin)
            if kept is None:
                return
            self.close(kept, force=True, origin=origin)
        if self.rng.random() < 0.3:
            self.expect_ended(session, origin)

    # ---- requests that must be refused ---------------------------------

    def refusals(self):
        refusals = [self.release_without_session, self.foreign_origin, self.host_of_ipv6, self.empty_parameter,
                    self.unknown_session, self.foreign_pair, self.service_too_old, self.preflight]
        if not self.keep_alive:
            refusals.append(self.other_method)
        return refusals

    def release_without_session(self):
        reply = self.post("release without session", {"FunctionName": "KorvidaneClose"})
        answer = self.members("release without session", reply)
        if answer is not None and (set(answer) != {"SessionID"} or not demo.SESSION_ID.match(answer["SessionID"])):
            self.ledger.fail("release without session", "reply %r" % reply.body)

    def foreign_origin(self):
        members = demo.opening_request(self.rng, "CardReader")
        _, reply = self.opening("refused opening", members, FOREIGN_ORIGIN)
        self.expect("refused opening", reply, {"result": demo.REFUSED_ORIGIN_ANSWER}, FOREIGN_ORIGIN)

    def service_too_old(self):
        members = dict(demo.opening_request(self.rng, "CardReader"), minServerVersion="9.0.0.0")
        _, reply = self.opening("refused opening", members)
        self.expect("refused opening", reply, {"result": "61203"})

    def foreign_pair(self):
        members = {"FunctionName": "KorvidaneEcho", "LibDir": demo.FOREIGN_PAIR[0], "ComName": demo.FOREIGN_PAIR[1],
                   "minServerVersion": demo.SERVER_VERSION}
        self.expect("refused adapter", self.post("refused adapter", members), {"result": demo.ADAPTER_NOT_ALLOWED})

    def host_of_ipv6(self):
        reply = self.post("refused host", demo.opening_request(self.rng, "CardReader"), host_name="[::1]")
        self.expect("refused host", reply, {"result": demo.HOST_REFUSED})

    def empty_parameter(self):
        self.expect("empty parameter", self.post("empty parameter", None), {})

    def unknown_session(self):
        members = {"FunctionName": "ListReaders", "SessionId": demo.UNKNOWN_SESSION_ID}
        self.expect("unknown session", self.post("unknown session", members), {"result": demo.SESSION_NOT_FOUND})

    def preflight(self):
        def send(connection):
            headers = {"Host": "localhost:%d" % connection.listener[1], "Origin": ORIGIN_A,
                       "Access-Control-Request-Method": "POST", "Access-Control-Request-Private-Network": "true"}
            return connection.exchange("OPTIONS", None, headers)

        reply = self.exchange("pre-flight", send)
        if reply is None:
            return
        wanted = {"access-control-allow-origin": ORIGIN_A, "access-control-allow-methods": "POST",
                  "access-control-allow-private-network": "true", "access-control-max-age": "30"}
        wrong = {name: reply.headers.get(name) for name, value in wanted.items() if reply.headers.get(name) != value}
        if reply.status != 204 or reply.body or wrong:
            self.ledger.fail("pre-flight", "status %d, body %r, headers %r" % (reply.status, reply.body, wrong))

    def other_method(self):
        """A GET is closed without a reply."""
        if not self.ledger.take():
            raise Exhausted()
        connection = self.connection()
        try:
            reply = connection.exchange("GET", None, {"Host": "localhost:%d" % connection.listener[1]})
        except (OSError, http.client.HTTPException):
            self.ledger.count("other method")
            return
        self.ledger.fail("other method", "a GET was answered with status %d" % reply.status)


class ChurnWorker(Worker):
    """Opens session after session and never ends one, so that the table
    stays full and every opening evicts the oldest session. Of its own
    sessions, one with 32 younger ones has certainly been evicted."""

    def __init__(self, name, ledger, certificate, seed, keep_alive):
        super().__init__(name, ledger, certificate, seed, keep_alive)
        self.openings = 0
        self.sessions = collections.deque()

    def step(self):
        adapter = "SignPad" if self.rng.random() < 0.2 else "CardReader"
        origin = self.rng.choice((ORIGIN_A, ORIGIN_B))
        session = self.open_session(adapter, origin, browser_mode=self.rng.random() < 0.2)
        if session is not None:
            self.openings += 1
            self.sessions.append((self.openings, session, origin))
        if self.sessions and self.rng.random() < 0.3:
            self.use_one()
        while self.sessions and self.sessions[0][0] <= self.openings - SESSION_SLOTS:
            _, evicted, origin = self.sessions.popleft()
            self.expect_evicted(evicted, origin)

    def use_one(self):
        at = self.rng.randrange(len(self.sessions))
        number, session, origin = self.sessions[at]
        if self.adapter_call(session, origin) is None:
            del self.sessions[at]

    def expect_evicted(self, session, origin):
        name = self.rng.choice(("KorvidaneEcho", "ListReaders", "KorvidaneClose", "setKorvidaneValue"))
        reply = self.post("evicted session", {"FunctionName": name, "SessionId": session.id}, origin)
        self.expect("evicted session", reply, {"result": demo.SESSION_NOT_FOUND}, origin)


class TableFiller(Worker):
    """After the run: opens as many sessions as the table holds, so that
    they alone are live, and then ends them all; the service's descriptors
    must follow exactly. Used from the main thread, not started."""

    def fill(self):
        sessions = []
        for _ in range(SESSION_SLOTS):
            session = self.open_session("CardReader", ORIGIN_A)
            if session is not None:
                sessions.append(session)
        self.disconnect()
        return sessions

    def empty(self, sessions):
        for session in sessions:
            self.close(session, force=True)
        self.disconnect()

"""A client thread: its connection to one listener at a time, every reply
checked against what the request must get, and the session steps the
client kinds share."""

import http.client
import random
import threading

import demo
import wire

# Origins the demo adapters serve; the value store tells them apart.
ORIGIN_A = "https://localhost:8443"
ORIGIN_B = "http://127.0.0.1:8000"
# An origin the adapters refuse.
FOREIGN_ORIGIN = "https://bank.example"

# A client moves to the next listener after this many requests.
REQUESTS_PER_LISTENER = 40


class Exhausted(Exception):
    """The request count or the time limit is used up."""


class Worker(threading.Thread):
    def __init__(self, name, ledger, certificate, seed, keep_alive, tls12_only=False):
        super().__init__(name=name, daemon=True)
        self.ledger = ledger
        self.rng = random.Random(seed)
        self.keep_alive = keep_alive
        self._context = wire.tls_context(certificate, tls12_only)
        self._listener = self.rng.randrange(len(wire.LISTENERS))
        self._sent_here = 0
        self._connection = None

    def run(self):
        try:
            while True:
                self.step()
        except Exhausted:
            pass
        except Exception as error:  # a fault of the client itself fails the run too
            self.ledger.fail(self.name, "client stopped: %r" % (error,))
        finally:
            self.disconnect()

    def step(self):
        raise NotImplementedError

    # ---- sending -------------------------------------------------------

    def disconnect(self):
        if self._connection is not None:
            self._connection.close()

    def connection(self):
        if self._connection is None or self._sent_here >= REQUESTS_PER_LISTENER:
            self.disconnect()
            self._listener = (self._listener + 1) % len(wire.LISTENERS)
            self._connection = wire.Connection(wire.LISTENERS[self._listener], self._context, self.keep_alive)
            self._sent_here = 0
        self._sent_here += 1
        return self._connection

    def exchange(self, kind, send, obliged=False):
        """Runs send(connection) for one request of kind; returns its reply,
        or None after recording the loss."""
        if obliged:
            self.ledger.take_obliged()
        elif not self.ledger.take():
            raise Exhausted()
        connection = self.connection()
        try:
            reply = send(connection)
        except (OSError, http.client.HTTPException) as error:
            self.ledger.fail(kind, "no reply from %s:%d: %r" % (connection.listener + (error,)))
            return None
        self.ledger.count(kind, reply.tls_version)
        return reply

    def post(self, kind, members, origin=ORIGIN_A, host_name=None, obliged=False):
        host_name = host_name or self.rng.choice(wire.HOST_NAMES)
        return self.exchange(kind, lambda connection: connection.post(members, origin, host_name), obliged)

    # ---- checking ------------------------------------------------------

    def headers_agree(self, kind, reply, origin):
        problems = []
        if reply.status != 200:
            problems.append("status %d" % reply.status)
        if origin is not None and origin.startswith("http") and reply.headers.get("access-control-allow-origin") != origin:
            problems.append("Access-Control-Allow-Origin %r" % reply.headers.get("access-control-allow-origin"))
        if reply.headers.get("x-xss-protection") != "1; mode=block":
            problems.append("X-XSS-Protection %r" % reply.headers.get("x-xss-protection"))
        keep_alive = reply.headers.get("keep-alive")
        if keep_alive != ("timeout=15, max=100" if self.keep_alive else None):
            problems.append("Keep-Alive %r" % keep_alive)
        if problems:
            self.ledger.fail(kind, "reply headers: " + ", ".join(problems))
        return not problems

    def body_is(self, kind, reply, members):
        if reply.body != wire.reply_text(members):
            self.ledger.fail(kind, "reply %r, expected %r" % (reply.body, wire.reply_text(members)))
            return False
        return True

    def expect(self, kind, reply, members, origin=ORIGIN_A):
        """The reply is exactly the one with these members."""
        return reply is not None and self.headers_agree(kind, reply, origin) and self.body_is(kind, reply, members)

    def members(self, kind, reply, origin=ORIGIN_A):
        """The decoded members of a reply whose headers are right, or None."""
        if reply is None or not self.headers_agree(kind, reply, origin):
            return None
        members = wire.decoded_reply(reply.body)
        if members is None:
            self.ledger.fail(kind, "reply is no map of Base64 texts: %r" % reply.body)
        return members

    def gone(self, kind, session, reply, origin=ORIGIN_A):
        """True when the reply says the session no longer exists and other
        clients' openings may have evicted it; a failure when they cannot
        have."""
        if reply is None or reply.body != wire.reply_text({"result": demo.SESSION_NOT_FOUND}):
            return False
        if not self.ledger.may_be_evicted(session.mark):
            self.ledger.fail(kind, "61001 for session %s, which cannot have been evicted" % session.id)
        else:
            self.ledger.count(kind + ", session evicted by others")
        self.headers_agree(kind, reply, origin)
        return True

    # ---- session steps -------------------------------------------------
    #
    # Each returns the session while it lives, or None once it has ended
    # (released, evicted, or a failed check, already recorded).

    def opening(self, kind, members, origin=ORIGIN_A):
        """Sends a request that may take a session slot, counted as such."""
        mark = self.ledger.opening_sent()
        reply = self.post(kind, members, origin)
        if reply is not None:
            self.ledger.opening_answered()
        return mark, reply

    def opened(self, kind, reply, adapter, mark, answer, origin=ORIGIN_A, browser_mode=False):
        """The session that reply opened, when it is exactly the reply of an
        opening whose function answered answer; else None (recorded)."""
        members = self.members(kind, reply, origin)
        if members is None:
            return None
        session_id = members.get("SessionID", "")
        if not demo.SESSION_ID.match(session_id):
            self.ledger.fail(kind, "no session identifier in %r" % reply.body)
            return None
        expected = {"SessionID": session_id, "ServerVersion": demo.SERVER_VERSION,
                    "LibVersion": demo.library_version(adapter), "result": answer}
        if not self.body_is(kind, reply, expected):
            return None
        return demo.Session(session_id, adapter, mark, browser_mode)

    def open_session(self, adapter="CardReader", origin=ORIGIN_A, browser_mode=False, function="KorvidaneEcho",
                     answer="0"):
        """Opens a session with a request without one: an echo, or a page
        function whose answer is answer."""
        members = demo.opening_request(self.rng, adapter, function, browser_mode)
        mark, reply = self.opening("open session", members, origin)
        return self.opened("open session", reply, adapter, mark, answer, origin, browser_mode)

    def session_call(self, kind, session, members, answer, origin=ORIGIN_A):
        """A request in session whose reply must be result = answer (or no
        members at all when answer is None)."""
        members = dict(members, SessionId=session.id)
        reply = self.post(kind, members, origin)
        if self.gone(kind, session, reply, origin):
            return None
        expected = {} if answer is None else {"result": answer}
        return session if self.expect(kind, reply, expected, origin) else None

    def echo(self, session, origin=ORIGIN_A):
        members = {"FunctionName": self.rng.choice(("KorvidaneEcho", "echo")), "SessionId": session.id}
        reply = self.post("echo", members, origin)
        if self.gone("echo", session, reply, origin):
            return None
        expected = {"ServerVersion": demo.SERVER_VERSION, "LibVersion": demo.library_version(session.adapter),
                    "result": "0"}
        return session if self.expect("echo", reply, expected, origin) else None

    def adapter_call(self, session, origin=ORIGIN_A):
        if session.adapter == "SignPad":
            text = demo.some_text(self.rng)
            return self.session_call("adapter call", session, {"FunctionName": "Sign", "Text": text},
                                     demo.sign_answer(text), origin)
        choice = self.rng.random()
        if choice < 0.3:
            return self.session_call("adapter call", session, {"FunctionName": "ListReaders"}, demo.READERS, origin)
        if choice < 0.5:
            return self.session_call("adapter call", session, {"FunctionName": "readcard"}, demo.CARD, origin)
        pin = demo.CARD_PIN if self.rng.random() < 0.6 else "%04d" % self.rng.randrange(10000)
        # The answer is worked out before the call: a session that turns out
        # to be gone is dropped with its card.
        return self.session_call("adapter call", session, {"FunctionName": "VerifyPin", "Pin": pin},
                                 session.verify_pin_answer(pin), origin)

    def close(self, session, force=False, origin=ORIGIN_A):
        """Ends the session; a browser-mode session outlives KorvidaneClose
        and is returned."""
        if force:
            name = "KorvidaneForceRelease"
        else:
            name = self.rng.choice(("KorvidaneClose", "KorvidaneRelease"))
        kept = self.session_call("release", session, {"FunctionName": name}, None, origin)
        if kept is None or force or not session.browser_mode:
            return None
        return kept

    def expect_ended(self, session, origin=ORIGIN_A):
        """A session this client ended answers 61001 to any request."""
        reply = self.post("ended session", {"FunctionName": "ListReaders", "SessionId": session.id}, origin)
        self.expect("ended session", reply, {"result": demo.SESSION_NOT_FOUND}, origin)

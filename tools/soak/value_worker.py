"""Pages that leave values in the shared store and read them back from two
origins. Each client owns its channels, so a read must return exactly what
the client wrote last, or an empty text where the list refuses the reader."""

import base64

import demo
from client import ORIGIN_A, ORIGIN_B, Worker

# Allow-lists and the origins each admits.
ALLOW_LISTS = (
    ("localhost", {ORIGIN_A}),
    ("127.0.0.1", {ORIGIN_B}),
    (" .example ; LOCALHOST ;127.0.0.1 ", {ORIGIN_A, ORIGIN_B}),
    ("*.bank.example", set()),
    ("local*", {ORIGIN_A}),
    ("127.0.0.*;teller.example", {ORIGIN_B}),
    ("*", {ORIGIN_A, ORIGIN_B}),
)
TIMEOUTS = (None, "0", "60")


class ValueWorker(Worker):
    def __init__(self, name, ledger, certificate, seed, keep_alive, channels):
        super().__init__(name, ledger, certificate, seed, keep_alive)
        self.channels = channels
        # Channel -> (value, origins admitted) as last written; unwritten
        # channels read as empty texts.
        self.written = {}
        self.session = None
        self.origin = ORIGIN_A

    def step(self):
        if self.session is None:
            self.origin = self.rng.choice((ORIGIN_A, ORIGIN_B))
            self.session = self.open_session("CardReader", self.origin)
            return
        choice = self.rng.random()
        if choice < 0.35:
            self.session = self.write()
        elif choice < 0.4:
            self.session = self.incomplete_write()
        else:
            self.session = self.read()

    def spelled(self, channel):
        """Channel names are matched without regard to letter case."""
        return channel.upper() if self.rng.random() < 0.2 else channel

    def write(self):
        channel = self.rng.choice(self.channels)
        allow_list, admitted = self.rng.choice(ALLOW_LISTS)
        value = demo.some_text(self.rng, 8)
        members = {"FunctionName": "setKorvidaneValue", "channel": self.spelled(channel), "domain_list": allow_list,
                   "value": value}
        if self.rng.random() < 0.3:
            members["value"] = base64.b64encode(value.encode("utf-8")).decode("ascii")
            members["value_KorvidaneBase64Flag"] = "true"
        timeout = self.rng.choice(TIMEOUTS)
        if timeout is not None:
            members["timeout"] = timeout
        session = self.session_call("value write", self.session, members, "0", self.origin)
        if session is not None:
            self.written[channel] = (value, admitted)
        return session

    def incomplete_write(self):
        """A write without its list or with a negative time-out changes nothing."""
        members = {"FunctionName": "setKorvidaneValue", "channel": self.rng.choice(self.channels), "value": "x"}
        if self.rng.random() < 0.5:
            members.update(domain_list="*", timeout="-1")
        return self.session_call("refused value write", self.session, members, demo.VALUE_REQUEST_INCOMPLETE,
                                 self.origin)

    def read(self):
        channel = self.rng.choice(self.channels)
        reader = self.rng.choice((ORIGIN_A, ORIGIN_B))
        value, admitted = self.written.get(channel, ("", set()))
        expected = value if reader in admitted else ""
        members = {"FunctionName": "getKorvidaneValue", "channel": self.spelled(channel)}
        kind = "value read" if expected else "empty value read"
        return self.session_call(kind, self.session, members, expected, reader)

"""What the service and its demo adapters answer, as the client models it:
the requests that open a session, the adapters' answers, and a session's
card state."""

import re

SERVER_VERSION = "1.3.23.1214"

CARD_READER_PATH_IDS = ("5C1A0152E47E64CAFC85563013A88D0A", "84F238A42514FD10EAD22916E79378D9")
# Folder and name pairs of the path table, in a letter case of their own.
CARD_READER_PAIRS = (("WEBATM", "CardReader"), ("toolkit", "cardreader"))
SIGN_PAD_PAIR = ("TOOLKIT", "SignPad")
# A folder and a name that are both in the table, but not as a pair.
FOREIGN_PAIR = ("WEBATM", "SignPad")

CARD_READER_VERSION = "2.1.0.7"
SIGN_PAD_VERSION = "1.0.2.0"

READERS = "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2"
CARD = '{"Bank": "822", "Account": "00012345678901", "Holder": "TEST CARD"}'
CARD_PIN = "1234"
MOST_WRONG_PINS = 3
REFUSED_ORIGIN_ANSWER = "CardReader serves pages of this machine only"

SESSION_ID = re.compile(r"^[0-9A-Z]{8}_SID$")
# Lower-case letters never appear in a session identifier.
UNKNOWN_SESSION_ID = "unknown0_SID"

# Result codes.
SESSION_NOT_FOUND = "61001"
VALUE_REQUEST_INCOMPLETE = "61005"
ADAPTER_NOT_ALLOWED = "61009"
HOST_REFUSED = "61904"
HEARTBEAT = "heartbeat"

# The three texts that send a request to the main thread.
MAIN_THREAD_MARKERS = ("KorvidaneMainThread", "MainThread", "KeepAlive")


class Session:
    """A session this client opened. mark is the ledger's count of answered
    openings when its opening was sent."""

    def __init__(self, session_id, adapter, mark, browser_mode=False):
        self.id = session_id
        self.adapter = adapter
        self.mark = mark
        self.browser_mode = browser_mode
        self.wrong_pins = 0

    def verify_pin_answer(self, pin):
        """The card's answer to pin, its tries counted as the adapter does."""
        if self.wrong_pins >= MOST_WRONG_PINS:
            return "Card locked"
        if pin == CARD_PIN:
            self.wrong_pins = 0
            return "PIN verified"
        self.wrong_pins += 1
        if self.wrong_pins >= MOST_WRONG_PINS:
            return "Card locked"
        left = MOST_WRONG_PINS - self.wrong_pins
        return "PIN wrong, %d %s left" % (left, "try" if left == 1 else "tries")


def library_version(adapter):
    return SIGN_PAD_VERSION if adapter == "SignPad" else CARD_READER_VERSION


def opening_request(rng, adapter, function="KorvidaneEcho", browser_mode=False):
    """A request without a session that opens one with adapter, named by
    path id or by folder and name."""
    members = {"FunctionName": function, "minServerVersion": SERVER_VERSION}
    if adapter == "SignPad":
        members["LibDir"], members["ComName"] = SIGN_PAD_PAIR
    elif rng.random() < 0.5:
        members["PathID"] = rng.choice(CARD_READER_PATH_IDS)
    else:
        members["LibDir"], members["ComName"] = rng.choice(CARD_READER_PAIRS)
    if rng.random() < 0.5:
        members["minLibVersion"] = "1.0.0.0"
    if browser_mode:
        members["KorvidaneMode"] = "1"
    return members


def sign_answer(text):
    """SignPad's signature record: the byte length and the 64-bit FNV-1a
    digest of the text."""
    digest = 14695981039346656037
    data = text.encode("utf-8")
    for byte in data:
        digest = ((digest ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "Signer=SignPad;Length=%d;Digest=%016x" % (len(data), digest)


WORDS = ("teller", "note", "card", "Grüße", "счёт", "ATM", "42", "pin pad", "loop", "ok")


def some_text(rng, words=4):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, words)))

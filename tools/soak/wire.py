"""The service's wire format and an HTTPS client for its six listeners.

A request is a POST whose form field "Parameter" holds the Base64 of a flat
JSON object; a reply is a flat JSON object whose values are Base64 texts,
members sorted by name without regard to letter case, written as
{"A": "x", "B": "y"}. The client checks replies byte for byte against that
form, so it builds the expected text the same way.
"""

import base64
import http.client
import json
import ssl
import urllib.parse

PORTS = (54417, 54517, 54617)
ADDRESSES = ("127.0.0.1", "::1")
# In the order the service starts them.
LISTENERS = tuple((address, port) for port in PORTS for address in ADDRESSES)

# Host headers the service admits; the port is the listener's.
HOST_NAMES = ("localhost", "127.0.0.1")

# A reply waits at most for the dispatcher (an adapter call on another
# thread) and for one main-thread window; a minute is far beyond both.
REPLY_TIME_LIMIT_SECONDS = 60


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def request_text(members):
    """The JSON text of a request: no blanks, so that a main-thread marker
    reads exactly "KorvidaneMainThread":true."""
    return json.dumps(members, separators=(",", ":"), ensure_ascii=False)


def form_body(members):
    if members is None:
        return "Parameter="
    return "Parameter=" + urllib.parse.quote(b64(request_text(members)), safe="")


def reply_text(members):
    """The exact body the service sends for a reply with these members."""
    units = sorted(members.items(), key=lambda unit: unit[0].lower())
    return "{" + ", ".join('"%s": "%s"' % (key, b64(value)) for key, value in units) + "}"


def decoded_reply(body):
    """The members of a reply body with their values decoded, or None for a
    body that is not such a reply."""
    try:
        members = json.loads(body)
        if not isinstance(members, dict):
            return None
        return {key: base64.b64decode(value, validate=True).decode("utf-8") for key, value in members.items()}
    except (ValueError, TypeError, AttributeError):
        return None


def tls_context(certificate, tls12_only=False):
    context = ssl.create_default_context(cafile=certificate)
    if tls12_only:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


class Reply:
    def __init__(self, status, headers, body, tls_version):
        self.status = status
        # Header names in lower case.
        self.headers = headers
        self.body = body
        self.tls_version = tls_version


class Connection:
    """One HTTPS connection to one listener, kept open between requests or
    made anew for each (keep_alive). Exchanges raise OSError or
    http.client.HTTPException when no whole reply arrives."""

    def __init__(self, listener, context, keep_alive):
        self.listener = listener
        self.context = context
        self.keep_alive = keep_alive
        self._http = None
        self.tls_version = None

    def close(self):
        if self._http is not None:
            self._http.close()
            self._http = None

    def exchange(self, method, body, headers):
        if self._http is None:
            address, port = self.listener
            self._http = http.client.HTTPSConnection(
                address, port, timeout=REPLY_TIME_LIMIT_SECONDS, context=self.context)
            try:
                self._http.connect()
            except BaseException:
                self.close()
                raise
            self.tls_version = self._http.sock.version()
        headers = dict(headers)
        headers["Connection"] = "keep-alive" if self.keep_alive else "close"
        try:
            self._http.request(method, "/", body=body, headers=headers)
            response = self._http.getresponse()
            content = response.read()
            reply = Reply(response.status, {k.lower(): v for k, v in response.getheaders()},
                          content.decode("utf-8", "replace"), self.tls_version)
        except BaseException:
            self.close()
            raise
        if not self.keep_alive or response.will_close:
            self.close()
        return reply

    def post(self, members, origin, host_name="localhost"):
        headers = {
            "Host": "%s:%d" % (host_name, self.listener[1]),
            "Content-Type": "application/x-www-form-urlencoded",
        }
        if origin is not None:
            headers["Origin"] = origin
        return self.exchange("POST", form_body(members), headers)

"""Faults injected into the answers, for tests of the client's failure handling.

A rule is a JSON object; every field is optional (README.md lists them). Rules come from three
places, asked in this order for each request:

1. the request header X-Simulator-Inject (that request only);
2. rules queued through POST /simulator/inject (each applies once unless it says `times`);
3. rules of the command line option --inject (each applies to every matching request unless it
   says `times`).

The first rule whose `match` and `method` fit the request and whose `skip` count is used up
applies; the control endpoint /simulator/ itself is never subject to rules.
"""

import base64
import ipaddress
import json
import threading
import urllib.parse

# Fixed bodies of `malformed`, each what the client's response reader rejects in one way.
MALFORMED = {
    # a letter inside the length of the first header: rejected while the body arrives
    "header": b"DATA 6x\r\nhello\n\r\n",
    # no CR LF after the data of a chunk: rejected while the body arrives
    "trailer": b"DATA 6\r\nhello\nXXRESULT 6\r\nCode=0\r\n",
    # a well-formed stream with text only: rejected at its end (no result)
    "no_result": b"DATA 6\r\nhello\n\r\n",
    # a result whose code is no decimal number: rejected at its end
    "bad_code": b"RESULT 8\r\nCode=12x\r\n",
    # a stream that stops inside a chunk header: rejected at its end
    "truncated": b"DATA 6\r\nhello\n\r\nRESULT 1",
}

_FIELDS = {
    "match": str,
    "method": str,
    "times": int,
    "skip": int,
    "delay": (int, float),
    "status": int,
    "error_code": (int, str),
    "error_description": str,
    "password_id": str,
    "password_description": str,
    "password_confirmation": bool,
    "headers": list,
    "body": str,
    "body_hex": str,
    "malformed": str,
    "pieces": int,
    "piece_delay": (int, float),
    "drop_after": int,
    "no_answer": bool,
    "redirect": str,
    "redirect_status": int,
}


class Rule:
    def __init__(self, spec, default_times):
        if not isinstance(spec, dict):
            raise ValueError("an injection rule is a JSON object")
        for name, value in spec.items():
            kinds = _FIELDS.get(name)
            if kinds is None:
                raise ValueError("unknown injection field %r" % name)
            if name == "times" and value is None:
                continue
            if not isinstance(value, kinds) or (isinstance(value, bool) and kinds is not bool):
                raise ValueError("injection field %r has the wrong type" % name)
        self.spec = spec
        self.match = spec.get("match", "")
        self.method = spec.get("method", "").upper()
        self.times = spec.get("times", default_times)
        self.skip = spec.get("skip", 0)
        self.delay = _non_negative(spec, "delay", 0)
        self.status = spec.get("status")
        self.headers = self._headers(spec.get("headers"))
        self.body = self._body(spec)
        self.pieces = spec.get("pieces")
        self.piece_delay = _non_negative(spec, "piece_delay", 0.001)
        self.drop_after = spec.get("drop_after")
        self.no_answer = spec.get("no_answer", False)
        self.redirect = self._redirect(spec.get("redirect"))
        self.redirect_status = spec.get("redirect_status", 307)
        if self.times is not None and self.times < 1 or self.skip < 0:
            raise ValueError("times must be 1 or more, skip 0 or more")
        if self.status is not None and not 100 <= self.status <= 999:
            raise ValueError("status must have three digits")
        if self.pieces is not None and self.pieces < 1 or (self.drop_after or 0) < 0:
            raise ValueError("pieces must be 1 or more, drop_after 0 or more")
        if self.redirect_status not in (301, 302, 303, 307, 308):
            raise ValueError("redirect_status must be a redirect")
        self.error_code = self._code(spec.get("error_code", 4))
        self.error_description = spec.get("error_description", "Injected error")
        self.password_id = spec.get("password_id", "Injected")
        self.password_description = spec.get("password_description", "Enter the injected password.")
        self.password_confirmation = spec.get("password_confirmation", False)

    @staticmethod
    def _headers(headers):
        if headers is None:
            return None
        if not all(
            isinstance(h, list) and len(h) == 2 and all(isinstance(x, str) for x in h) for h in headers
        ):
            raise ValueError("headers is a list of [name, value] pairs")
        if any(c in "".join(h) for h in headers for c in "\r\n"):
            raise ValueError("header names and values hold no line end")
        return [tuple(h) for h in headers]

    @staticmethod
    def _body(spec):
        if "malformed" in spec:
            if spec["malformed"] not in MALFORMED:
                raise ValueError("malformed is one of " + ", ".join(MALFORMED))
            return MALFORMED[spec["malformed"]]
        if "body_hex" in spec:
            return bytes.fromhex(spec["body_hex"])
        if "body" in spec:
            return spec["body"].encode("utf-8")
        return None

    @staticmethod
    def _redirect(url):
        """A base URL (scheme, loopback address, port) to which the request's path is appended."""
        if url is None:
            return None
        parts = urllib.parse.urlsplit(url)
        try:
            loopback = parts.scheme in ("http", "https") and ipaddress.IPv4Address(parts.hostname).is_loopback
        except ValueError:
            loopback = False
        if not loopback or parts.path not in ("", "/") or parts.query:
            raise ValueError("redirect is http(s)://127.x.x.x:port with nothing after the port")
        return url.rstrip("/")

    @staticmethod
    def _code(code):
        try:
            return code if isinstance(code, int) else int(code, 0)
        except ValueError:
            raise ValueError("error_code is a number")

    def fits(self, method, path):
        return path.startswith(self.match) and (not self.method or self.method == method)

    def array_headers(self):
        """The headers of a 298 or 299 answer: `headers` when given, else those the client reads."""
        if self.headers is not None:
            return self.headers
        if self.status == 298:
            headers = [
                ("SecPasswd", _base64(self.password_id)),
                ("SecPasswdDescription", _base64(self.password_description)),
            ]
            if self.password_confirmation:
                headers.append(("SecPasswdRequestConfirmation", "true"))
            return headers
        if self.status == 299:
            return [
                ("ErrorCode", str(self.error_code)),
                ("ErrorDescription", _base64(self.error_description)),
            ]
        return []


def _base64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def _non_negative(spec, name, default):
    value = spec.get(name, default)
    if value < 0:
        raise ValueError("%s must not be negative" % name)
    return value


def parse_rules(text, default_times):
    """Rules from JSON text: one object or a list of them."""
    specs = json.loads(text)
    return [Rule(spec, default_times) for spec in (specs if isinstance(specs, list) else [specs])]


class Injections:
    def __init__(self, run_rules=()):
        self._lock = threading.Lock()
        self._run = list(run_rules)
        self._queued = []

    def queue(self, rules):
        with self._lock:
            self._queued.extend(rules)

    def clear(self):
        with self._lock:
            cleared = len(self._queued)
            self._queued.clear()
            return cleared

    def select(self, method, path, header):
        """The rule for this request, or None. A bad header raises ValueError."""
        if header is not None:
            return parse_rules(header, 1)[0]
        with self._lock:
            for rules in (self._queued, self._run):
                for rule in rules:
                    if not rule.fits(method, path):
                        continue
                    if rule.skip > 0:
                        rule.skip -= 1
                        continue
                    if rule.times is not None:
                        rule.times -= 1
                        if rule.times == 0:
                            rules.remove(rule)
                    return rule
        return None

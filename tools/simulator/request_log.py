"""The request log: one JSON object per line in requests.jsonl of the state directory, written
before the answer to the request goes out, so a client that has its answer finds its line.

Secrets never reach it: the Authorization header and every parameter whose name begins with
SecPasswd (in the query, the decoded parameters and EXTRA_IN) are logged as "***", so only their
presence shows.
"""

import datetime
import json
import threading
from urllib.parse import unquote

MASK = "***"
_SECRET_HEADERS = {"authorization", "proxy-authorization", "cookie"}


def is_secret_parameter(name):
    return name.lower().startswith("secpasswd")


def mask_parameters(parameters):
    return {name: MASK if is_secret_parameter(name) else value for name, value in parameters.items()}


def mask_query(query):
    """The raw query with the value of every SecPasswd parameter replaced. The names are matched
    as sent, so a name whose prefix is percent-encoded is decoded first."""
    parts = []
    for part in query.split("&"):
        name, equals, _ = part.partition("=")
        parts.append(name + equals + MASK if equals and is_secret_parameter(unquote(name)) else part)
    return "&".join(parts)


def mask_headers(headers):
    masked = {}
    for name, value in headers.items():
        value = MASK if name.lower() in _SECRET_HEADERS else value
        masked[name] = masked[name] + ", " + value if name in masked else value
    return masked


class RequestLog:
    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._sequence = 0

    def write(self, entry):
        """Numbers the entry and appends it as one line. The file is opened for each line, so a
        test may truncate it between requests."""
        with self._lock:
            self._sequence += 1
            entry["seq"] = self._sequence
            entry["time"] = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
            line = json.dumps(entry, ensure_ascii=False, sort_keys=True) + "\n"
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(line)

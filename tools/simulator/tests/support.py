"""Shared helpers of the simulator's tests: the module paths, the client's request stream, and
exchanges through http.client and raw sockets."""

import base64
import http.client
import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR_DIR = os.path.dirname(HERE)
SOURCE_DIR = os.path.dirname(os.path.dirname(SIMULATOR_DIR))
for path in (SIMULATOR_DIR, os.path.join(SOURCE_DIR, "tests", "e2e")):
    if path not in sys.path:
        sys.path.insert(0, path)

import chunk_stream  # noqa: E402
import error_codes  # noqa: E402
from simulator_fixture import Simulator, make_certificate, start_simulator  # noqa: E402

# What the simulator's tests take from here, the fixture's names included.
__all__ = [
    "SOURCE_DIR",
    "Simulator",
    "authorization",
    "chunk_stream",
    "code_text",
    "command",
    "connect",
    "error_codes",
    "exchange",
    "make_certificate",
    "raw_exchange",
    "request_stream",
    "start_simulator",
]


def request_stream(command, syntax="Keld", **extra_in):
    """The body the client POSTs for `command` with the EXTRA_IN parameters `extra_in`."""
    body = chunk_stream.write_parameter_chunk(
        "COMMAND_LINE", {"CMD": command, "SYNTAX": syntax, "SYNTAXVER": "1"}
    )
    if extra_in:
        body += chunk_stream.write_parameter_chunk("EXTRA_IN", extra_in)
    return body


def authorization(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")


class Answer:
    """An HTTP answer: status, headers, body; for a chunk stream also its chunks in order and the
    parameters of its RESULT, CONFIRM, PASSWORD_REQUEST and EXTRA_OUT chunks as text."""

    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def chunks(self):
        return chunk_stream.read_chunks(self.body)

    def names(self):
        return [name for name, _ in self.chunks]

    def data(self):
        return b"".join(data for name, data in self.chunks if name == "DATA").decode("utf-8")

    def parameters(self, chunk):
        kept = chunk_stream.last_chunks(self.chunks)
        if chunk not in kept:
            return None
        parsed = chunk_stream.parse_parameters(kept[chunk])
        return {k.decode("utf-8"): v.decode("utf-8") for k, v in parsed.items()}

    def result(self):
        return self.parameters("RESULT")


def connect(simulator, context=None):
    if simulator.https:
        return http.client.HTTPSConnection(simulator.host, simulator.port, timeout=30, context=context)
    return http.client.HTTPConnection(simulator.host, simulator.port, timeout=30)


def exchange(
    simulator, method, path, body=None, headers=None, user=None, password=None, connection=None, context=None
):
    """One request; the connection is closed afterwards unless it was given."""
    own = connection is None
    connection = connection or connect(simulator, context)
    all_headers = {
        "Authorization": authorization(
            user or simulator.user, simulator.password if password is None else password
        )
    }
    all_headers.update(headers or {})
    try:
        connection.request(method, path, body, all_headers)
        response = connection.getresponse()
        return Answer(response.status, response.headers, response.read())
    finally:
        if own:
            connection.close()


def command(simulator, text, connection=None, **extra_in):
    """POSTs a command as the client does, with ProtocolVersion 2 unless given."""
    extra_in.setdefault("ProtocolVersion", "2")
    return exchange(simulator, "POST", "/tovi/cli", request_stream(text, **extra_in), connection=connection)


def raw_exchange(simulator, request):
    """Sends raw request bytes over plain TCP and returns everything received until the server
    closes the connection (send "Connection: close")."""
    with socket.create_connection((simulator.host, simulator.port), timeout=30) as sock:
        sock.sendall(request)
        received = b""
        while data := sock.recv(65536):
            received += data
        return received


def code_text(code):
    return error_codes.message(code)

#!/usr/bin/env python3
"""A hostile management server on loopback: every connection gets the answer of one named case,
built to exhaust a client (endless or enormous answers, trickles, lies about lengths, broken
headers, redirect loops). Huge answers are streamed from generators, never built in memory.

    hostile_server.py CASE LOG

Listens on 127.0.0.1 (a free port), prints the port on a line of its own, then serves until it is
killed. Each request line received is appended to LOG, one per line.
"""

import base64
import os
import socket
import socketserver
import sys
import threading

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "simulator")
)
import chunk_stream  # noqa: E402

GB = 1024 * 1024 * 1024
MB = 1024 * 1024
BLOCK = 64 * 1024


def b64(data):
    return base64.b64encode(data).decode("ascii")


def head(status, headers=(), reason="OK", length=None):
    """A status line and header block; without `length` the body runs to the end of the connection."""
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    lines += ["%s: %s" % pair for pair in headers]
    if length is not None:
        lines.append("Content-Length: %d" % length)
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def repeat(piece, total=None):
    """`piece` again and again, `total` bytes in all, or for ever."""
    block = piece * max(1, BLOCK // len(piece))
    if total is None:
        while True:
            yield block
    sent = 0
    while sent < total:
        yield block[: total - sent]
        sent += len(block)


def chunk_header(name, length):
    return b"%s %d\r\n" % (name, length)


# Each case: a function of the request (method, path, headers, body) giving the pieces to send.


def huge_result(request):
    yield head(200)
    size = 2 * GB - 2
    yield chunk_header(b"RESULT", size)
    prefix = b"Code=0\r\nDescription="
    yield prefix
    yield from repeat(b"a", size - len(prefix))
    yield b"\r\n"


def endless_data_lines(request):
    yield head(200)
    yield from repeat(chunk_stream.write_chunk("DATA", "hostile line\n"))


def endless_data_without_line_end(request):
    yield head(200)
    yield chunk_header(b"DATA", 2 * GB - 2)
    yield from repeat(b"x")


def huge_parameter_chunk(request):
    yield head(200)
    size = 100 * MB
    yield chunk_header(b"EXTRA_OUT", size)
    yield b"Name="
    yield from repeat(b"v", size - 5)
    yield b"\r\n"
    yield chunk_stream.write_parameter_chunk("RESULT", {"Code": "0", "Description": "done"})


def password_request(confirmation):
    def answer(request):
        parameters = {"SecurePasswordRequestId": "7", "SecurePasswordRequestDescription": "Again"}
        if confirmation:
            parameters["SecurePasswordRequestConfirmation"] = "true"
        body = chunk_stream.write_parameter_chunk("PASSWORD_REQUEST", parameters)
        yield head(200, length=len(body)) + body

    return answer


def confirmation_request(request):
    body = chunk_stream.write_parameter_chunk(
        "CONFIRM", {"Description": "Really?", "ValidInput": "y,n", "Context": "c"}
    )
    yield head(200, length=len(body)) + body


def trickle(request):
    body = chunk_stream.write_chunk("DATA", "slow\n") + chunk_stream.write_parameter_chunk(
        "RESULT", {"Code": "0", "Description": "done"}
    )
    yield head(200, length=len(body))
    for byte in body:
        yield bytes([byte])
        yield 1.0  # a pause, in seconds


def endless_headers(request):
    yield b"HTTP/1.1 200 OK\r\n"
    yield from repeat(b"X-Hostile: a\r\n")


def huge_header_line(request):
    yield b"HTTP/1.1 200 OK\r\nX-Hostile: "
    yield from repeat(b"b", 64 * MB)
    yield b"\r\n\r\n"


def raw(data):
    def answer(request):
        yield data

    return answer


def array_error(status, headers):
    def answer(request):
        yield head(status, headers, reason="Hostile", length=0)

    return answer


def download(declared, sent):
    def answer(request):
        yield head(200, [("Content-Type", "application/octet-stream")], length=declared)
        yield from repeat(b"d", sent)

    return answer


def redirect_loop(request):
    yield head(302, [("Location", request[1])], reason="Found", length=0)


def huge_upload_reply(request):
    yield head(200)
    yield from repeat(b"r\n", 2 * GB)


CASES = {
    "huge_result": huge_result,
    "endless_data_lines": endless_data_lines,
    "endless_data_without_line_end": endless_data_without_line_end,
    "huge_parameter_chunk": huge_parameter_chunk,
    "password_request": password_request(False),
    "password_request_confirmed": password_request(True),
    "confirmation_request": confirmation_request,
    "trickle": trickle,
    "endless_headers": endless_headers,
    "huge_header_line": huge_header_line,
    "garbage_status_line": raw(b"HTTX/9.9 two hundred\r\n\r\nRESULT 5\r\nCode=\r\n"),
    "header_without_colon": raw(b"HTTP/1.1 200 OK\r\nno colon here\r\n\x00\x01\x02\r\n\r\n"),
    "negative_content_length": raw(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nRESULT"),
    "conflicting_content_lengths": raw(
        b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 99999999999999999999\r\n\r\nRESULT 0\r\n"
    ),
    "bad_chunked_encoding": raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzzzz\r\nRESULT\r\n"),
    "status_out_of_range": raw(b"HTTP/1.1 99999999999 Huge\r\nContent-Length: 0\r\n\r\n"),
    "array_password_huge_id": array_error(
        298, [("SecPasswd", b64(b"7" * (4 * MB))), ("SecPasswdDescription", b64(b"Password"))]
    ),
    "array_password_not_base64": array_error(
        298, [("SecPasswd", "%%%not-base64%%%"), ("SecPasswdDescription", b64(b"Password"))]
    ),
    "array_password_control_bytes": array_error(
        298, [("SecPasswd", b64(b"\x00\x1b[2J\x07")), ("SecPasswdDescription", b64(b"\x1b]0;owned\x07\r\n"))]
    ),
    "array_error_code_overflow": array_error(299, [("ErrorCode", "99999999999999999999999")]),
    "array_error_code_negative": array_error(299, [("ErrorCode", "-2147483649")]),
    "array_error_code_text": array_error(299, [("ErrorCode", "12abc"), ("ErrorDescription", b64(b"x"))]),
    "array_error_description_not_base64": array_error(299, [("ErrorCode", "12"), ("ErrorDescription", "@@@@")]),
    "array_error_without_headers": array_error(299, []),
    "download_shorter_than_declared": download(1 * MB, 300 * 1024),
    "download_longer_than_declared": download(300 * 1024, 1 * MB),
    "redirect_loop": redirect_loop,
    "huge_upload_reply": huge_upload_reply,
}


class Handler(socketserver.StreamRequestHandler):
    case = None
    log = None
    log_lock = threading.Lock()

    def handle(self):
        request_line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        if not request_line:
            return
        headers = {}
        for line in iter(lambda: self.rfile.readline(65536), b""):
            if line in (b"\r\n", b"\n"):
                break
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        with self.log_lock, open(self.log, "a") as log:
            log.write(request_line + "\n")
        if headers.get("expect", "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        length = int(headers.get("content-length", "0") or 0)
        while length > 0:
            got = self.rfile.read(min(length, BLOCK))
            if not got:
                break
            length -= len(got)
        method, _, rest = request_line.partition(" ")
        path = rest.rpartition(" ")[0]
        try:
            for piece in self.case((method, path, headers)):
                if isinstance(piece, float):
                    threading.Event().wait(piece)
                else:
                    self.wfile.write(piece)
        except OSError:
            pass  # the client went away: that is how every endless case ends


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    case, log = sys.argv[1], sys.argv[2]
    Handler.case = staticmethod(CASES[case])
    Handler.log = log
    server = Server(("127.0.0.1", 0), Handler)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 256 * 1024)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

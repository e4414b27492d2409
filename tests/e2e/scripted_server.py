"""A loopback HTTP(S) server for answers the simulator does not give: each connection is handed to
a function of the test (socket, first request bytes). It runs on a thread of the test process and
is stopped, with its socket closed, when the test ends.

    server = start_scripted_server(self, answer)          # answer(connection, request_bytes)
    run_client(env, "-d", "127.0.0.1", "-port", str(server.port), "-http", ...)
"""

import socket
import threading


def read_request(connection):
    """The bytes of one request: its header and as much of a body as Content-Length announces."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = connection.recv(65536)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body


class ScriptedServer:
    def __init__(self, answer, host="127.0.0.1", tls_context=None):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(16)
        self._listener.settimeout(0.2)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self.requests = []
        self._answer = answer
        self._tls = tls_context
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._handle, args=(connection,), daemon=True).start()

    def _handle(self, connection):
        try:
            connection.settimeout(30)
            if self._tls is not None:
                connection = self._tls.wrap_socket(connection, server_side=True)
            request = read_request(connection)
            self.requests.append(request)
            self._answer(connection, request)
        except OSError:
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self._listener.close()


def start_scripted_server(test_case, answer, **options):
    server = ScriptedServer(answer, **options)
    test_case.addCleanup(server.stop)
    return server


def chunk(name, data):
    return b"%s %d\r\n%s\r\n" % (name, len(data), data)


def http_answer(body, status=b"200 OK", headers=()):
    head = b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\nConnection: close\r\n" % len(body)
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    return head + b"\r\n" + body


RESULT_OK = chunk(b"RESULT", b"Code=0\r\nDescription=Done.")

"""The HTTP side of the simulator: Basic authentication, the management endpoints, the request log,
fault injection, and the control endpoint /simulator/inject.

Connections are kept alive (HTTP/1.1, every answer has a Content-Length) unless an answer leaves
part of the request body unread; the connection is then closed after the answer, and what the
client still sends is read and dropped first, so that the answer is not lost to a reset.
"""

import base64
import hmac
import itertools
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import chunk_stream
import error_codes
import injection
import request_log
import transfers

CLI_PATH = "/tovi/cli"
UPLOAD_PREFIX = "/tovi/upload/"
DOWNLOAD_PREFIX = "/tovi/download/"
UPLOAD_HELP = "internal_upload_help"
DOWNLOAD_HELP = "internal_download_help"
FILES = "files"
CONTROL_PREFIX = "/simulator/"
INJECT_HEADER = "X-Simulator-Inject"

MAX_SMALL_BODY = 16 * 1024 * 1024
BLOCK = 1024 * 1024
HANDSHAKE_TIMEOUT = 30
LINGER_SECONDS = 5
CHUNK_CONTENT_TYPE = "application/octet-stream"
TEXT_CONTENT_TYPE = "text/plain; charset=utf-8"


def encode_reply(reply):
    """The chunk stream of a command's reply: DATA chunks, EXTRA_OUT, then RESULT, CONFIRM or
    PASSWORD_REQUEST."""
    stream = [chunk_stream.write_chunk("DATA", text) for text in reply.data if text]
    if reply.extra_out:
        stream.append(chunk_stream.write_parameter_chunk("EXTRA_OUT", reply.extra_out))
    if reply.confirm:
        description, valid_input, context = reply.confirm
        stream.append(
            chunk_stream.write_parameter_chunk(
                "CONFIRM", {"Description": description, "ValidInput": valid_input, "Context": context}
            )
        )
    elif reply.password:
        request_id, description, confirmation = reply.password
        parameters = {"SecurePasswordRequestId": request_id, "SecurePasswordRequestDescription": description}
        if confirmation:
            parameters["SecurePasswordRequestConfirmation"] = "true"
        stream.append(chunk_stream.write_parameter_chunk("PASSWORD_REQUEST", parameters))
    else:
        stream.append(
            chunk_stream.write_parameter_chunk(
                "RESULT", {"Code": str(reply.code), "Description": reply.description}
            )
        )
    return b"".join(stream)


def _reply_summary(reply):
    if reply.confirm:
        return {"kind": "confirm", "context": reply.confirm[2]}
    if reply.password:
        return {"kind": "password_request", "id": reply.password[0]}
    return {"kind": "result", "code": reply.code}


def _base64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def _query_parameters(query):
    """Query parameters as the client sends them (percent-encoded, "+" is a plus); of a name given
    twice the later value wins."""
    parameters = {}
    for part in query.split("&"):
        if part:
            name, _, value = part.partition("=")
            parameters[urllib.parse.unquote(name, errors="replace")] = urllib.parse.unquote(
                value, errors="replace"
            )
    return parameters


class SimulatorServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, directory, users, storage, injections, tls_context=None, verbose=False):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, SimulatorHandler)
        self.directory = directory
        self.files = os.path.join(directory, FILES)
        self.users = users
        self.storage = storage
        self.injections = injections
        self.tls_context = tls_context
        self.verbose = verbose
        self.request_log = request_log.RequestLog(os.path.join(directory, "requests.jsonl"))
        host, port = self.server_address[:2]
        if ":" in host:
            host = "[%s]" % host
        self.base_url = "%s://%s:%d" % ("https" if tls_context else "http", host, port)
        self._connection_ids = itertools.count(1)
        # Accepted TCP connections and completed TLS handshakes, control requests included: a test
        # that reads them before and after a run sees what the run cost the server.
        self._counter_lock = threading.Lock()
        self.accepted_connections = 0
        self.completed_handshakes = 0
        # (handshakes, context): the context that serves the connections after that many handshakes.
        self.later_context = None

    def next_connection_id(self):
        return next(self._connection_ids)

    def count(self, handshake=False):
        with self._counter_lock:
            if handshake:
                self.completed_handshakes += 1
            else:
                self.accepted_connections += 1

    def _context_now(self):
        if self.later_context and self.counters()["handshakes"] >= self.later_context[0]:
            return self.later_context[1]
        return self.tls_context

    def counters(self):
        with self._counter_lock:
            return {"connections": self.accepted_connections, "handshakes": self.completed_handshakes}

    def note(self, text):
        print(text, file=sys.stderr, flush=True)

    def finish_request(self, request, client_address):
        self.count()
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            secured = self._context_now().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.note("TLS handshake with %s:%d failed: %s" % (client_address[0], client_address[1], error))
            return
        self.count(handshake=True)
        try:
            self.RequestHandlerClass(secured, client_address, self)
        finally:
            secured.close()

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        self.note(
            "connection %s:%d ended: %s: %s"
            % (client_address[0], client_address[1], type(error).__name__, error)
        )


class SimulatorHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TOVI-Simulator/1.0"
    sys_version = ""
    # Idle keep-alive connections end after this many seconds.
    timeout = 120
    responses = dict(BaseHTTPRequestHandler.responses)
    responses.update(
        {298: ("Secure Password Required", ""), 299: ("Array Error", ""), 599: ("File Exists", "")}
    )

    def version_string(self):
        return self.server_version

    # -- connection and request set-up

    def setup(self):
        super().setup()
        self.connection_id = self.server.next_connection_id()
        self.requests_served = 0
        self._linger = False
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def parse_request(self):
        self._expect_continue = False
        self._body_read = False
        self._password = None
        return super().parse_request()

    def handle_expect_100(self):
        # "100 Continue" goes out only when the body is wanted; an early answer spares the upload.
        self._expect_continue = True
        return True

    def finish(self):
        super().finish()
        if self._linger:
            self._drain_after_answer()

    def log_message(self, format, *args):
        if self.server.verbose:
            self.server.note("%s %s %s" % (self.address_string(), self.command, self._masked_path()))

    def log_request(self, code="-", size="-"):
        if self.server.verbose:
            self.server.note(
                "%s %s %s -> %s" % (self.address_string(), self.command, self._masked_path(), code)
            )

    def _masked_path(self):
        path, _, query = getattr(self, "path", "").partition("?")
        return path + ("?" + request_log.mask_query(query) if query else "")

    def do_GET(self):
        self._guarded()

    do_POST = do_PUT = do_DELETE = do_GET

    def _guarded(self):
        try:
            self._handle()
        except (ConnectionError, socket.timeout, ssl.SSLError) as error:
            self.close_connection = True
            self.server.note("%s %s: %s" % (self.command, self._masked_path(), error))

    # -- dispatch

    def _handle(self):
        self.requests_served += 1
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith(CONTROL_PREFIX):
            return self._control(path)
        parameters = _query_parameters(url.query)
        entry = {
            "connection": self.connection_id,
            "connection_request": self.requests_served,
            "tls": self.server.tls_context is not None,
            "method": self.command,
            "path": path,
            "query": request_log.mask_query(url.query),
            "params": request_log.mask_parameters(parameters),
            "headers": request_log.mask_headers(self.headers),
            "authorization": "Authorization" in self.headers,
        }
        if not self._authenticate(entry):
            return self._answer(entry, 403, "Access denied.\n")
        try:
            rule = self.server.injections.select(self.command, path, self.headers.get(INJECT_HEADER))
        except ValueError as error:
            return self._answer(entry, 400, "Bad %s: %s\n" % (INJECT_HEADER, error))
        command = None
        if path == CLI_PATH and self.command == "POST":
            command = self._read_command(entry)
            if command is None:
                return
        if rule is not None:
            entry["injected"] = rule.spec
            if rule.delay:
                time.sleep(rule.delay)
            if rule.no_answer:
                return self._no_answer(entry)
            if rule.redirect:
                location = rule.redirect + self.path
                return self._answer(entry, rule.redirect_status, b"", [("Location", location)], rule=rule)
            if rule.status is not None:
                return self._injected_status(entry, rule)
        if command is not None:
            return self._run_command(entry, command, rule)
        self._route(entry, path, parameters, rule)

    def _route(self, entry, path, parameters, rule):
        if path == CLI_PATH:
            return self._answer(entry, 405, "Use POST.\n")
        for prefix, kind, help_name in (
            (UPLOAD_PREFIX, "upload", UPLOAD_HELP),
            (DOWNLOAD_PREFIX, "download", DOWNLOAD_HELP),
        ):
            if not path.startswith(prefix):
                continue
            target = urllib.parse.unquote(path[len(prefix) :], errors="replace")
            first, _, rest = target.partition("/")
            if first == help_name and self.command == "GET":
                return self._help(entry, kind, rest, rule)
            if kind == "download" and first == FILES and self.command == "GET":
                return self._serve_file(entry, rest, rule)
            if kind == "upload" and self.command == "PUT":
                return self._upload(entry, target, parameters, rule)
            if kind == "download" and self.command == "GET":
                return self._download(entry, target, parameters, rule)
            return self._answer(entry, 405, "Method not allowed here.\n")
        self._answer(entry, 404, "Not found.\n")

    # -- authentication

    def _authenticate(self, entry):
        header = self.headers.get("Authorization", "")
        scheme, _, credentials = header.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            user, _, password = (
                base64.b64decode(credentials.strip(), validate=True).decode("utf-8").partition(":")
            )
        except ValueError:
            return False
        entry["user"] = user
        expected = self.server.users.get(user)
        entry["authenticated"] = expected is not None and hmac.compare_digest(
            expected.encode("utf-8"), password.encode("utf-8")
        )
        if entry["authenticated"]:
            self._password = password
        return entry["authenticated"]

    # -- request bodies

    def _content_length(self):
        """The announced body length; None when the body is not announced by length."""
        if "Transfer-Encoding" in self.headers:
            return None
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return None
        return length if length >= 0 else None

    def _continue(self):
        if self._expect_continue:
            self._expect_continue = False
            self.send_response_only(100)
            self.end_headers()

    def _read_small_body(self):
        length = self._content_length()
        if length is None or length > MAX_SMALL_BODY:
            return None
        self._continue()
        body = self.rfile.read(length)
        if len(body) != length:
            raise ConnectionResetError("request body cut after %d of %d bytes" % (len(body), length))
        self._body_read = True
        return body

    def _settle_body(self):
        """Before an answer: reads a small unread body so that the connection can stay open;
        otherwise the connection closes after the answer."""
        if self._body_read:
            return
        length = self._content_length()
        if length == 0:
            self._body_read = True
        elif length is not None and length <= MAX_SMALL_BODY and not self._expect_continue:
            self._read_small_body()
        else:
            self.close_connection = True
            self._linger = True

    def _drain_after_answer(self):
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(LINGER_SECONDS)
            deadline = time.monotonic() + LINGER_SECONDS * 6
            while time.monotonic() < deadline and self.connection.recv(BLOCK):
                pass
        except (OSError, ValueError):
            pass

    # -- answers

    def _answer(
        self, entry, status, body=b"", headers=(), content_type=TEXT_CONTENT_TYPE, rule=None, source=None
    ):
        """Logs the request, then answers it. `body` is bytes or text; `source` (a file path) is sent
        instead when given. A rule's `body` replaces the body, and its pieces, piece delay and
        drop_after shape how it goes out."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        if rule is not None and rule.body is not None:
            body, source = rule.body, None
        if rule is not None and rule.headers is not None and rule.status not in (298, 299):
            headers = list(headers) + rule.headers
        size = os.path.getsize(source) if source else len(body)
        self._settle_body()
        entry["status"] = status
        self.server.request_log.write(entry)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self._send_body(body, source, size, rule)

    def _send_body(self, body, source, size, rule):
        pieces = rule.pieces if rule else None
        drop_after = rule.drop_after if rule and self.command != "PUT" else None
        if source and pieces is None and drop_after is None:
            with open(source, "rb") as f:
                self.connection.sendfile(f)
            return
        sent = 0
        for block in self._blocks(body, source):
            if drop_after is not None and sent + len(block) >= drop_after:
                self._write(block[: drop_after - sent], pieces, rule)
                if drop_after < size:
                    self._drop()
                return
            self._write(block, pieces, rule)
            sent += len(block)

    @staticmethod
    def _blocks(body, source):
        if not source:
            yield body
            return
        with open(source, "rb") as f:
            while block := f.read(BLOCK):
                yield block

    def _write(self, data, pieces, rule):
        if pieces is None:
            self.wfile.write(data)
            return
        for i in range(0, len(data), pieces):
            self.wfile.write(data[i : i + pieces])
            if rule.piece_delay:
                time.sleep(rule.piece_delay)

    def _drop(self):
        self.close_connection = True
        self._linger = False
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _no_answer(self, entry):
        entry["status"] = None
        self.server.request_log.write(entry)
        self.close_connection = True
        self._linger = not self._body_read

    def _injected_status(self, entry, rule):
        if rule.status in (298, 299):
            return self._answer(entry, rule.status, b"", rule.array_headers(), rule=rule)
        reason = self.responses.get(rule.status, ("Injected",))[0]
        self._answer(entry, rule.status, "%d %s\n" % (rule.status, reason), rule=rule)

    def _array_error(self, entry, code, rule):
        headers = [("ErrorCode", str(code)), ("ErrorDescription", _base64(error_codes.message(code)))]
        self._answer(entry, 299, b"", headers, rule=rule)

    # -- endpoints

    def _read_command(self, entry):
        """The command line parameters and EXTRA_IN of a CLI request, or None when the request was
        answered as bad."""
        body = self._read_small_body()
        if body is None:
            self._answer(
                entry, 413 if self._content_length() else 411, "Send the command stream with a length.\n"
            )
            return None
        entry["body_bytes"] = len(body)
        try:
            chunks = chunk_stream.read_chunks(body)
            entry["chunks"] = [name for name, _ in chunks]
            kept = chunk_stream.last_chunks(chunks)
            if "COMMAND_LINE" not in kept:
                raise chunk_stream.ChunkStreamError("no COMMAND_LINE chunk")
            command = _text_map(chunk_stream.parse_parameters(kept["COMMAND_LINE"]))
            extra_in = (
                _text_map(chunk_stream.parse_parameters(kept["EXTRA_IN"])) if "EXTRA_IN" in kept else {}
            )
            missing = [name for name in ("CMD", "SYNTAX", "SYNTAXVER") if not command.get(name)]
            if missing:
                raise chunk_stream.ChunkStreamError("COMMAND_LINE lacks " + ", ".join(missing))
        except chunk_stream.ChunkStreamError as error:
            self._answer(entry, 400, "Bad command stream: %s\n" % error)
            return None
        entry["command"] = command
        entry["extra_in"] = request_log.mask_parameters(extra_in)
        return command, extra_in

    def _run_command(self, entry, request, rule):
        command, extra_in = request
        reply = self.server.storage.execute(command["CMD"], command["SYNTAX"], command["SYNTAXVER"], extra_in)
        entry["reply"] = _reply_summary(reply)
        self._answer(entry, 200, encode_reply(reply), content_type=CHUNK_CONTENT_TYPE, rule=rule)

    def _help(self, entry, kind, target, rule):
        text = transfers.help_text(kind, target)
        if text is None:
            return self._answer(entry, 404, "No %s target %s.\n" % (kind, target), rule=rule)
        self._answer(entry, 200, text, rule=rule)

    def _refuse(self, entry, refusal, rule):
        entry["refused"] = refusal.detail
        if refusal.code is not None:
            return self._array_error(entry, refusal.code, rule)
        reason = self.responses.get(refusal.status, ("",))[0]
        self._answer(entry, refusal.status, "%d %s\n" % (refusal.status, reason), rule=rule)

    def _upload(self, entry, target, parameters, rule):
        length = self._content_length()
        if length is None:
            return self._answer(entry, 411, "Send the file with a Content-Length.\n", rule=rule)
        try:
            plan = transfers.plan_upload(self.server.files, target, parameters, self._password)
        except transfers.PasswordNeeded as need:
            headers = [
                ("SecPasswd", _base64(need.request_id)),
                ("SecPasswdDescription", _base64(need.description)),
            ]
            if need.confirmation:
                headers.append(("SecPasswdRequestConfirmation", "true"))
            entry["refused"] = "password request " + need.request_id
            return self._answer(entry, 298, b"", headers, rule=rule)
        except transfers.TransferRefused as refusal:
            return self._refuse(entry, refusal, rule)
        received = self._receive(plan.path, length, rule.drop_after if rule else None)
        entry["body_bytes"] = received
        if received < length:
            entry["status"] = None
            entry["refused"] = "upload cut after %d of %d bytes" % (received, length)
            self.server.request_log.write(entry)
            self.close_connection = True
            if rule is not None and rule.drop_after is not None:
                self._drop()
            return
        entry["stored"] = os.path.basename(plan.path)
        self._answer(entry, 200, plan.reply(received), rule=rule)

    def _receive(self, path, length, drop_after):
        """Streams the body into `path` (through a temporary file, so a cut upload leaves no file)
        and returns the bytes received; stops early at `drop_after`."""
        self._continue()
        wanted = length if drop_after is None else min(length, drop_after)
        temporary = os.path.join(os.path.dirname(path), ".partial-" + secrets.token_hex(8))
        buffer = memoryview(bytearray(BLOCK))
        received = 0
        try:
            with open(temporary, "wb") as f:
                while received < wanted:
                    count = self.rfile.readinto(buffer[: min(BLOCK, wanted - received)])
                    if not count:
                        break
                    f.write(buffer[:count])
                    received += count
            if received == length:
                os.replace(temporary, path)
                self._body_read = True
        finally:
            if os.path.exists(temporary):
                os.remove(temporary)
        return received

    def _download(self, entry, target, parameters, rule):
        try:
            name = transfers.plan_download(
                self.server.files, target, parameters, self.server.storage.event_log
            )
        except transfers.TransferRefused as refusal:
            return self._refuse(entry, refusal, rule)
        location = "%s%s%s/%s" % (self.server.base_url, DOWNLOAD_PREFIX, FILES, urllib.parse.quote(name))
        entry["redirect"] = location
        self._answer(entry, 302, b"", [("Location", location)], rule=rule)

    def _serve_file(self, entry, name, rule):
        path = os.path.join(self.server.files, name)
        if not transfers.is_plain_name(name) or not os.path.isfile(path):
            return self._answer(entry, 404, "No file %s.\n" % name, rule=rule)
        entry["sent"] = name
        self._answer(entry, 200, source=path, content_type=CHUNK_CONTENT_TYPE, rule=rule)

    # -- control

    def _control(self, path):
        entry = {}
        if not self._authenticate(entry):
            return self._control_answer(403, {"error": "access denied"})
        if path == CONTROL_PREFIX + "connections":
            if self.command != "GET":
                return self._control_answer(405, {"error": "use GET"})
            return self._control_answer(200, self.server.counters())
        if path != CONTROL_PREFIX + "inject":
            return self._control_answer(404, {"error": "no such control"})
        if self.command == "DELETE":
            return self._control_answer(200, {"cleared": self.server.injections.clear()})
        if self.command != "POST":
            return self._control_answer(405, {"error": "use POST or DELETE"})
        body = self._read_small_body()
        try:
            rules = injection.parse_rules((body or b"").decode("utf-8"), 1)
        except ValueError as error:
            return self._control_answer(400, {"error": str(error)})
        self.server.injections.queue(rules)
        self._control_answer(200, {"queued": len(rules)})

    def _control_answer(self, status, value):
        self._settle_body()
        body = (json.dumps(value) + "\n").encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


def _text_map(parameters):
    return {
        name.decode("utf-8", "replace"): value.decode("utf-8", "replace")
        for name, value in parameters.items()
    }

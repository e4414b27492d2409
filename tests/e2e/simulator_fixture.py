"""Starts the bundled management-service simulator (tools/simulator) for a test and stops it by its
process id: SIGTERM, then SIGKILL when it has not ended within ten seconds.

    from simulator_fixture import start_simulator

    sim = start_simulator(self)                 # temp dir, ephemeral port, stopped at cleanup
    run_client(env, *sim.client_args(), "/net/if", "show")
    sim.last_request()["extra_in"]["ProtocolVersion"]   # "2"
    sim.inject(status=503)                      # the next request is answered 503

Or as a context manager: `with Simulator(directory, https=True) as sim: ...`.
"""

import base64
import datetime
import http.client
import json
import os
import select
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
SIMULATOR_DIR = os.path.join(SOURCE_DIR, "tools", "simulator")
SIMULATOR = os.path.join(SIMULATOR_DIR, "simulator.py")
DEFAULT_USER = "admin"
DEFAULT_PASSWORD = "Password123!"
START_TIMEOUT = 30
STOP_TIMEOUT = 10


class Simulator:
    """One simulator process. After `start()`: `url`, `host`, `port`, `https`, `certificate` (path
    or None), `directory`, `files` (the directory of uploaded and downloadable files), `pid`,
    `user` and `password` (the first configured user)."""

    def __init__(
        self,
        directory,
        *,
        https=False,
        cert=None,
        key=None,
        users=((DEFAULT_USER, DEFAULT_PASSWORD),),
        inject=(),
        host="127.0.0.1",
        port=0,
        extra_args=()
    ):
        self.directory = os.path.abspath(directory)
        self.https = https
        self._cert = cert
        self._key = key
        self.certificate = None
        self.users = list(users)
        self.user, self.password = self.users[0]
        self._inject = list(inject)
        self.host = host
        self.port = port
        self._extra_args = list(extra_args)
        self.files = os.path.join(self.directory, "files")
        self.url = None
        self.pid = None
        self._process = None
        self._stderr = None

    def command(self):
        command = [
            sys.executable,
            SIMULATOR,
            "--dir",
            self.directory,
            "--port",
            str(self.port),
            "--host",
            self.host,
        ]
        if self.https:
            command.append("--https")
        if self._cert:
            command += ["--cert", self._cert, "--key", self._key]
        for user, password in self.users:
            command += ["--user", user, "--password", password]
        for rule in self._inject:
            command += ["--inject", rule if isinstance(rule, str) else json.dumps(rule)]
        return command + self._extra_args

    def start(self):
        """Starts the process and waits for its "listening" line. Standard error goes to
        simulator.log in the directory."""
        os.makedirs(self.directory, exist_ok=True)
        command = self.command()
        self.certificate = None
        self._stderr = open(os.path.join(self.directory, "simulator.log"), "ab")
        try:
            self._process = subprocess.Popen(
                command, stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL
            )
        except OSError:
            self._stderr.close()
            raise
        self.pid = self._process.pid
        deadline = time.monotonic() + START_TIMEOUT
        try:
            while True:
                line = self._read_line(deadline)
                word, _, value = line.partition(" ")
                if word == "certificate":
                    self.certificate = value
                elif word == "listening":
                    self.url = value
                    break
        except Exception:
            self.stop()
            raise
        address = self.url.split("://", 1)[1]
        self.host, port = address.rsplit(":", 1)
        self.port = int(port)
        return self

    def _read_line(self, deadline):
        stdout = self._process.stdout
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([stdout], [], [], remaining)[0]:
                raise RuntimeError(
                    "simulator did not start in %d s; see %s" % (START_TIMEOUT, self._stderr.name)
                )
            byte = os.read(stdout.fileno(), 1)
            if not byte:
                raise RuntimeError(
                    "simulator ended at start-up (status %s); see %s"
                    % (self._process.wait(), self._stderr.name)
                )
            line += byte
        return line.decode("utf-8").rstrip("\n")

    def stop(self):
        """Ends the process by its id; returns its exit status (None when it never ran)."""
        if self._process is None:
            return None
        status = self._process.poll()
        if status is None:
            os.kill(self._process.pid, signal.SIGTERM)
            try:
                status = self._process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.kill(self._process.pid, signal.SIGKILL)
                status = self._process.wait()
        self._process.stdout.close()
        self._stderr.close()
        self._process = None
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what the client needs

    def client_args(self, user=None, password=None):
        """The client options that reach this simulator: address, port, -http when not HTTPS, user
        and password (the first configured user unless given)."""
        args = ["-d", self.host, "-port", str(self.port)]
        if not self.https:
            args.append("-http")
        return args + ["-u", user or self.user, "-p", self.password if password is None else password]

    # -- what the server received

    @property
    def request_log(self):
        return os.path.join(self.directory, "requests.jsonl")

    def requests(self):
        """Every logged request, oldest first (control requests are not logged)."""
        try:
            with open(self.request_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def last_request(self, path=None):
        """The latest logged request, of those whose path begins with `path` when given."""
        matching = [r for r in self.requests() if path is None or r["path"].startswith(path)]
        return matching[-1] if matching else None

    def clear_requests(self):
        open(self.request_log, "w").close()

    def file(self, name):
        return os.path.join(self.files, name)

    # -- faults

    def inject(self, rule=None, **fields):
        """Queues injection rules (a dict, a list of dicts, or the fields as keywords); each applies
        once unless it says "times". Returns how many were queued."""
        return self.control("POST", "/simulator/inject", rule if rule is not None else fields)["queued"]

    def clear_injections(self):
        return self.control("DELETE", "/simulator/inject")["cleared"]

    def control(self, method, path, value=None):
        """One request to the control endpoint, answered with JSON."""
        connection = self._connect()
        try:
            credentials = base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
            body = None if value is None else json.dumps(value)
            connection.request(method, path, body, {"Authorization": "Basic " + credentials})
            response = connection.getresponse()
            answer = json.loads(response.read())
            if response.status != 200:
                raise RuntimeError("simulator control %s %s: %d %s" % (method, path, response.status, answer))
            return answer
        finally:
            connection.close()

    def _connect(self):
        if not self.https:
            return http.client.HTTPConnection(self.host, self.port, timeout=30)
        # The certificate may be expired on purpose: trust it by its exact bytes instead.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection(self.host, self.port, timeout=30, context=context)
        connection.connect()
        with open(self.certificate, encoding="ascii") as f:
            expected = ssl.PEM_cert_to_DER_cert(f.read())
        if connection.sock.getpeercert(binary_form=True) != expected:
            connection.close()
            raise RuntimeError("the simulator at %s presents another certificate" % self.url)
        return connection


def start_simulator(test_case, directory=None, **options):
    """Starts a simulator for `test_case` (a TestCase, or a TestCase class in setUpClass) in a fresh
    temporary directory (or `directory`), and registers its stop (and the directory's removal) as
    cleanups. Options as for Simulator."""
    add_cleanup = test_case.addClassCleanup if isinstance(test_case, type) else test_case.addCleanup
    if directory is None:
        directory = tempfile.mkdtemp(prefix="ridaviz-simulator-")
        add_cleanup(shutil.rmtree, directory, True)
    simulator = Simulator(directory, **options)
    add_cleanup(simulator.stop)
    return simulator.start()


def make_certificate(directory, name="server", expired=False, address="127.0.0.1"):
    """A self-signed certificate and key for `address` in `directory`: valid for a year, or
    expired (valid through January 2020 only). Returns (certificate path, key path)."""
    if SIMULATOR_DIR not in sys.path:
        sys.path.insert(0, SIMULATOR_DIR)
    import certificates

    if not expired:
        return certificates.make_certificate(directory, name, address)
    utc = datetime.timezone.utc
    return certificates.make_certificate(
        directory,
        name,
        address,
        datetime.datetime(2020, 1, 1, tzinfo=utc),
        datetime.datetime(2020, 2, 1, tzinfo=utc),
    )

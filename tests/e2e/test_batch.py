#!/usr/bin/env python3
"""ridaviz-batch end to end against the simulator: its output equals that of separate ridaviz runs,
its commands share one connection, refused lines send nothing, the failure policy, the dialogues
without a terminal, and the end by a signal."""

import base64
import hashlib
import json
import os
import pty
import select
import selectors
import signal
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, failure, fresh_environment  # noqa: E402
from simulator_fixture import make_certificate, start_simulator  # noqa: E402

BATCH = os.environ.get("RIDAVIZ_BATCH_BIN", "")
if not BATCH:
    raise SystemExit("RIDAVIZ_BATCH_BIN must name the ridaviz-batch binary under test")

SUCCESS = b"Operation completed successfully.\n"
SYNTAX_FAILURE = failure("0x1000018") + (
    b"There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)\n")
ETH0_LINE = "/net/if show -name eth0"
GOT_NOTHING = failure("0x1000102") + (
    b"The system was unable establish a secure connection to the storage server. (Error Code:0x1000102)\n")


def run(program, env, *args, stdin=b"", timeout=120):
    """Runs `program` in a session of its own, so that it has no controlling terminal."""
    return subprocess.run([os.path.abspath(program), *args], env=env, input=stdin, capture_output=True,
                          timeout=timeout, start_new_session=True)


def header(sim):
    kind = b"HTTPS" if sim.https else b"HTTP"
    return b"Storage system address: %s\nStorage system port: %d\n%s connection\n\n" % (
        sim.host.encode(), sim.port, kind)


class BatchTestCase(unittest.TestCase):
    https = False

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.sim = start_simulator(self, https=self.https)

    def batch(self, *args, lines=None, data=None, options=()):
        """Runs the batch with the simulator's options and the given lines (or bytes) in a file."""
        path = os.path.join(self.temp, "commands")
        with open(path, "wb") as f:
            f.write(data if data is not None else "".join(line + "\n" for line in lines).encode())
        return run(BATCH, self.env, *self.sim.client_args(), *options, *args, path)

    def commands_sent(self):
        return [r["command"]["CMD"] for r in self.sim.requests() if r["path"] == "/tovi/cli"]


class EquivalenceTest(BatchTestCase):
    # Each table ends with a failing command; `inject` marks the command answered with 299.
    TABLES = {
        "plain": ([], [
            ("/sys/general set -contact 'ops team'", None),
            ("/net/if show -name eth1", None),
            ("/stor/disk show -output csv", {"status": 299, "error_code": "0x1000303"}),
            ("/net/if show -name eth0 -output csv", None),
            ("/bogus show", None),
        ]),
        "silent": (["-silent"], [
            ("/stor/pool create -name pool1 -disks 3", None),
            ("/stor/pool delete -name pool1", None),
            ("/net/if show -name eth1", {"status": 298, "password_id": "X", "password_description": "Why"}),
            ("/stor/pool show -output csv", None),
            ("/stor/pool show -name nothing", None),
        ]),
    }

    def separate_runs(self, options, table):
        runs = []
        for line, inject in table:
            if inject:
                self.sim.inject(dict(inject, match="/tovi/cli"))
            runs.append(run(BINARY, self.env, *self.sim.client_args(), *options, *split(line)))
        return runs

    def batch_run(self, options, table, *extra):
        self.sim.clear_requests()
        for index, (_, inject) in enumerate(table):
            if inject:
                self.sim.inject(dict(inject, match="/tovi/cli", skip=index))
        return self.batch(*extra, lines=[line for line, _ in table], options=options)

    def restart_simulator(self):
        # A fresh state on the same port, so that the header stays the same.
        port = self.sim.port
        self.sim.stop()
        self.sim = start_simulator(self, https=self.https, port=port)

    def check_table(self, name):
        options, table = self.TABLES[name]
        runs = self.separate_runs(options, table)
        statuses = [r.returncode for r in runs]
        self.assertEqual(statuses[-1], 1)
        separate_requests = self.commands_sent()
        strip = len(self.header_of(options))
        outputs = [runs[0].stdout] + [r.stdout[strip:] for r in runs[1:]]

        # Every line runs: the output of every separate run, the header once.
        self.restart_simulator()
        batch = self.batch_run(options, table, "--keep-going")
        self.assertEqual(batch.stdout, b"".join(outputs))
        text_stderr = batch.stderr
        self.assertEqual(batch.returncode, 1)
        self.assertEqual(self.commands_sent(), separate_requests)

        # By default the batch ends with the first failed command and its status.
        self.restart_simulator()
        batch = self.batch_run(options, table)
        first = next(i for i, status in enumerate(statuses) if status != 0)
        self.assertEqual(batch.stdout, b"".join(outputs[:first + 1]))
        self.assertEqual(batch.returncode, statuses[first])
        self.assertEqual(self.commands_sent(), separate_requests[:first + 1])

        self.restart_simulator()
        batch = self.batch_run(options, table, "--json", "--keep-going")
        self.assertEqual(batch.returncode, 1)
        self.assertEqual(batch.stderr, b"")
        records = [json.loads(line) for line in batch.stdout.decode().splitlines()]
        # Standard error says which lines failed, and why, as the records' details do.
        failed = [(r["line"], r["code_hex"]) for r in records if r["code"] != 0]
        self.assertEqual([number for number, _ in failed],
                         [number for number, single in enumerate(runs, 1) if single.returncode != 0])
        self.assertEqual(text_stderr, b"".join(b"ridaviz-batch: line %d: the command failed with error %s\n"
                                               % (number, code.encode()) for number, code in failed))
        self.assertEqual(len(records), len(table))
        for number, (record, single, (line, _)) in enumerate(zip(records, runs, table), 1):
            with self.subTest(line=line):
                keys = ["line", "command", "code", "code_hex", "result", "data", "status"]
                if record["code"] != 0:
                    keys.append("detail")
                    self.assertEqual(record["detail"], "the command failed with error " + record["code_hex"])
                self.assertEqual(list(record), keys)
                self.assertEqual((record["line"], record["command"]), (number, line))
                self.assertEqual(record["status"], single.returncode)
                self.assertEqual(record["code_hex"], "0x%x" % record["code"])
                shown = record["data"].encode()
                if record["code"] != 0 and "-silent" not in options:
                    shown += failure(record["code_hex"])
                shown += record["result"].encode() + b"\n"
                self.assertEqual(shown, single.stdout[strip:])

    def header_of(self, options):
        return b"" if "-silent" in options else header(self.sim)

    def test_output_equals_separate_runs(self):
        self.check_table("plain")

    def test_output_equals_separate_runs_under_silent(self):
        self.check_table("silent")

    def test_no_header_and_keep_going(self):
        result = self.batch("-noHeader", "--keep-going", lines=["/bogus", ETH0_LINE])
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(b"No object /bogus"), result.stdout)
        self.assertTrue(result.stdout.endswith(SUCCESS), result.stdout)
        self.assertNotIn(b"Storage system address", result.stdout)
        self.assertEqual(self.commands_sent(), ["/bogus", ETH0_LINE])

    def test_each_command_starts_with_the_protocol_version_only(self):
        result = self.batch("-silent", "-gmtoff", "+2", lines=["/stor/pool delete -name pool0", ETH0_LINE])
        self.assertEqual(result.returncode, 0, result)
        requests = [r for r in self.sim.requests() if r["path"] == "/tovi/cli"]
        self.assertEqual(len(requests), 2)
        for request in requests:
            self.assertEqual(sorted(request["extra_in"]), ["-GMTOFF", "ClientTimeUtc", "ProtocolVersion", "Silent"])
            self.assertTrue(request["authenticated"])
        self.assertEqual(requests[0]["connection"], requests[1]["connection"])


def split(line):
    """The words of a line as the shell splits them."""
    out = subprocess.run(["sh", "-c", 'eval "set -- $1"; for w in "$@"; do printf "%s\\0" "$w"; done', "sh",
                          line], capture_output=True, check=True).stdout
    return [w.decode() for w in out.split(b"\0")[:-1]]


class OneConnectionTest(BatchTestCase):
    https = True

    def test_hundred_commands_one_connection_one_handshake(self):
        before = self.sim.control("GET", "/simulator/connections")
        result = self.batch("-noHeader", lines=[ETH0_LINE] * 100, options=["-sslPolicy", "accept"])
        after = self.sim.control("GET", "/simulator/connections")
        self.assertEqual(result.returncode, 0, result.stdout[-300:])
        self.assertEqual(result.stdout.count(SUCCESS), 100)
        # The second control request counts itself.
        self.assertEqual(after["connections"] - before["connections"], 2)
        self.assertEqual(after["handshakes"] - before["handshakes"], 2)
        requests = self.sim.requests()
        self.assertEqual(len(requests), 100)
        self.assertEqual({r["connection"] for r in requests}, {requests[0]["connection"]})
        self.assertEqual([r["connection_request"] for r in requests], list(range(1, 101)))

    def test_a_request_whose_connection_closes_unanswered_is_sent_once(self):
        # The server reads the second command and closes its connection without an answer: it may
        # have run it, so it never goes again; the next command goes on a new connection.
        lines = [ETH0_LINE, "/stor/pool create -name p9 -disks 3", "/net/if show -name eth1"]
        reason = "the connection closed before the answer; the command may have run"
        for options in (["--keep-going"], ["--keep-going", "--json"], []):
            with self.subTest(options=options):
                self.sim.clear_requests()
                self.sim.inject(match="/tovi/cli", skip=1, no_answer=True)
                result = self.batch("-noHeader", *options, lines=lines, options=["-sslPolicy", "accept"])
                self.assertEqual(result.returncode, 1, result)
                sent = lines if options else lines[:2]
                self.assertEqual(self.commands_sent(), sent)
                requests = self.sim.requests()
                self.assertEqual([r["status"] for r in requests], [200, None, 200][:len(sent)])
                self.assertEqual(requests[0]["connection"], requests[1]["connection"])
                if "--json" in options:
                    records = [json.loads(line) for line in result.stdout.decode().splitlines()]
                    self.assertEqual([(r["code_hex"], r.get("detail")) for r in records],
                                     [("0x0", None), ("0x1000102", reason), ("0x0", None)])
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assertEqual(result.stdout.count(SUCCESS), len(sent) - 1)
                    self.assertIn(GOT_NOTHING, result.stdout)
                    stopped = b"" if options else STOPPED  # line 3 is not run
                    self.assertEqual(result.stderr, b"ridaviz-batch: line 2: %s\n" % reason.encode() + stopped)
                if len(sent) == 3:
                    self.assertNotEqual(requests[2]["connection"], requests[1]["connection"])

    def test_an_answer_lost_on_the_first_line_fails_that_command_only(self):
        # The first request went out on a fresh connection and its answer never came: the
        # connection itself works, so the batch goes on.
        self.sim.inject(match="/tovi/cli", no_answer=True, times=1)
        result = self.batch("-noHeader", "--keep-going", lines=[ETH0_LINE, ETH0_LINE],
                            options=["-sslPolicy", "accept"])
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stdout.startswith(failure("0x1000102")), result.stdout)
        self.assertTrue(result.stdout.endswith(SUCCESS), result.stdout)
        self.assertEqual(len(self.commands_sent()), 2)

    def test_certificate_question_without_terminal_rejects_and_stops(self):
        result = self.batch(lines=[ETH0_LINE, ETH0_LINE])
        self.assertEqual(result.returncode, 1)
        self.assertIn(failure("0x1000100"), result.stdout)
        self.assertEqual(self.commands_sent(), [])


class Terminal:
    """A fresh pseudo-terminal that becomes the controlling terminal of the process started on it;
    what the process writes to it is read from its other side."""

    def __init__(self, test_case):
        self.master, self.slave = pty.openpty()
        self.name = os.ttyname(self.slave)
        self.shown = b""
        self.process = None
        test_case.addCleanup(self.close)

    def start(self, command, env, typed=b"", **options):
        """Starts `command` in a new session on this terminal, with `typed` already typed ahead;
        standard input is what `options` say (nothing by default)."""
        os.write(self.master, typed)
        name = self.name

        def take_terminal():  # the new session's first terminal becomes its controlling one
            os.close(os.open(name, os.O_RDWR))

        options.setdefault("stdin", subprocess.DEVNULL)
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        self.process = subprocess.Popen(command, env=env, start_new_session=True, preexec_fn=take_terminal,
                                        **options)
        return self.process

    def expect(self, text):
        """Reads what the terminal shows until `text` appeared after what earlier calls took."""
        start = len(self.shown)
        while text not in self.shown[start:]:
            ready, _, _ = select.select([self.master], [], [], 60)
            if not ready:
                raise AssertionError("the terminal did not show %r: %r" % (text, self.shown[start:]))
            self.shown += os.read(self.master, 4096)

    def type(self, data):
        os.write(self.master, data)

    def finish(self, stdin=None):
        """Waits for the process; returns its status, standard output and standard error."""
        out, err = self.process.communicate(stdin, timeout=120)
        self.drain()
        return self.process.returncode, out, err

    def drain(self):
        while select.select([self.master], [], [], 0)[0]:
            self.shown += os.read(self.master, 4096)

    def close(self):
        if self.process:
            if self.process.poll() is None:
                self.process.kill()
            self.process.communicate()
        for fd in (self.slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


CERTIFICATE_QUESTION = b"Please input your selection (The default selection is [1]): "


class TerminalTest(BatchTestCase):
    https = True

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        # Full handshakes only: a reconnection shows the certificate again.
        self.sim = start_simulator(self, https=True, extra_args=["--no-resumption"])

    def commands_file(self, lines):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def test_questions_on_the_terminal_never_in_the_output_and_type_ahead_discarded(self):
        path = self.commands_file([ETH0_LINE, "/stor/pool delete -name pool0"])
        output = os.path.join(self.temp, "out.txt")
        terminal = Terminal(self)
        with open(output, "wb") as out:
            # "2" (reject) typed ahead before the certificate is shown is no answer to it.
            terminal.start([BATCH, *self.sim.client_args(), "-noHeader", path], self.env, typed=b"2\n",
                           stdout=out)
            terminal.expect(CERTIFICATE_QUESTION)
            self.assertTrue(terminal.process.poll() is None)
            self.assertEqual(self.sim.requests(), [])
            # The Enter accepts; "no" typed with it, before the confirmation shows, answers nothing.
            terminal.type(b"\nno\n")
            terminal.expect(b"(yes|no): ")
            terminal.type(b"yes\n")
            status, _, err = terminal.finish()
        self.assertEqual((status, err), (0, b""))
        with open(output, "rb") as f:
            written = f.read()
        self.assertEqual(written.count(SUCCESS), 2, written)
        for question in (b"SHA-256", b"Would you like to", b"Please input", b"(yes|no)"):
            self.assertNotIn(question, written)
        self.assertIn(b"SHA-256:", terminal.shown)
        confirmed = [r["extra_in"].get("ConfirmInput") for r in self.sim.requests() if r["path"] == "/tovi/cli"]
        self.assertEqual(confirmed, [None, None, "yes"])

    def test_one_certificate_decision_for_the_batch_across_a_reconnection(self):
        path = self.commands_file([ETH0_LINE] * 3)
        # The second request finds its connection closed: it is not sent again, and the third
        # command goes on a new connection.
        self.sim.inject(match="/tovi/cli", skip=1, no_answer=True)
        before = self.sim.control("GET", "/simulator/connections")
        terminal = Terminal(self)
        terminal.start([BATCH, *self.sim.client_args(), "-noHeader", "--keep-going", path], self.env)
        terminal.expect(CERTIFICATE_QUESTION)
        terminal.type(b"\n")
        status, out, _ = terminal.finish()
        after = self.sim.control("GET", "/simulator/connections")
        self.assertEqual(status, 1)
        self.assertEqual(terminal.shown.count(b"Please input your selection"), 1, terminal.shown)
        self.assertEqual(out.count(SUCCESS), 2)
        self.assertEqual(after["handshakes"] - before["handshakes"], 3)  # two of the batch, one control
        self.assertEqual(len(self.commands_sent()), 3)  # the dropped request is not repeated

    def test_secure_password_is_read_from_the_terminal_once(self):
        # The commands come on standard input; the password only from the terminal.
        terminal = Terminal(self)
        terminal.start([BATCH, "-d", self.sim.host, "-port", str(self.sim.port), "-u", self.sim.user,
                        "-securePassword", "-sslPolicy", "accept", "-noHeader", "-"], self.env, stdin=subprocess.PIPE)
        terminal.process.stdin.write(((ETH0_LINE + "\n") * 2).encode())
        terminal.process.stdin.flush()
        terminal.expect(b"Password: ")
        terminal.type(self.sim.password.encode() + b"\n")
        status, out, _ = terminal.finish()
        self.assertEqual(status, 0)
        self.assertEqual(out.count(SUCCESS), 2)
        self.assertNotIn(b"Password", out)
        self.assertEqual(terminal.shown.count(b"Password: "), 1)
        self.assertTrue(all(r["authenticated"] for r in self.sim.requests()))

    def test_another_certificate_after_a_reconnection_is_asked_for_again(self):
        later = make_certificate(self.temp, "later")
        self.sim.stop()
        # Injected at start, so that no control request takes a handshake: the batch's first
        # connection gets the first certificate, its reconnection the later one.
        self.sim = start_simulator(self, https=True, extra_args=["--no-resumption", "--later-cert", "1", *later],
                                   inject=[{"match": "/tovi/cli", "skip": 1, "no_answer": True, "times": 1}])
        path = self.commands_file([ETH0_LINE] * 3)
        terminal = Terminal(self)
        # The second command's connection closes unanswered; the third goes on a new connection.
        terminal.start([BATCH, *self.sim.client_args(), "-noHeader", "--keep-going", path], self.env)
        terminal.expect(CERTIFICATE_QUESTION)
        terminal.type(b"\n")
        terminal.expect(CERTIFICATE_QUESTION)
        terminal.type(b"\n")
        status, out, _ = terminal.finish()
        self.assertEqual(status, 1)
        self.assertEqual(terminal.shown.count(b"Please input your selection"), 2, terminal.shown)
        fingerprints = [line for line in terminal.shown.splitlines() if line.startswith(b"SHA-256:")]
        self.assertEqual(len(set(fingerprints)), 2, fingerprints)
        self.assertEqual(out.count(SUCCESS), 2)


def fingerprint(path):
    """The SHA-256 of a PEM certificate's DER bytes, as the client shows it."""
    with open(path) as f:
        digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, 64, 2))


def refused_reason(line, certificate):
    return (b"ridaviz-batch: line %d: the server's certificate was refused (SHA-256: %s); if it is the server's, "
            b"pin it with --pin-sha256 or trust it with ridaviz -certImport\n" % (line, fingerprint(certificate).encode()))


PROMPT = b"Please input your selection"


def converse(command, env, answers):
    """Runs `command` in a new session whose controlling terminal is a fresh pseudo-terminal, with
    nothing on standard input. Each time a certificate question appears (on standard output or on
    the terminal), the next of `answers` is typed on the terminal. Returns (status, standard output,
    standard error, what the terminal showed)."""
    master, slave = pty.openpty()
    name = os.ttyname(slave)

    def take_terminal():
        os.close(os.open(name, os.O_RDWR))

    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True, preexec_fn=take_terminal)
    # The slave stays open here until the end, so that the terminal never reads as hung up.
    out, err = process.stdout.fileno(), process.stderr.fileno()
    texts = {out: b"", err: b"", master: b""}
    selector = selectors.DefaultSelector()
    for fd in texts:
        selector.register(fd, selectors.EVENT_READ)
    answered = 0
    deadline = time.monotonic() + 120
    try:
        while (out in selector.get_map() or err in selector.get_map()) and time.monotonic() < deadline:
            for key, _ in selector.select(1):
                piece = os.read(key.fd, 4096)
                if not piece:
                    selector.unregister(key.fd)
                    continue
                texts[key.fd] += piece
                asked = texts[out].count(PROMPT) + texts[master].count(PROMPT)
                if asked > answered and answered < len(answers):
                    os.write(master, answers[answered])
                    answered += 1
        while selector.select(0):
            texts[master] += os.read(master, 4096)
        status = process.wait(10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()
        selector.close()
        os.close(slave)
        os.close(master)
    return status, texts[out], texts[err], texts[master]


class PinTest(BatchTestCase):
    https = True

    def certificates_listed(self):
        listed = run(BINARY, self.env, "-certList")
        self.assertEqual(listed.returncode, 0, listed)
        return listed.stdout

    def test_the_pinned_certificate_needs_no_question_and_stores_nothing(self):
        pin = fingerprint(self.sim.certificate)
        lines = "".join(line + "\n" for line in [ETH0_LINE] * 2)
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write(lines)
        listed = self.certificates_listed()
        for form in (pin, pin.replace(":", "").lower()):
            for policy in ([], ["-sslPolicy", "store"], ["-sslPolicy", "reject"]):
                with self.subTest(form=form, policy=policy):
                    self.sim.clear_requests()
                    # "3" would accept and store the certificate if a question took it.
                    status, stdout, stderr, shown = converse(
                        [BATCH, *self.sim.client_args(), "-noHeader", *policy, "--pin-sha256", form, path], self.env,
                        [b"3\n"])
                    self.assertEqual((status, stderr), (0, b""), stdout)
                    self.assertNotIn(PROMPT, stdout + shown)
                    self.assertEqual(stdout.count(SUCCESS), 2)
                    self.assertEqual(self.commands_sent(), [ETH0_LINE] * 2)
                    self.assertEqual(self.certificates_listed(), listed)

    def test_another_certificate_than_the_pinned_one_is_refused_before_any_request(self):
        other = fingerprint(make_certificate(self.temp, "other")[0])
        # The store trusts the server's certificate and the policy accepts anything: the pin alone decides.
        imported = run(BINARY, self.env, "-certImport", self.sim.certificate)
        self.assertEqual(imported.returncode, 0, imported)
        for options in ([], ["--json"]):
            with self.subTest(options=options):
                result = self.batch("-noHeader", "-sslPolicy", "accept", "--pin-sha256", other, *options,
                                    lines=[ETH0_LINE, ETH0_LINE])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.sim.requests(), [])
                if options:
                    record = json.loads(result.stdout)
                    self.assertEqual(record["code_hex"], "0x1000100")
                    self.assertEqual(record["detail"].encode() + b"\n",
                                     refused_reason(1, self.sim.certificate).split(b"line 1: ")[1])
                else:
                    self.assertIn(failure("0x1000100"), result.stdout)
                    self.assertEqual(result.stderr, refused_reason(1, self.sim.certificate) +
                                     b"ridaviz-batch: stopped after line 1; later lines not run\n")

    def test_an_unpinned_refusal_without_a_terminal_names_the_certificate(self):
        for policy in ([], ["-sslPolicy", "reject"]):
            with self.subTest(policy=policy):
                result = self.batch("-noHeader", *policy, lines=[ETH0_LINE])
                self.assertEqual(result.returncode, 1)
                self.assertIn(failure("0x1000100"), result.stdout)
                self.assertEqual(result.stderr, refused_reason(1, self.sim.certificate))
                self.assertEqual(self.sim.requests(), [])

    def test_a_malformed_pin_is_refused_before_anything_is_sent(self):
        pin = fingerprint(self.sim.certificate)
        reason = (b"ridaviz-batch: --pin-sha256 takes the SHA-256 of the server's certificate: 32 hexadecimal "
                  b"pairs, with or without ':'\n")
        cases = [
            (["--pin-sha256", pin[3:]], reason),
            (["--pin-sha256", pin + ":00"], reason),
            (["--pin-sha256", pin.replace(":", "-")], reason),
            (["--pin-sha256", "sha256//" + pin], reason),
            (["--pin-sha256"], b"ridaviz-batch: option --pin-sha256 needs a value\n"),
            (["-http", "--pin-sha256", pin], b"ridaviz-batch: --pin-sha256 needs HTTPS: over -http the server shows "
                                             b"no certificate\n"),
        ]
        before = self.sim.control("GET", "/simulator/connections")
        for options, text in cases:
            with self.subTest(options=options):
                result = run(BATCH, self.env, *self.sim.client_args(), "-noHeader", *options,
                             stdin=(ETH0_LINE + "\n").encode())
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, SYNTAX_FAILURE, text))
        after = self.sim.control("GET", "/simulator/connections")
        self.assertEqual(after["connections"] - before["connections"], 1)  # the control request itself


class ChangedCertificateTest(BatchTestCase):
    """The server presents another certificate on the batch's second connection: the first
    connection's second command is answered by nothing, so the third command reconnects."""

    LINES = [ETH0_LINE] * 4

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.later = make_certificate(self.temp, "later")
        # Injected at start, so that no control request takes a handshake; full handshakes only.
        self.sim = start_simulator(self, https=True,
                                   extra_args=["--no-resumption", "--later-cert", "1", *self.later],
                                   inject=[{"match": "/tovi/cli", "skip": 1, "no_answer": True, "times": 1}])

    def store(self, *certificates):
        for certificate in certificates:
            imported = run(BINARY, self.env, "-certImport", certificate)
            self.assertEqual(imported.returncode, 0, imported)

    def test_a_changed_certificate_goes_through_the_store_and_the_policy_again(self):
        self.store(self.sim.certificate)
        result = self.batch("-noHeader", "-sslPolicy", "reject", "--keep-going", lines=self.LINES)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.count(SUCCESS), 1)
        self.assertEqual(result.stdout.count(failure("0x1000100")), 2)
        # Nothing went over the connection with the changed certificate.
        self.assertEqual(self.commands_sent(), self.LINES[:2])
        closed = b"ridaviz-batch: line 2: the connection closed before the answer; the command may have run\n"
        self.assertEqual(result.stderr, closed + refused_reason(3, self.later[0]) + refused_reason(4, self.later[0]))

    def test_a_rotated_certificate_the_store_trusts_is_accepted(self):
        self.store(self.sim.certificate, self.later[0])
        result = self.batch("-noHeader", "-sslPolicy", "reject", "--keep-going", lines=self.LINES)
        self.assertEqual(result.returncode, 1)  # the second command, answered by nothing
        self.assertEqual(result.stdout.count(SUCCESS), 3)
        self.assertEqual(self.commands_sent(), self.LINES)
        connections = [r["connection"] for r in self.sim.requests()]
        self.assertEqual(len(set(connections)), 2, connections)

    def test_the_question_says_the_certificate_changed_and_a_rejection_is_not_asked_again(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in self.LINES))
        # Accept the first certificate for the session, reject the changed one; a third question
        # would be answered with an acceptance.
        status, stdout, stderr, shown = converse([BATCH, *self.sim.client_args(), "-noHeader", "--keep-going", path],
                                                 self.env, [b"1\n", b"2\n", b"1\n"])
        self.assertEqual(status, 1, stdout)
        # The questions are on the terminal, which ends its lines with CR LF.
        questions = stdout + shown.replace(b"\r\n", b"\n")
        self.assertEqual(questions.count(PROMPT), 2, questions)
        changed = (b"The server's certificate changed during this batch\nEarlier SHA-256: %s\nNow SHA-256:     %s\n"
                   % (fingerprint(self.sim.certificate).encode(), fingerprint(self.later[0]).encode()))
        self.assertEqual(questions.count(changed), 1, questions)
        second = questions.index(PROMPT) + len(PROMPT)
        self.assertLess(second, questions.index(changed))
        self.assertLess(questions.index(changed), questions.index(b"Remote certificate:", second))
        self.assertEqual(stdout.count(SUCCESS), 1)
        self.assertEqual(stdout.count(failure("0x1000100")), 2)
        self.assertEqual(self.commands_sent(), self.LINES[:2])
        # The fourth command is refused without a question: nobody was asked, so it says why.
        self.assertTrue(stderr.endswith(refused_reason(4, self.later[0])), stderr)
        self.assertNotIn(b"line 3: the server's certificate", stderr)


STOPPED = b"ridaviz-batch: stopped after line 2; later lines not run\n"
ETH1_LINE = "/net/if show -name eth1"


def failure_text(code, message):
    return failure(code) + message + b" (Error Code:%s)\n" % code.encode()


FILE_TYPE_FAILURE = failure_text("0x100001d", b"The specified file type is invalid.")
OPEN_FAILURE = failure_text("0x100001e", b"Unable to open the specified file.")
ACCESS_FAILURE = failure_text("0x100001f", b"Unable to access the specified file.")


class BadInputTest(BatchTestCase):
    # A line after a good one, then another good one: the reason on standard error, nothing of the
    # refused line sent, and the batch stops there.
    REFUSED = [
        ("client option first", b"-saveUser\n", "a line must begin with a command, not the client option -saveUser"),
        ("activity first", b"-upload -file x\n", "a line must begin with a command, not the client option -upload"),
        ("help option first", b"-h\n", "a line must begin with a command, not the client option -h"),
        ("unterminated single quote", b"/net/if show -name 'eth0\n", "unterminated single quote"),
        ("unterminated double quote", b"/sys/general set -contact \"ops\n", "unterminated double quote"),
        ("trailing backslash", b"/net/if show -name eth0\\\n", "a backslash ends the line"),
        ("over 64 KiB", b"/net/if show -name " + b"e" * 65536 + b"\n", "the line is longer than 64 KiB"),
        ("NUL", b"/net/if show -name eth0\0\n", "control character U+0000 at column 24"),
        ("lone CR inside", b"/sys/general set -contact 'x\ry'\n", "control character U+000D at column 29"),
        ("escape sequence", b"/net/if show -name \x1b[8meth0\n", "control character U+001B at column 20"),
        ("DEL", b"/net/if show -name eth0\x7f\n", "control character U+007F at column 24"),
        ("invalid UTF-8", b"/net/if show -name \xffeth0\n", "the line is not UTF-8"),
    ]

    def test_refusals_and_errors(self):
        for name, bad, reason in self.REFUSED:
            with self.subTest(name):
                self.sim.clear_requests()
                result = self.batch("-noHeader", data=(ETH0_LINE + "\n").encode() + bad + (ETH1_LINE + "\n").encode())
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(SUCCESS + SYNTAX_FAILURE), result.stdout[-200:])
                self.assertEqual(result.stderr, b"ridaviz-batch: line 2: %s\n" % reason.encode() + STOPPED)
                self.assertEqual(self.commands_sent(), [ETH0_LINE])

        with self.subTest("last line without line end"):
            self.sim.clear_requests()
            result = self.batch("-noHeader", data=(ETH0_LINE + "\n" + ETH1_LINE).encode())
            self.assertEqual((result.returncode, result.stderr),
                             (1, b"ridaviz-batch: line 2: no line end after the last line\n"))
            self.assertTrue(result.stdout.endswith(SUCCESS + SYNTAX_FAILURE))
            self.assertEqual(self.commands_sent(), [ETH0_LINE])

        with self.subTest("a comment begins at an unquoted # that begins a word"):
            self.sim.clear_requests()
            result = self.batch("-noHeader", "--json", lines=[
                ETH1_LINE + " # duplicate on purpose", "/sys/general set -contact '#ops' -location x#y #z"])
            self.assertEqual((result.returncode, result.stderr), (0, b""), result)
            self.assertEqual(self.commands_sent(), [ETH1_LINE, '/sys/general set -contact #ops -location x#y'])

        # The input itself: the failure text, one line naming it with the system's reason, status 1,
        # and nothing sent.
        directory = os.path.join(self.temp, "a directory")
        os.mkdir(directory)
        missing = os.path.join(self.temp, "missing")
        write_only = os.path.join(self.temp, "write-only")
        args = [*self.sim.client_args(), "-noHeader"]
        self.sim.clear_requests()
        for name, command, options, output, error in [
            ("a directory", [*args, directory], {}, FILE_TYPE_FAILURE, "%s is a directory" % directory),
            ("a directory on standard input", args, {"stdin": os.open(directory, os.O_RDONLY)}, FILE_TYPE_FAILURE,
             "standard input is a directory"),
            ("a file that cannot be opened", [*args, missing], {}, OPEN_FAILURE,
             "cannot open %s: No such file or directory" % missing),
            ("a read error", args, {"stdin": os.open(write_only, os.O_WRONLY | os.O_CREAT, 0o600)}, ACCESS_FAILURE,
             "reading standard input failed: Bad file descriptor"),
            ("a closed standard input", args, {"preexec_fn": lambda: os.close(0)}, ACCESS_FAILURE,
             "reading standard input failed: Bad file descriptor"),
            ("an unknown option", ["-json", *args], {}, SYNTAX_FAILURE,
             "unknown option -json (did you mean --json?)"),
            ("a near option", ["--keepgoing", *args], {}, SYNTAX_FAILURE,
             "unknown option --keepgoing (did you mean --keep-going?)"),
            ("a value option without its value", [*args, "-p"], {}, SYNTAX_FAILURE, "option -p needs a value"),
        ]:
            with self.subTest(name):
                options.setdefault("stdin", subprocess.DEVNULL)
                try:
                    result = subprocess.run([BATCH, *command], env=self.env, capture_output=True, timeout=60,
                                            start_new_session=True, **options)
                finally:
                    if isinstance(options["stdin"], int) and options["stdin"] >= 0:
                        os.close(options["stdin"])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, output, b"ridaviz-batch: %s\n" % error.encode()))
        self.assertEqual(self.sim.requests(), [])

    def test_lost_output_stops_within_one_command(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write((ETH0_LINE + "\n") * 300)
        # The answers come slowly enough that the reader's end is gone long before the last line.
        self.sim.inject(match="/tovi/cli", pieces=64, piece_delay=0.01)
        process = subprocess.Popen([BATCH, *self.sim.client_args(), "-noHeader", path], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            output = b""
            while SUCCESS not in output:
                piece = os.read(process.stdout.fileno(), 4096)
                self.assertTrue(piece, output)
                output += piece
            process.stdout.close()
            sent_when_closed = len(self.commands_sent())
            err = process.stderr.read()
            self.assertEqual(process.wait(60), 1)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()
        sent = len(self.commands_sent())
        self.assertLessEqual(sent, sent_when_closed + 1)
        lines = err.decode().splitlines()
        self.assertEqual(lines, ["ridaviz-batch: line %d: writing the results failed: Broken pipe" % sent,
                                 "ridaviz-batch: stopped after line %d; later lines not run" % sent])

        # As a shell pipeline: the batch's own status is 1, and it sent a fraction of the lines.
        self.sim.clear_requests()
        result = subprocess.run(["bash", "-c", '"$@" | head -1; exit "${PIPESTATUS[0]}"', "bash", BATCH,
                                 *self.sim.client_args(), "-noHeader", path], env=self.env, capture_output=True,
                                timeout=120, start_new_session=True)
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stdout.startswith(b"Name  Role") and result.stdout.count(b"\n") == 1, result.stdout)
        self.assertLess(len(self.commands_sent()), 300)
        self.assertIn(b"writing the results failed: Broken pipe", result.stderr)

    def test_closed_standard_output_sends_nothing(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write(ETH0_LINE + "\n")
        result = subprocess.run([BATCH, *self.sim.client_args(), path], env=self.env, stdin=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60, start_new_session=True,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"ridaviz-batch: standard output is closed; no result could be written\n")
        self.assertEqual(self.sim.requests(), [])

    def test_double_quotes_the_command_text_cannot_carry_are_refused(self):
        lines = [ETH0_LINE, "/sys/general set -contact 'Hall B \"east\"'", "/sys/general set -name '\"x' ' -contact evil'",
                 "/sys/general set -contact a\\\"b"]
        result = self.batch("-noHeader", "--keep-going", lines=lines)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.count(SYNTAX_FAILURE), 2, result.stdout)
        self.assertEqual(self.commands_sent(), [ETH0_LINE, '/sys/general set -contact a"b'])
        reason = b"argument 4 of the command cannot be sent: it begins with a double quote, or holds one and must " \
                 b"itself be quoted"
        self.assertEqual(result.stderr, b"ridaviz-batch: line 2: %s\nridaviz-batch: line 3: %s\n" % (reason, reason))

    def test_keep_going_runs_the_lines_after_a_refused_one(self):
        result = self.batch("-noHeader", "--keep-going", data=b"-saveUser\n/net/if show -name 'eth1\n" +
                            (ETH0_LINE + "\n").encode())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.count(SYNTAX_FAILURE), 2)
        self.assertEqual(self.commands_sent(), [ETH0_LINE])

    def test_empty_and_comment_only_files_connect_to_nothing(self):
        for data in (b"", b"# nothing\n\n   # at all\n"):
            with self.subTest(data=data):
                before = self.sim.control("GET", "/simulator/connections")
                result = self.batch(data=data)
                after = self.sim.control("GET", "/simulator/connections")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(after["connections"] - before["connections"], 1)

    def test_binary_file(self):
        with open(BINARY, "rb") as f:
            data = f.read(4096)
        result = self.batch(data=data)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, SYNTAX_FAILURE)
        self.assertEqual(self.sim.requests(), [])

    def test_options_of_other_activities_are_refused(self):
        for option in (["-certList"], ["-saveUser"], ["-v"], ["-h"], ["-default"], ["-upload", "-file", "x"]):
            with self.subTest(option=option):
                result = self.batch(*option, lines=[ETH0_LINE])
                self.assertEqual((result.returncode, result.stdout), (1, SYNTAX_FAILURE))
        self.assertEqual(self.sim.requests(), [])

    def test_option_names_match_as_in_the_client(self):
        result = run(BATCH, self.env, "-DEST", self.sim.host, "-por", str(self.sim.port), "-HTTP", "-user",
                     self.sim.user, "-pass", self.sim.password, "-noh", "-", stdin=(ETH0_LINE + "\n").encode())
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith(SUCCESS))


class CheckTest(BatchTestCase):
    """--check: every line's verdict as the batch would judge it, one JSON object a line, and
    nothing sent, connected or read beyond the lines."""

    https = True
    GOOD = [(ETH0_LINE, ["/net/if", "show", "-name", "eth0"]), ("", None), ("   # a note", None),
            ("/stor/pool create -name 'p 1' -disks 3 # trailing", ["/stor/pool", "create", "-name", "p 1", "-disks", "3"]),
            ("help", ["help"])]
    UNCARRIED = ("/sys/general set -name '\"x' ' -contact evil'",
                 "argument 4 of the command cannot be sent: it begins with a double quote, or holds one and must "
                 "itself be quoted")

    def check(self, data, *extra, **options):
        path = os.path.join(self.temp, "commands")
        with open(path, "wb") as f:
            f.write(data)
        before = self.sim.control("GET", "/simulator/connections")
        result = subprocess.run([BATCH, "--check", *self.sim.client_args(), *extra, path], env=self.env,
                                capture_output=True, timeout=120, start_new_session=True, **options)
        after = self.sim.control("GET", "/simulator/connections")
        # Only the second control request itself connected; the simulator logged nothing.
        self.assertEqual(after["connections"] - before["connections"], 1)
        self.assertEqual(self.sim.requests(), [])
        return result, [json.loads(line) for line in result.stdout.splitlines()]

    def test_every_line_gets_its_verdict_and_nothing_is_sent(self):
        refused = [(bad, reason) for _, bad, reason in BadInputTest.REFUSED]
        refused.append(((self.UNCARRIED[0] + "\n").encode(), self.UNCARRIED[1]))
        data = b"".join((line + "\n").encode() for line, _ in self.GOOD) + b"".join(bad for bad, _ in refused)
        result, verdicts = self.check(data + b"/net/if show")
        self.assertEqual((result.returncode, result.stderr), (1, b""), result)
        expected = [("skip" if words is None else "run", words, None) for _, words in self.GOOD]
        expected += [("refused", None, reason) for _, reason in refused]
        expected.append(("refused", None, "no line end after the last line"))
        self.assertEqual([(v["verdict"], v.get("words"), v.get("detail")) for v in verdicts], expected)
        self.assertEqual([v["line"] for v in verdicts], list(range(1, len(expected) + 1)))
        self.assertEqual([v["command"] for v in verdicts[:len(self.GOOD)]], [line for line, _ in self.GOOD])
        for verdict in verdicts:
            refused_line = verdict["verdict"] == "refused"
            self.assertEqual((verdict["code_hex"], verdict["status"]),
                             ("0x1000018", 1) if refused_line else ("0x0", 0), verdict)

    def test_no_password_is_read_and_good_lines_pass(self):
        # An empty descriptor would fail a run (the input ended before the password); a check does
        # not read it, nor ask for -securePassword without a terminal.
        empty = os.open(os.devnull, os.O_RDONLY)
        self.addCleanup(os.close, empty)
        data = b"".join((line + "\n").encode() for line, _ in self.GOOD)
        for extra, options in ((["--password-fd", str(empty), "-u", "admin"], {"pass_fds": (empty,)}),
                               (["-securePassword"], {}), (["--json", "-silent"], {})):
            with self.subTest(extra=extra):
                args = ["-d", self.sim.host, "-port", str(self.sim.port)]
                path = os.path.join(self.temp, "commands")
                with open(path, "wb") as f:
                    f.write(data)
                result = subprocess.run([BATCH, "--check", *args, *extra, path], env=self.env,
                                        capture_output=True, timeout=120, start_new_session=True, **options)
                self.assertEqual((result.returncode, result.stderr), (0, b""), result)
                self.assertEqual([json.loads(line)["verdict"] for line in result.stdout.splitlines()],
                                 ["run", "skip", "skip", "run", "run"])
        self.assertEqual(self.sim.requests(), [])

    def test_option_refusals_apply(self):
        result, verdicts = self.check(b"/net/if show\n", "-saveUser")
        self.assertEqual((result.returncode, verdicts), (1, []))
        self.assertEqual(result.stderr, SYNTAX_FAILURE + b"ridaviz-batch: option -saveUser does not apply to a batch\n")


class NoTerminalTest(BatchTestCase):
    def test_secure_password_fails_before_any_connection(self):
        before = self.sim.control("GET", "/simulator/connections")
        result = run(BATCH, self.env, "-d", self.sim.host, "-port", str(self.sim.port), "-http", "-u",
                     self.sim.user, "-securePassword", "-noHeader", "-", stdin=b"/net/if show\nsecret\n")
        after = self.sim.control("GET", "/simulator/connections")
        self.assertEqual(result.returncode, 1)
        self.assertIn(failure("0x4"), result.stdout)
        self.assertEqual(after["connections"] - before["connections"], 1)

    def test_server_question_fails_the_command_and_stdin_is_no_answer(self):
        result = run(BATCH, self.env, *self.sim.client_args(), "-noHeader", "-",
                     stdin=b"/stor/pool delete -name pool0\nyes\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn(failure("0x4"), result.stdout)
        self.assertEqual(self.commands_sent(), ["/stor/pool delete -name pool0"])
        self.assertNotIn("ConfirmInput", self.sim.requests()[0]["extra_in"])


class NoTerminalDetailTest(BatchTestCase):
    https = True

    def test_questions_without_a_terminal_say_so_with_their_text_in_data(self):
        cases = [
            # The refusal names the certificate and the ways to trust it.
            ("certificate", [], [ETH0_LINE],
             refused_reason(1, self.sim.certificate)[len(b"ridaviz-batch: line 1: "):-1].decode(), b"SHA-256:"),
            ("confirmation", ["-sslPolicy", "accept"], ["/stor/pool delete -name pool0"],
             "confirmation needed and no terminal; -silent confirms", b"(yes|no)"),
            ("password request", ["-sslPolicy", "accept"], ["/stor/pool create -name p9 -disks 4 -encrypt yes"],
             "password requested by the storage system and no terminal to type it", b"Password: "),
        ]
        for name, options, lines, detail, asked in cases:
            with self.subTest(name):
                result = self.batch("--json", lines=lines, options=options)
                self.assertEqual((result.returncode, result.stderr), (1, b""), result)
                record = json.loads(result.stdout)
                self.assertEqual(record["detail"], detail)
                self.assertIn(asked.decode(), record["data"])

    def test_secure_password_without_a_terminal(self):
        result = run(BATCH, self.env, "-d", self.sim.host, "-port", str(self.sim.port), "-u", self.sim.user,
                     "-securePassword", "-sslPolicy", "accept", "--json", "-", stdin=(ETH0_LINE + "\n").encode())
        self.assertEqual(result.returncode, 1)
        record = json.loads(result.stdout)
        self.assertEqual((record["code_hex"], record["detail"]),
                         ("0x4", "password needed and no terminal; -p or --password-fd gives it"))
        self.assertEqual(self.sim.requests(), [])


class ScriptingTest(BatchTestCase):
    def test_password_from_a_descriptor(self):
        trace = os.path.join(self.temp, "trace.log")
        self.env["RIDAVIZ_TRACE"] = trace
        password = self.sim.password
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write(ETH0_LINE + "\n")
        target = ["-d", self.sim.host, "-port", str(self.sim.port), "-http", "-u", self.sim.user]
        script = 'exec "$@" --password-fd 3 --json "$COMMANDS" 3<<<"$PW"'
        result = subprocess.run(["bash", "-c", script, "bash", BATCH, *target], capture_output=True, timeout=60,
                                env=dict(self.env, PW=password, COMMANDS=path), start_new_session=True)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        self.assertEqual(json.loads(result.stdout)["code"], 0)
        self.assertTrue(self.sim.requests()[-1]["authenticated"])
        self.assertNotIn(password.encode(), result.stdout)
        with open(trace, "rb") as f:
            traced = f.read()
        for form in (password.encode(), base64.b64encode(password.encode())):
            self.assertNotIn(form, traced)

        # A file of mode 0600, and the end of input before any byte.
        secret = os.path.join(self.temp, "secret")
        with open(os.open(secret, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(password + "\n")
        for name, fd_source, status, stderr in [
            ("a file", secret, 0, b""),
            ("an empty input", "/dev/null", 1, b"ridaviz-batch: --password-fd 3: the input ended before the password\n"),
        ]:
            with self.subTest(name):
                result = subprocess.run(["bash", "-c", 'exec "$@" --password-fd 3 "$COMMANDS" 3<"$SOURCE"', "bash",
                                         BATCH, *target, "-noHeader"], capture_output=True, timeout=60,
                                        env=dict(self.env, SOURCE=fd_source, COMMANDS=path), start_new_session=True)
                self.assertEqual((result.returncode, result.stderr), (status, stderr), result)
                if status:
                    self.assertEqual(result.stdout, failure("0x4") + b"The specified operation could not be completed."
                                     b" Record the error code and go to the Brenlo Online Support website for all"
                                     b" your support options. (Error Code:0x4)\n")

        # Not with -p or -securePassword: refused before anything is read.
        self.sim.clear_requests()
        result = subprocess.run(["bash", "-c", 'exec "$@" 3<"$SOURCE"', "bash", BATCH, *self.sim.client_args(),
                                 "--password-fd", "3", path], capture_output=True, timeout=60,
                                env=dict(self.env, SOURCE=secret), start_new_session=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, SYNTAX_FAILURE, b"ridaviz-batch: --password-fd cannot be used with -p or -securePassword\n"))
        self.assertEqual(self.sim.requests(), [])

    def test_command_time_as_a_number(self):
        result = self.batch("--json", "-cmdTime", lines=[ETH0_LINE, ETH0_LINE])
        self.assertEqual(result.returncode, 0, result)
        for line in result.stdout.decode().splitlines():
            record = json.loads(line)
            self.assertIsInstance(record["cmd_time"], (int, float))
            self.assertNotIn("detail", record)

    def test_port_without_destination_names_the_target_used(self):
        saved = run(BINARY, self.env, "-d", self.sim.host, "-port", str(self.sim.port), "-http", "-default")
        self.assertEqual(saved.returncode, 0, saved)
        result = run(BATCH, self.env, "-noHeader", "-http", "-port", "1", "-u", self.sim.user, "-p", self.sim.password, "-",
                     stdin=(ETH0_LINE + "\n").encode())
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, b"ridaviz-batch: -port applies only with -d; the target is the saved default"
                         b" %s:%d\n" % (self.sim.host.encode(), self.sim.port))
        self.assertTrue(result.stdout.endswith(SUCCESS))


class TraceAndDiskTest(BatchTestCase):
    @staticmethod
    def files(root):
        return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)

    def test_secrets_masked_and_no_other_files_than_a_run_leaves(self):
        run_temp, run_env = fresh_environment(self)
        single = run(BINARY, run_env, *self.sim.client_args(), "/net/if", "show")
        self.assertEqual(single.returncode, 0, single)

        trace = os.path.join(self.temp, "home", "trace.log")
        self.env["RIDAVIZ_TRACE"] = trace
        result = self.batch(lines=[ETH0_LINE, "/stor/pool delete -name pool0", ETH0_LINE], options=["-silent"])
        self.assertEqual(result.returncode, 0, result)
        with open(trace, "rb") as f:
            traced = f.read()
        self.assertIn(b"/stor/pool delete -name pool0", traced)
        password = self.sim.password.encode()
        for form in (password, base64.b64encode(password),
                     base64.b64encode(b"%s:%s" % (self.sim.user.encode(), password))):
            self.assertNotIn(form, traced)
        os.remove(trace)
        os.remove(os.path.join(self.temp, "commands"))
        self.assertEqual(self.files(self.temp), self.files(run_temp))

    def test_saved_credentials_apply(self):
        saved = run(BINARY, self.env, *self.sim.client_args(), "-saveUser")
        self.assertEqual(saved.returncode, 0, saved)
        result = run(BATCH, self.env, "-d", self.sim.host, "-port", str(self.sim.port), "-http", "-noHeader", "-",
                     stdin=(ETH0_LINE + "\n").encode())
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(self.sim.requests()[-1]["authenticated"])


class SignalTest(BatchTestCase):
    def test_first_signal_stops_reading_and_the_batch_ends_by_it(self):
        process = subprocess.Popen([BATCH, *self.sim.client_args(), "-noHeader", "-"], env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        try:
            process.stdin.write((ETH0_LINE + "\n").encode())
            process.stdin.flush()
            output = b""
            while not output.endswith(SUCCESS):
                piece = os.read(process.stdout.fileno(), 4096)
                self.assertTrue(piece, output)
                output += piece
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(60), -signal.SIGTERM)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdin.close()
            process.stdout.close()
        self.assertEqual(self.commands_sent(), [ETH0_LINE])

    def slow_batch(self, *args):
        """Starts the batch on two lines whose first answer arrives a byte at a time, slowly, and
        returns it once its first bytes arrived."""
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("/net/if show\n" + ETH0_LINE + "\n")
        process = subprocess.Popen([BATCH, *self.sim.client_args(), "-noHeader", *args, path], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    def test_first_interrupt_lets_the_command_in_progress_finish(self):
        # The answer comes slowly, so that the signal meets the command in the middle of it.
        self.sim.inject(match="/tovi/cli", pieces=40, piece_delay=0.05)
        process = self.slow_batch()
        output = os.read(process.stdout.fileno(), 4096)
        self.assertTrue(output)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        output += out
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertTrue(output.startswith(b"Name  Role"), output)
        self.assertTrue(output.endswith(SUCCESS), output)
        self.assertEqual(err, b"ridaviz-batch: stopped after line 1; later lines not run\n")
        self.assertEqual(self.commands_sent(), ["/net/if show"])

    def test_first_termination_ends_the_exchange_in_progress_at_once(self):
        # An answer of a byte a second would take minutes: the signal ends it in the middle.
        for number, (signal_number, json_output) in enumerate(((signal.SIGTERM, False), (signal.SIGHUP, True))):
            with self.subTest(signal=signal_number, json=json_output):
                self.sim.clear_requests()
                self.sim.inject(match="/tovi/cli", pieces=1, piece_delay=1)
                process = self.slow_batch(*(["--json"] if json_output else []))
                if not json_output:
                    self.assertTrue(os.read(process.stdout.fileno(), 1))
                else:
                    while not self.commands_sent():
                        self.sim.requests()
                process.send_signal(signal_number)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, -signal_number)
                self.assertNotIn(SUCCESS, out)
                if json_output:
                    record = json.loads(out)
                    self.assertEqual((record["line"], record["code_hex"], record["detail"]),
                                     (1, "0x4", "interrupted; the command may have run"))
                    self.assertEqual(err, b"ridaviz-batch: stopped after line 1; later lines not run\n")
                else:
                    self.assertTrue(out.endswith(failure("0x4") + b"The specified operation could not be completed."
                                                 b" Record the error code and go to the Brenlo Online Support website"
                                                 b" for all your support options. (Error Code:0x4)\n"), out)
                    self.assertEqual(err, b"ridaviz-batch: line 1: interrupted; the command may have run\n"
                                     b"ridaviz-batch: stopped after line 1; later lines not run\n")
                self.assertEqual(self.commands_sent(), ["/net/if show"])
                self.sim.clear_injections()

    def test_first_signal_ends_a_question_in_progress(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("/stor/pool delete -name pool0\n" + ETH0_LINE + "\n")
        terminal = Terminal(self)
        process = terminal.start([BATCH, *self.sim.client_args(), "-noHeader", path], self.env)
        terminal.expect(b"(yes|no): ")
        process.send_signal(signal.SIGINT)
        status, out, err = terminal.finish()
        self.assertEqual(status, -signal.SIGINT)
        self.assertIn(failure("0x4"), out)
        self.assertNotIn(b"(yes|no)", out)
        self.assertEqual(self.commands_sent(), ["/stor/pool delete -name pool0"])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""ridaviz-batch end to end against the simulator: its output equals that of separate ridaviz runs,
its commands share one connection, refused lines send nothing, the failure policy, the dialogues
without a terminal, and the end by a signal."""

import base64
import hashlib
import json
import os
import pty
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
        self.assertEqual(batch.stderr, b"")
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
        self.assertEqual(len(records), len(table))
        for number, (record, single, (line, _)) in enumerate(zip(records, runs, table), 1):
            with self.subTest(line=line):
                self.assertEqual(list(record), ["line", "command", "code", "code_hex", "result", "data", "status"])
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
                    self.assertEqual(result.stderr, b"ridaviz-batch: line 2: %s\n" % reason.encode())
                if len(sent) == 3:
                    self.assertNotEqual(requests[2]["connection"], requests[1]["connection"])

    def test_certificate_question_without_terminal_rejects_and_stops(self):
        result = self.batch(lines=[ETH0_LINE, ETH0_LINE])
        self.assertEqual(result.returncode, 1)
        self.assertIn(failure("0x1000100"), result.stdout)
        self.assertEqual(self.commands_sent(), [])


def run_on_a_terminal(command, env, typed, **options):
    """Runs `command` in a new session whose controlling terminal is a fresh pseudo-terminal with
    `typed` already typed on it; standard input is what `options` say (nothing by default)."""
    master, slave = pty.openpty()
    try:
        os.write(master, typed)
        name = os.ttyname(slave)

        def take_terminal():  # the new session's first terminal becomes its controlling one
            os.close(os.open(name, os.O_RDWR))

        options.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(command, env=env, capture_output=True, timeout=120, start_new_session=True,
                              preexec_fn=take_terminal, **options)
    finally:
        os.close(slave)
        os.close(master)


class TerminalTest(BatchTestCase):
    https = True

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        # Full handshakes only: a reconnection shows the certificate again.
        self.sim = start_simulator(self, https=True, extra_args=["--no-resumption"])

    def test_one_certificate_decision_for_the_batch_across_a_reconnection(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write((ETH0_LINE + "\n") * 3)
        # The second request finds its connection closed: the third goes on a new one.
        self.sim.inject(match="/tovi/cli", skip=1, no_answer=True)
        before = self.sim.control("GET", "/simulator/connections")
        # Two answers typed ahead: a second question would take the second one.
        process = run_on_a_terminal([BATCH, *self.sim.client_args(), "-noHeader", "--keep-going", path], self.env,
                                    b"\n\n")
        after = self.sim.control("GET", "/simulator/connections")
        self.assertEqual(process.returncode, 1, process)
        self.assertEqual(process.stdout.count(b"Please input your selection"), 1, process.stdout)
        self.assertEqual(process.stdout.count(SUCCESS), 2)
        self.assertEqual(after["handshakes"] - before["handshakes"], 3)  # two of the batch, one control
        self.assertEqual(len(self.commands_sent()), 3)  # the dropped request is not repeated


    def test_secure_password_is_read_from_the_terminal_once(self):
        # The commands come on standard input; the password only from the terminal.
        process = run_on_a_terminal([BATCH, "-d", self.sim.host, "-port", str(self.sim.port), "-u", self.sim.user,
                                     "-securePassword", "-sslPolicy", "accept", "-noHeader", "-"], self.env,
                                    self.sim.password.encode() + b"\n", stdin=None,
                                    input=((ETH0_LINE + "\n") * 2).encode())
        self.assertEqual(process.returncode, 0, process)
        self.assertTrue(process.stdout.startswith(b"Password: \n"), process.stdout)
        self.assertEqual(process.stdout.count(b"Password: "), 1)
        self.assertEqual(process.stdout.count(SUCCESS), 2)
        self.assertTrue(all(r["authenticated"] for r in self.sim.requests()))

    def test_another_certificate_after_a_reconnection_is_asked_for_again(self):
        later = make_certificate(self.temp, "later")
        self.sim.stop()
        # Injected at start, so that no control request takes a handshake: the batch's first
        # connection gets the first certificate, its reconnection the later one.
        self.sim = start_simulator(self, https=True, extra_args=["--no-resumption", "--later-cert", "1", *later],
                                   inject=[{"match": "/tovi/cli", "skip": 1, "no_answer": True, "times": 1}])
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write((ETH0_LINE + "\n") * 3)
        # The second command's connection closes unanswered; the third goes on a new connection.
        process = run_on_a_terminal([BATCH, *self.sim.client_args(), "-noHeader", "--keep-going", path], self.env,
                                    b"\n\n")
        self.assertEqual(process.returncode, 1, process)
        self.assertEqual(process.stdout.count(b"Please input your selection"), 2, process.stdout)
        fingerprints = [line for line in process.stdout.splitlines() if line.startswith(b"SHA-256:")]
        self.assertEqual(len(set(fingerprints)), 2, fingerprints)
        self.assertEqual(process.stdout.count(SUCCESS), 2)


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
                    self.assertEqual(result.stderr, refused_reason(1, self.sim.certificate))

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
            (["--pin-sha256"], reason),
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
        questions = stdout + shown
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


class BadInputTest(BatchTestCase):
    REFUSED = [
        ("client option first", b"-saveUser\n"),
        ("activity first", b"-upload -file x\n"),
        ("help option first", b"-h\n"),
        ("unterminated quote", b"/net/if show -name 'eth0\n"),
        ("trailing backslash", b"/net/if show -name eth0\\\n"),
        ("over 64 KiB", b"/net/if show -name " + b"e" * 65536 + b"\n"),
        ("NUL", b"/net/if show -name eth0\0\n"),
        ("invalid UTF-8", b"/net/if show -name \xffeth0\n"),
        ("last line without line end", b"/net/if show -name eth1"),
    ]

    def test_each_refused_line_sends_nothing(self):
        for name, bad in self.REFUSED:
            with self.subTest(name):
                self.sim.clear_requests()
                result = self.batch("-noHeader", data=(ETH0_LINE + "\n").encode() + bad)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(SUCCESS + SYNTAX_FAILURE), result.stdout[-200:])
                self.assertEqual(self.commands_sent(), [ETH0_LINE])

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

    def test_first_signal_lets_the_command_in_progress_finish(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("/net/if show\n" + ETH0_LINE + "\n")
        # The answer comes slowly, so that the signal meets the command in the middle of it.
        self.sim.inject(match="/tovi/cli", pieces=40, piece_delay=0.05)
        process = subprocess.Popen([BATCH, *self.sim.client_args(), "-noHeader", path], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
        try:
            output = os.read(process.stdout.fileno(), 4096)
            self.assertTrue(output)
            process.send_signal(signal.SIGHUP)
            output += process.stdout.read()
            self.assertEqual(process.wait(60), -signal.SIGHUP)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        self.assertTrue(output.startswith(b"Name  Role"), output)
        self.assertTrue(output.endswith(SUCCESS), output)
        self.assertEqual(self.commands_sent(), ["/net/if show"])

    def test_first_signal_ends_a_question_in_progress(self):
        path = os.path.join(self.temp, "commands")
        with open(path, "w") as f:
            f.write("/stor/pool delete -name pool0\n" + ETH0_LINE + "\n")
        master, slave = pty.openpty()
        name = os.ttyname(slave)

        def take_terminal():
            os.close(os.open(name, os.O_RDWR))

        process = subprocess.Popen([BATCH, *self.sim.client_args(), "-noHeader", path], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True,
                                   preexec_fn=take_terminal)
        try:
            output = b""
            while not output.endswith(b"(yes|no): "):
                piece = os.read(process.stdout.fileno(), 4096)
                self.assertTrue(piece, output)
                output += piece
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(60), -signal.SIGINT)
            output += process.stdout.read()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
            os.close(slave)
            os.close(master)
        self.assertIn(failure("0x4"), output)
        self.assertEqual(self.commands_sent(), ["/stor/pool delete -name pool0"])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Management commands end to end over HTTP against the simulator: the output of a command, result
reporting, dialogues through standard input, the parameters the server receives, transport
failures and their codes, and secrets kept out of the trace."""

import base64
import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, failure, fresh_environment, run_client  # noqa: E402
from scripted_server import start_scripted_server  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

SUCCESS = b"Operation completed successfully.\n"
CLOSED_BEFORE_ANSWER = b"the connection closed before the answer; the command may have run\n"
GOT_NOTHING = failure("0x1000102") + (
    b"The system was unable establish a secure connection to the storage server. (Error Code:0x1000102)\n")
ACCESS_TEXT = b"You do not have access to perform the requested operation. (Error Code:0x6000001)\n"


def header(sim):
    return b"Storage system address: %s\nStorage system port: %d\nHTTP connection\n\n" % (
        sim.host.encode(), sim.port)


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CommandOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.sim.clear_injections()

    def client(self, *args, stdin=b"", **kw):
        return run_client(self.env, *self.sim.client_args(**kw), *args, stdin=stdin)

    def test_listing_prints_header_data_and_result(self):
        result = self.client("/net/if", "show")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.startswith(header(self.sim)), result.stdout)
        data = result.stdout[len(header(self.sim)):-len(SUCCESS)]
        self.assertIn(b"eth0", data)
        self.assertTrue(result.stdout.endswith(SUCCESS))
        self.assertEqual(result.stderr, b"")
        request = self.sim.last_request("/tovi/cli")
        self.assertEqual(request["command"], {"CMD": "/net/if show", "SYNTAX": "Keld", "SYNTAXVER": "1"})
        self.assertEqual(request["extra_in"]["ProtocolVersion"], "2")
        self.assertRegex(request["extra_in"]["ClientTimeUtc"], r"^\d{8}T\d{6}$")
        self.assertNotIn("-GMTOFF", request["extra_in"])
        self.assertEqual(request["user"], self.sim.user)
        self.assertTrue(request["authenticated"])
        self.assertTrue(request["headers"]["User-Agent"].startswith("TOVI CLI "))

    # Which stream each line of a failure takes is tabled in full by the result report's unit test;
    # here the real streams, with the header and the server's data around the failure.
    def test_failing_result_and_the_output_switches(self):
        data = b"No object /no/such. Enter help for the list of objects.\n"
        text = b"The requested object could not be found on the system. Recheck the command name. (Error Code:0x1000300)\n"
        cases = [
            ([], 1, header(self.sim) + data + failure("0x1000300") + text, b""),
            (["-noHeader"], 1, data + failure("0x1000300") + text, b""),
            (["-silent"], 1, data + text, b""),
            (["-enableStdErr"], 1, header(self.sim) + data, failure("0x1000300") + text),
        ]
        for options, status, stdout, stderr in cases:
            with self.subTest(options=options):
                result = self.client(*options, "/no/such", "show")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (status, stdout, stderr))

    def test_success_goes_to_standard_output_with_enable_stderr(self):
        result = self.client("-enableStdErr", "-noHeader", "/sys/general", "show")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(SUCCESS))
        self.assertEqual(result.stderr, b"")

    def test_command_time_is_asked_and_printed_last(self):
        result = self.client("-noHeader", "-cmdTime", "/sys/general", "show")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"Operation completed successfully\.\n\n\d+\.\d{3}\n$")
        self.assertEqual(self.sim.last_request()["extra_in"]["CmdTime"], "true")
        result = self.client("-noHeader", "-silent", "/sys/general", "show")
        self.assertEqual(self.sim.last_request()["extra_in"]["Silent"], "true")
        self.assertNotIn("CmdTime", self.sim.last_request()["extra_in"])

    def test_gmt_offsets_reach_the_server(self):
        cases = [(["-gmtoff", "+5:30"], None, "19800"), (["-gmtoff", "-0:30"], None, "-1800"),
                 (["-gmtoff", "13:45"], None, "49500"), (["-gmtoff", "0"], None, "0"),
                 (["-gmtoff", "auto"], "EST5", "-18000"), (["-gmtoff", "auto"], "UTC0", "0"),
                 ([], None, None)]
        for options, zone, expected in cases:
            with self.subTest(options=options, zone=zone):
                env = dict(self.env)
                if zone:
                    env["TZ"] = zone
                result = run_client(env, *self.sim.client_args(), *options, "/sys/general", "show")
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(self.sim.last_request()["extra_in"].get("-GMTOFF"), expected)

    def test_access_denied_texts_follow_the_credential_options(self):
        base = ["-d", self.sim.host, "-port", str(self.sim.port), "-http", "-noHeader"]
        cases = [
            ([], b"You do not have access to perform the requested operation. Please check the user name and password. (Error Code:0x6000001)\n"),
            (["-p", "x"], b"The user name is not specified. Please use \"-u <user_name>\". (Error Code:0x6000001)\n"),
            (["-u", "admin"], b"The password is not specified. Please use \"-p <password> or -securePassword\". (Error Code:0x6000001)\n"),
            (["-u", "admin", "-p", "wrong"], ACCESS_TEXT),
        ]
        for options, text in cases:
            with self.subTest(options=options):
                result = run_client(self.env, *base, *options, "/sys/general", "show")
                self.assertEqual((result.returncode, result.stdout), (1, failure("0x6000001") + text))

    def test_http_statuses_give_their_codes(self):
        cases = [(403, "0x6000001"), (404, "0x1000300"), (405, "0x1000301"), (500, "0x1000303"),
                 (503, "0x1000302"), (599, "0x1000304"), (502, "0x100000a")]
        for status, code in cases:
            with self.subTest(status=status):
                self.sim.inject(status=status)
                result = self.client("-noHeader", "/sys/general", "show")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(failure(code)), result.stdout)

    def test_array_errors_of_a_command_are_not_results(self):
        # A command answer with status 299 or 298 carries no chunk stream.
        for status in (298, 299):
            with self.subTest(status=status):
                self.sim.inject(status=status)
                result = self.client("-noHeader", "/sys/general", "show")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(failure("0x100000c")), result.stdout)

    def test_broken_streams_give_their_codes(self):
        cases = [("header", "0x100000a"), ("trailer", "0x100000a"), ("no_result", "0x100000c"),
                 ("bad_code", "0x100000c"), ("truncated", "0x100000c")]
        for malformed, code in cases:
            with self.subTest(malformed=malformed):
                self.sim.inject(malformed=malformed)
                result = self.client("-noHeader", "/sys/general", "show")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(failure(code) + self._text(code)), result.stdout)

    def _text(self, code):
        return {
            "0x100000a": b"The system was unable to connect to the storage server. (Error Code:0x100000a)\n",
            "0x100000c": b"The system encountered an unexpected error. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x100000c)\n",
        }[code]

    def test_double_quotes_the_command_text_cannot_carry_are_refused(self):
        # The command text escapes nothing: a quote that would begin or end quoting on the server's
        # side changes the command, so nothing is sent.
        refused = [
            (["-contact", 'Hall B "east"'], 4),
            (["-name", '"x', " -contact evil"], 4),
            (["-contact", ""], None),
            (["-location", 'a"\tb'], 4),
        ]
        syntax = failure("0x1000018") + (
            b"There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)\n")
        trace = os.path.join(self.temp, "trace.log")
        for arguments, position in refused:
            with self.subTest(arguments=arguments):
                self.sim.clear_requests()
                if os.path.exists(trace):
                    os.remove(trace)
                result = run_client(dict(self.env, RIDAVIZ_TRACE=trace), *self.sim.client_args(), "-noHeader",
                                    "/sys/general", "set", *arguments)
                if position is None:  # an empty argument without a quote goes, quoted
                    self.assertEqual(self.sim.last_request()["command"]["CMD"], '/sys/general set -contact ""')
                    continue
                self.assertEqual((result.returncode, result.stdout), (1, syntax))
                self.assertEqual(result.stderr, b"argument %d of the command cannot be sent: it begins with a double "
                                                b"quote, or holds one and must itself be quoted\n" % position)
                self.assertEqual(self.sim.requests(), [])
                with open(trace, "rb") as f:
                    traced = f.read()
                self.assertIn(b" ERROR CLIClient ", traced)
                named = arguments[position - 3].encode().replace(b"\t", b"\\t")  # the trace escapes controls
                self.assertIn(b"Argument %d of the command cannot be sent faithfully: [%s]" % (position, named), traced)
        # A quote inside an argument that needs no quoting is sent as typed.
        result = self.client("-noHeader", "/sys/general", "set", "-contact", 'a"b')
        self.assertEqual(self.sim.last_request()["command"]["CMD"], '/sys/general set -contact a"b')

    def test_time_out_against_a_delayed_answer(self):
        self.sim.inject(delay=4)
        result = self.client("-noHeader", "-t", "1", "/sys/general", "show")
        self.assertEqual((result.returncode, result.stdout),
                         (1, failure("0x3") + b"The connection has timed out. (Error Code:0x3)\n"))

    def test_refused_connection(self):
        result = run_client(self.env, "-d", "127.0.0.1", "-port", str(free_port()), "-http", "-noHeader",
                            "-u", "admin", "-p", "x", "/sys/general", "show")
        self.assertEqual((result.returncode, result.stdout), (1, failure("0x100000a") + self._text("0x100000a")))

    def test_incomplete_operation_exits_2(self):
        result = self.client("-noHeader", "/stor/pool", "delete", "-name", "pool0", stdin=b"no\n")
        self.assertEqual(result.returncode, 2, result)
        self.assertNotIn(b"Operation failed", result.stdout)
        self.assertNotIn(b"0x13ffffe", result.stdout)
        self.sim.inject(status=299, error_code="0x13ffffe")
        result = self.client("-noHeader", "-silent", "/sys/general", "show")
        self.assertEqual(result.returncode, 1)


class DialogueTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.sim = start_simulator(self)

    def client(self, *args, stdin=b"", env=None):
        return run_client(env or self.env, *self.sim.client_args(), "-noHeader", *args, stdin=stdin)

    def test_confirmation_is_asked_until_an_accepted_answer(self):
        result = self.client("/stor/pool", "delete", "-name", "pool0", stdin=b"maybe\nYES\n")
        self.assertEqual(result.returncode, 0, result)
        requests = self.sim.requests()
        self.assertEqual(len(requests), 2)
        self.assertNotIn("ConfirmInput", requests[0]["extra_in"])
        self.assertEqual(requests[1]["extra_in"]["ConfirmInput"], "YES")
        self.assertEqual(requests[1]["extra_in"]["ConfirmContext"], "pool-delete:pool0")
        self.assertEqual(requests[1]["connection"], requests[0]["connection"])  # one connection
        question = b"Pool pool0 and all data in it will be deleted. Do you want to continue? (yes|no): "
        self.assertEqual(result.stdout, question * 2 + b"Pool pool0 deleted.\n" + SUCCESS)

    def test_an_answer_whose_connection_closes_unanswered_is_sent_once(self):
        # The answer to the question is the second request of the connection: the server reads it
        # and closes the connection without a word. It may have run it, so it never goes again.
        for inject, dropped in (({"skip": 1}, 2), ({}, 1)):
            with self.subTest(dropped=dropped):
                self.sim.clear_requests()
                self.sim.inject(dict(inject, match="/tovi/cli", no_answer=True))
                result = self.client("/stor/pool", "delete", "-name", "pool0", stdin=b"yes\n")
                self.assertEqual((result.returncode, result.stderr), (1, CLOSED_BEFORE_ANSWER), result)
                self.assertTrue(result.stdout.endswith(GOT_NOTHING), result.stdout)
                requests = self.sim.requests()
                self.assertEqual(len(requests), dropped, requests)
                self.assertEqual([r["extra_in"].get("ConfirmInput") for r in requests], [None, "yes"][:dropped])
                self.assertIsNone(requests[-1]["status"])

    def test_a_request_whose_connection_is_reset_unanswered_may_have_run(self):
        def reset(connection, _request):  # read the whole request, then reset the connection
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        server = start_scripted_server(self, reset)
        result = run_client(self.env, "-d", "127.0.0.1", "-port", str(server.port), "-http", "-noHeader", "-u", "a",
                            "-p", "b", "/sys/general", "show")
        self.assertEqual((result.returncode, result.stderr), (1, CLOSED_BEFORE_ANSWER), result)
        self.assertTrue(result.stdout.startswith(failure("0x100000a")), result.stdout)
        self.assertEqual(len(server.requests), 1)

    def test_password_dialogue_with_confirmation_and_mismatch_then_a_third_request(self):
        create = self.client("/stor/pool", "create", "-name", "vault", "-disks", "4", "-encrypt", "yes",
                             stdin=b"secret-pass-1\nsecret-pass-2\nsecret-pass-1\nsecret-pass-1\n")
        self.assertEqual(create.returncode, 0, create)
        self.assertEqual(create.stdout.count(b"Password: "), 2)
        self.assertEqual(create.stdout.count(b"Confirm password: "), 2)
        self.assertEqual(create.stdout.count(b"Passwords do not match.\n"), 1)
        self.assertNotIn(b"secret-pass", create.stdout + create.stderr)
        self.assertEqual(self.sim.last_request()["extra_in"]["SecPasswdPoolPassphrase"], "***")

        self.sim.clear_requests()
        trace = os.path.join(self.temp, "trace.log")
        env = dict(self.env, RIDAVIZ_TRACE=trace)
        delete = self.client("/stor/pool", "delete", "-name", "vault", stdin=b"yes\nsecret-pass-1\n", env=env)
        self.assertEqual(delete.returncode, 0, delete)
        third = self.sim.requests()[2]["extra_in"]
        for name in ("ProtocolVersion", "ConfirmInput", "ConfirmContext", "SecPasswdPoolPassphrase", "ClientTimeUtc"):
            self.assertIn(name, third)
        self.assertEqual((third["ConfirmInput"], third["ConfirmContext"]), ("yes", "pool-delete:vault"))

        with open(trace, "rb") as f:
            traced = f.read()
        self.assertIn(b"SecPasswdPoolPassphrase=<masked>", traced)
        self.assertIn(b"Authorization: <masked>", traced)
        credentials = ("%s:%s" % (self.sim.user, self.sim.password)).encode()
        for secret in (b"secret-pass-1", self.sim.password.encode(), base64.b64encode(credentials),
                       base64.b64encode(b"secret-pass-1")):
            self.assertNotIn(secret, traced)


class ExchangeLimitsTest(unittest.TestCase):
    """Which time limits each exchange runs under, as the trace records them: without -t an
    exchange that stays silent for 600 s ends (libcurl's low-speed limit of 1 byte/s over 600 s),
    however long one that makes progress takes; with -t the whole exchange and its connection get
    that many seconds and nothing else applies."""

    WITHOUT = b"Exchange limits: timeout=0 connecttimeout=0 lowspeedlimit=1 lowspeedtime=600"
    WITH_7 = b"Exchange limits: timeout=7 connecttimeout=7 lowspeedlimit=0 lowspeedtime=0"

    def test_limits_with_and_without_a_time_out(self):
        sim = start_simulator(self)
        temp, env = fresh_environment(self)
        upload = os.path.join(temp, "up.txt")
        with open(upload, "wb") as f:
            f.write(b"limits\n")
        exchanges = [
            ["/sys/general", "show"],
            ["-upload", "-f", upload, "file", "-filename", "limits.txt"],
            ["-download", "-d", temp, "file", "-name", "limits.txt"],
        ]
        for timeout, expected in (([], self.WITHOUT), (["-t", "7"], self.WITH_7)):
            for exchange in exchanges:
                with self.subTest(timeout=timeout, exchange=exchange[0]):
                    trace = os.path.join(temp, "trace.log")
                    if os.path.exists(trace):
                        os.remove(trace)
                    result = run_client(dict(env, RIDAVIZ_TRACE=trace), *sim.client_args(), *timeout, "-noHeader",
                                        *exchange)
                    self.assertEqual(result.returncode, 0, result)
                    with open(trace, "rb") as f:
                        limits = [line.split(b" ", 5)[5] for line in f.read().splitlines()
                                  if b" Exchange limits: " in line]
                    self.assertEqual(limits, [expected])
            os.remove(os.path.join(sim.files, "limits.txt"))
            os.remove(os.path.join(temp, "limits.txt"))


class RedirectTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def test_credentials_do_not_follow_a_redirect_to_another_host(self):
        other = start_simulator(self, host="127.0.0.2")
        first = start_simulator(self, inject=[{"redirect": other.url, "match": "/tovi/cli"}])
        result = run_client(self.env, *first.client_args(), "-noHeader", "/sys/general", "show")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(failure("0x6000001")), result.stdout)
        self.assertTrue(first.last_request()["authorization"])
        arrived = other.last_request()
        self.assertEqual(arrived["method"], "POST")
        self.assertFalse(arrived["authorization"])

    def test_a_command_follows_redirects_as_a_post_with_its_body(self):
        # An answer arrived, so the request that follows the redirect is no repetition.
        other = start_simulator(self, host="127.0.0.2")
        first = start_simulator(self)
        for status in (301, 307, 308):
            with self.subTest(status=status):
                other.clear_requests()
                first.inject(redirect=other.url, redirect_status=status, match="/tovi/cli")
                result = run_client(self.env, *first.client_args(), "-noHeader", "/sys/general", "show")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(failure("0x6000001")), result.stdout)
                redirected = first.last_request()
                self.assertEqual(redirected["status"], status)
                # The other origin refuses it unread (no credentials): its announced length tells.
                arrived = [(r["method"], int(r["headers"]["Content-Length"])) for r in other.requests()]
                self.assertEqual(arrived, [("POST", redirected["body_bytes"])])


class UnresolvableHostTest(unittest.TestCase):
    def test_unresolvable_host(self):
        """Runs in a private mount namespace whose resolv.conf names only 127.0.0.1, so that no
        query leaves this machine."""
        temp, env = fresh_environment(self)
        resolv = os.path.join(temp, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        unshare = shutil.which("unshare")
        if not unshare or subprocess.run([unshare, "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no private mount namespace here")
        script = 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"'
        result = subprocess.run(
            [unshare, "-m", "sh", "-c", script, "sh", resolv, BINARY, "-d", "storage.ridaviz.invalid", "-http",
             "-noHeader", "-u", "admin", "-p", "x", "/sys/general", "show"],
            env=env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, failure("0x100001b") +
                         b"Unable to resolve the specified remote host address. (Error Code:0x100001b)\n")


if __name__ == "__main__":
    unittest.main()

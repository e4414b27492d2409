#!/usr/bin/env python3
"""The server certificate decision end to end over HTTPS: certificate policies, the interactive
dialogue on standard input, stored certificates trusted by later runs, the security levels of the
settings file and an expired certificate; against the simulator and against `openssl s_server`."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment, run_client  # noqa: E402
from simulator_fixture import make_certificate, start_simulator  # noqa: E402

SUCCESS = b"Operation completed successfully.\n"
NOT_TRUSTED = (b"Operation failed. Error code: 0x1000100\n"
               b"Unable to validate the specified certificate. (Error Code:0x1000100)\n")
MENU_HEAD = b"Would you like to:\n  [1] Accept the certificate for this session\n  [2] Reject the certificate\n"
STORE_LINE = b"  [3] Accept and store\n"
PROMPT = b"Please input your selection (The default selection is [1]): "


def setUpModule():
    temp = tempfile.mkdtemp(prefix="ridaviz-e2e-probe-")
    try:
        env = dict(os.environ, HOME=temp, XDG_DATA_HOME=temp, RIDAVIZ_CONFIG_DIR=temp)
        if b"(Error Code:0x1)" in run_client(env, "-certList").stdout:
            raise unittest.SkipTest("this build has no trusted certificate store")
    finally:
        shutil.rmtree(temp, True)


class SimulatorTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=True)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def client(self, *args, stdin=b"", env=None):
        return run_client(env or self.env, *self.sim.client_args(), "-noHeader", *args, "/sys/general", "show",
                          stdin=stdin)

    def assertAccepted(self, result):
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith(SUCCESS), result.stdout)

    def assertRejected(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, NOT_TRUSTED, b""))

    def stored(self):
        return run_client(self.env, "-certList").stdout

    def test_header_names_https(self):
        result = run_client(self.env, *self.sim.client_args(), "-sslPolicy", "accept", "/sys/general", "show")
        self.assertTrue(result.stdout.startswith(b"Storage system address: 127.0.0.1\nStorage system port: %d\n"
                                                 b"HTTPS connection\n\n" % self.sim.port), result.stdout)
        self.assertTrue(self.sim.last_request()["tls"])

    def test_policies(self):
        self.assertRejected(self.client("-sslPolicy", "reject"))
        silent = self.client("-silent")  # -silent rejects unless trusted
        self.assertEqual((silent.returncode, silent.stdout), (1, NOT_TRUSTED.split(b"\n", 1)[1]))
        self.assertAccepted(self.client("-sslPolicy", "accept"))
        self.assertEqual(self.stored(), b"")
        self.assertAccepted(self.client("-sslPolicy", "store"))
        self.assertIn(b"127.0.0.1", self.stored())
        # Trusted from now on, whatever the policy, without a question.
        self.assertAccepted(self.client("-sslPolicy", "reject"))
        result = self.client()
        self.assertAccepted(result)
        self.assertNotIn(b"Remote certificate:", result.stdout)

    def test_interactive_answers(self):
        menu = b"Remote certificate:\n"
        cases = [
            (b"\n", True, 1, False),  # Enter
            (b"", False, 1, False),  # end of input: nobody answered
            (b"4\n", False, 2, False),  # an answer asked again, then the end of input
            (b"1\n", True, 1, False),
            (b"2\n", False, 1, False),
            (b"4\nyes\n 1\n1 \n2\n", False, 5, False),
            (b"3\n", True, 1, True),
            (b"3", True, 1, True),  # an answer without a line end is still an answer
        ]
        for typed, accepted, prompts, stored in cases:
            with self.subTest(typed=typed):
                temp, env = fresh_environment(self)
                result = self.client(stdin=typed, env=env)
                self.assertTrue(result.stdout.startswith(menu), result.stdout)
                self.assertIn(b"\nId:", result.stdout)
                self.assertIn(MENU_HEAD + STORE_LINE + PROMPT * prompts, result.stdout)
                self.assertEqual(result.stdout.count(PROMPT), prompts)
                if accepted:
                    self.assertAccepted(result)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stdout.endswith(NOT_TRUSTED))
                listed = run_client(env, "-certList").stdout
                self.assertEqual(bool(listed), stored, listed)
                again = run_client(env, *self.sim.client_args(), "-noHeader", "-sslPolicy", "reject",
                                   "/sys/general", "show")
                self.assertEqual(again.returncode, 0 if stored else 1)

    def test_end_of_input_rejects_and_sends_nothing(self):
        self.sim.clear_requests()
        command = [os.path.abspath(BINARY), *self.sim.client_args(), "-noHeader", "/sys/general", "show"]
        for stdin in ("an empty pipe", "/dev/null"):
            with self.subTest(stdin=stdin):
                if stdin == "/dev/null":
                    result = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=60)
                else:
                    result = subprocess.run(command, env=self.env, input=b"", capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 1, result)
                self.assertTrue(result.stdout.endswith(PROMPT + b"\n" + NOT_TRUSTED), result.stdout)
                self.assertEqual(self.sim.requests(), [])
        self.assertEqual(self.stored(), b"")
        # What a script does instead: accept (any server at all), or trust the certificate first.
        self.assertAccepted(self.client("-sslPolicy", "accept"))
        with open(self.sim.certificate, "rb") as f:
            certificate = f.read()
        path = os.path.join(self.temp, "storage.pem")
        with open(path, "wb") as f:
            f.write(certificate)
        self.assertEqual(run_client(self.env, "-certImport", path).returncode, 0)
        self.assertAccepted(self.client("-sslPolicy", "reject"))

    def test_security_levels_from_the_settings_file(self):
        settings = os.path.join(self.env["RIDAVIZ_CONFIG_DIR"], "ridaviz_security.conf")
        with open(settings, "w") as f:
            f.write("SecurityLevel = low\n")
        result = self.client("-sslPolicy", "reject")
        self.assertAccepted(result)
        self.assertNotIn(b"Remote certificate:", result.stdout)
        self.assertEqual(self.stored(), b"")
        with open(settings, "w") as f:
            f.write("SecurityLevel=high\n")
        for policy in ("accept", "store", "interactive"):
            with self.subTest(policy=policy):
                self.assertRejected(self.client("-sslPolicy", policy, stdin=b"1\n"))
        self.assertEqual(self.stored(), b"")
        # A certificate stored earlier is trusted at the high level too.
        os.remove(settings)
        self.assertAccepted(self.client("-sslPolicy", "store"))
        with open(settings, "w") as f:
            f.write("SecurityLevel=high\n")
        self.assertAccepted(self.client("-sslPolicy", "reject"))

    def test_https_never_redirects_to_http(self):
        plain = start_simulator(self, host="127.0.0.2")
        self.sim.inject(redirect=plain.url)
        result = self.client("-sslPolicy", "accept")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(b"Operation failed. Error code: 0x100000a\n"), result.stdout)
        self.assertIsNone(plain.last_request())


def fingerprint_of(path):
    """`openssl x509 -fingerprint -sha256` of a PEM certificate file: "AB:01:..."."""
    line = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-fingerprint", "-sha256"],
                          capture_output=True, check=True, text=True, timeout=60).stdout.strip()
    return line.split("=", 1)[1]


class ForgedCertificateTest(unittest.TestCase):
    """A certificate forged from the genuine one: its issuer, subject, serial and validity on a key
    of the forger. The question shows the same Id for both; only the SHA-256 line tells them apart."""

    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def question(self, certificate, key):
        sim = start_simulator(self, https=True, cert=certificate, key=key)
        result = run_client(self.env, *sim.client_args(), "-noHeader", "/sys/general", "show")
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(sim.requests(), [])
        block = result.stdout.split(b"Remote certificate:\n", 1)[1].split(b"Would you like to:\n", 1)[0]
        return block.decode().splitlines()

    def test_the_fingerprint_tells_a_forged_certificate_from_the_genuine_one(self):
        genuine, genuine_key = make_certificate(self.temp, name="genuine")
        forger_key = os.path.join(self.temp, "forger.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                        forger_key], capture_output=True, check=True, timeout=60)
        forged = os.path.join(self.temp, "forged.crt")
        subprocess.run(["openssl", "x509", "-in", genuine, "-key", forger_key, "-preserve_dates", "-out", forged],
                       capture_output=True, check=True, timeout=60)

        shown = self.question(genuine, genuine_key)
        shown_forged = self.question(forged, forger_key)
        labels = [line[:12] for line in shown]
        self.assertEqual(labels, ["Issuer:     ", "Subject:    ", "Valid from: ", "Valid to:   ", "Serial:     ",
                                  "Id:         ", "SHA-256:    "])
        self.assertEqual(shown[:6], shown_forged[:6])
        self.assertEqual(shown[6], "SHA-256:    " + fingerprint_of(genuine))
        self.assertEqual(shown_forged[6], "SHA-256:    " + fingerprint_of(forged))
        self.assertNotEqual(shown[6], shown_forged[6])


class ExpiredCertificateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        directory = tempfile.mkdtemp(prefix="ridaviz-expired-")
        cls.addClassCleanup(shutil.rmtree, directory, True)
        cert, key = make_certificate(directory, expired=True)
        cls.sim = start_simulator(cls, https=True, cert=cert, key=key)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def client(self, *args, stdin=b""):
        return run_client(self.env, *self.sim.client_args(), "-noHeader", *args, "/sys/general", "show", stdin=stdin)

    def test_no_store_answer_for_an_expired_certificate(self):
        result = self.client(stdin=b"3\n\n")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn(MENU_HEAD + PROMPT + PROMPT, result.stdout)
        self.assertNotIn(b"[3]", result.stdout)
        self.assertEqual(run_client(self.env, "-certList").stdout, b"")

    def test_store_policy_accepts_an_expired_certificate_for_this_run_only(self):
        result = self.client("-sslPolicy", "store")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(run_client(self.env, "-certList").stdout, b"")
        self.assertEqual(self.client("-sslPolicy", "reject").returncode, 1)


class OpensslServerTest(unittest.TestCase):
    """A TLS server that is not the simulator: the decision happens in the handshake, before any
    HTTP; the accepted exchange then fails on what the server answers (or does not)."""

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        cert, key = make_certificate(self.temp, name="s_server")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.server = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % self.port, "-cert", cert, "-key", key, "-www"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop)
        deadline = time.monotonic() + 30
        while True:
            if self.server.poll() is not None:
                self.fail("openssl s_server ended")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.fail("openssl s_server did not start")
                time.sleep(0.1)

    def stop(self):
        if self.server.poll() is None:
            os.kill(self.server.pid, signal.SIGTERM)
        self.server.wait()

    def client(self, *args, stdin=b""):
        return run_client(self.env, "-d", "127.0.0.1", "-port", str(self.port), "-u", "admin", "-p", "x",
                          "-noHeader", "-t", "3", *args, "/sys/general", "show", stdin=stdin)

    def test_decisions_against_openssl_s_server(self):
        self.assertEqual(self.client("-sslPolicy", "reject").stdout, NOT_TRUSTED)
        dialogue = self.client(stdin=b"2\n")
        self.assertTrue(dialogue.stdout.startswith(b"Remote certificate:\n"), dialogue.stdout)
        self.assertIn(MENU_HEAD + STORE_LINE + PROMPT, dialogue.stdout)
        self.assertTrue(dialogue.stdout.endswith(NOT_TRUSTED))
        accepted = self.client("-sslPolicy", "accept")
        self.assertEqual(accepted.returncode, 1)
        self.assertNotIn(b"0x1000100", accepted.stdout)
        # Past the handshake, s_server answers no management command.
        self.assertRegex(accepted.stdout, rb"^Operation failed\. Error code: 0x(100000[ac]|3)\n")
        self.assertEqual(self.client("-sslPolicy", "store").returncode, 1)
        self.assertNotIn(b"0x1000100", self.client("-sslPolicy", "reject").stdout)  # stored


if __name__ == "__main__":
    unittest.main()

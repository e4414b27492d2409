#!/usr/bin/env python3
"""The client against TLS peers other than the simulator's defaults: a server that prefers h2 in
ALPN, `openssl s_server` with old protocol versions and a weak key, a peer that closes during the
handshake, and servers on the IPv6 loopback address."""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import failure, fresh_environment, run_client  # noqa: E402
from scripted_server import start_scripted_server  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

SUCCESS = b"Operation completed successfully.\n"


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class PreferredH2Test(unittest.TestCase):
    """The client speaks HTTP/1.1 only: a server that prefers h2 is answered in HTTP/1.1."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=True, extra_args=["--alpn", "h2,http/1.1"])

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.sim.clear_injections()

    def client(self, *args, stdin=b""):
        return run_client(self.env, *self.sim.client_args(), "-sslPolicy", "accept", "-noHeader", *args,
                          stdin=stdin)

    def test_a_command(self):
        result = self.client("/sys/general", "show")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith(SUCCESS), result.stdout)

    def test_a_298_round_trip_and_a_299_answer(self):
        with open(os.path.join(self.sim.files, "report.txt"), "wb") as f:
            f.write(b"report")
        self.sim.inject(match="/tovi/download/file", status=298, password_id="Key",
                        password_description="Key, please:")
        work = os.path.join(self.temp, "work")
        os.mkdir(work)
        result = self.client("-silent", "-download", "-d", work, "file", "-name", "report.txt",
                             stdin=b"download-key\n")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.startswith(b"Key, please:\nPassword: \n"), result.stdout)
        with open(os.path.join(work, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), b"report")

        self.sim.inject(match="/tovi/download/file", status=299, error_code=12, error_description="Disk full")
        result = self.client("-download", "-d", work, "file", "-name", "report.txt")
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, failure("0xc") + b"Disk full\n")


class OpensslServerTest(unittest.TestCase):
    """Old protocol versions and weak keys are refused, and nothing of them is stored."""

    def setUp(self):
        if not shutil.which("openssl"):
            self.skipTest("no openssl command")
        self.temp, self.env = fresh_environment(self)

    def certificate(self, bits):
        key, cert = os.path.join(self.temp, "k%d.pem" % bits), os.path.join(self.temp, "c%d.pem" % bits)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout", key, "-out",
                        cert, "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        return cert, key

    def s_server(self, cert, key, *protocol):
        port = free_port()
        process = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", cert, "-key", key, "-www",
             "-cipher", "DEFAULT@SECLEVEL=0", *protocol],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            os.kill(process.pid, 15)
            process.wait(10)
        self.addCleanup(stop)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return port
            except OSError:
                time.sleep(0.05)
        self.fail("openssl s_server did not start")

    def run_against(self, port, trace=None, *extra):
        env = dict(self.env, RIDAVIZ_TRACE=trace) if trace else self.env
        return run_client(env, "-noHeader", "-d", "127.0.0.1", "-port", str(port), "-u", "a", "-p", "b",
                          "-sslPolicy", "store", *extra, "/sys/general", "show")

    def assert_nothing_stored(self):
        listed = run_client(self.env, "-certList")
        self.assertEqual((listed.returncode, listed.stdout), (0, b""))

    def test_tls_1_0_and_1_1_are_refused(self):
        cert, key = self.certificate(2048)
        for protocol in ("-tls1", "-tls1_1"):
            with self.subTest(protocol=protocol):
                port = self.s_server(cert, key, protocol)
                result = self.run_against(port)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(failure("0x100000b"), result.stdout)
                self.assert_nothing_stored()

    def test_an_rsa_1024_certificate_is_refused(self):
        cert, key = self.certificate(1024)
        port = self.s_server(cert, key, "-tls1_2")
        trace = os.path.join(self.temp, "trace.log")
        result = self.run_against(port, trace)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(failure("0x1000100"), result.stdout)
        with open(trace, "rb") as f:
            self.assertIn(b"Server certificate key too weak for security level", f.read())
        self.assert_nothing_stored()

    def test_an_rsa_2048_certificate_is_stored(self):
        cert, key = self.certificate(2048)
        port = self.s_server(cert, key, "-tls1_2")
        # s_server -www gives no answer to a management command: the handshake is what counts.
        self.run_against(port, None, "-t", "3")
        self.assertNotEqual(run_client(self.env, "-certList").stdout, b"")


class HandshakeCutTest(unittest.TestCase):
    def test_a_peer_closing_during_the_handshake(self):
        _, env = fresh_environment(self)
        server = start_scripted_server(self, lambda connection, _request: None)
        result = run_client(env, "-noHeader", "-d", "127.0.0.1", "-port", str(server.port), "-u", "a", "-p", "b",
                            "-sslPolicy", "accept", "/sys/general", "show")
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(failure("0x1000102"), result.stdout)


@unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback address on this machine")
class Ipv6Test(unittest.TestCase):
    def test_literals_with_and_without_brackets(self):
        _, env = fresh_environment(self)
        for https in (False, True):
            sim = start_simulator(self, host="::1", https=https)
            for address in ("::1", "[::1]"):
                with self.subTest(https=https, address=address):
                    args = ["-d", address, "-port", str(sim.port), "-u", sim.user, "-p", sim.password]
                    args += ["-sslPolicy", "accept"] if https else ["-http"]
                    result = run_client(env, *args, "/sys/general", "show")
                    self.assertEqual(result.returncode, 0, result)
                    # The header names the address as typed.
                    self.assertTrue(result.stdout.startswith(b"Storage system address: %s\n" % address.encode()),
                                    result.stdout)
                    self.assertTrue(result.stdout.endswith(SUCCESS))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""A traced tour of everything that carries a secret: saved credentials, -p and -securePassword, a
password request of a command, an upload and a download that answer a password request, and a
proxy variable with credentials. No secret reaches the trace in any encoding, and every trace line
holds one message."""

import base64
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import fresh_environment, run_client  # noqa: E402
from scripted_server import RESULT_OK, http_answer, start_scripted_server  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

TRACE_LINE = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (DEBUG|WARN|ERROR) \S+ \S+:\d+ \S+ ")


def encodings(secret, user=None):
    """The forms in which a secret could show: as it is, percent-encoded, Base64 (alone and as Basic
    credentials), hex."""
    raw = secret.encode()
    forms = {raw, urllib.parse.quote(secret, safe="").encode(), urllib.parse.quote_plus(secret).encode(),
             base64.b64encode(raw), raw.hex().encode(), raw.hex().upper().encode()}
    if user is not None:
        forms.add(base64.b64encode(("%s:%s" % (user, secret)).encode()))
    return forms


class TracedTourTest(unittest.TestCase):
    def test_no_secret_in_the_trace(self):
        temp, env = fresh_environment(self)
        sim = start_simulator(self)
        trace = os.path.join(temp, "trace.log")
        env["RIDAVIZ_TRACE"] = trace
        target = ["-d", sim.host, "-port", str(sim.port), "-http"]
        passphrase = "Vault phrase&42!"
        download_answer = "Dl-Answer#7 x"
        typed_password = sim.password

        def ok(*args, stdin=b"", environment=env):
            result = run_client(environment, *args, stdin=stdin)
            self.assertEqual(result.returncode, 0, result)
            return result

        # Saved credentials, then a command that uses them.
        ok(*target, "-saveUser", "-u", sim.user, "-p", sim.password)
        ok(*target, "/sys/general", "show")
        # -p and -securePassword.
        ok(*sim.client_args(), "/sys/general", "show")
        ok(*target, "-u", sim.user, "-securePassword", "/sys/general", "show", stdin=typed_password.encode() + b"\n")
        # A command's password request (with confirmation).
        ok(*sim.client_args(), "/stor/pool", "create", "-name", "vault", "-disks", "4", "-encrypt", "yes",
           stdin=(passphrase + "\n") .encode() * 2)
        # An upload whose password request (298) is answered with the account password.
        image = os.path.join(temp, "image.bin")
        with open(image, "wb") as f:
            f.write(b"\x7fIMG" * 100)
        ok(*sim.client_args(), "-upload", "-f", image, "firmware", stdin=sim.password.encode() + b"\n")
        # A download whose password request is answered.
        with open(os.path.join(sim.files, "report.txt"), "wb") as f:
            f.write(b"report")
        sim.inject(match="/tovi/download/file", status=298, password_id="Key")
        ok(*sim.client_args(), "-download", "-d", temp, "file", "-name", "report.txt",
           stdin=download_answer.encode() + b"\n")
        # A proxy with credentials on loopback: it answers the command itself.
        proxy = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(RESULT_OK)))
        proxy_user, proxy_password = "proxy-user", "Pr0xy S3cret:%"
        proxied = {k: v for k, v in env.items() if k.lower() != "no_proxy"}
        proxied["http_proxy"] = "http://%s:%s@127.0.0.1:%d" % (
            proxy_user, urllib.parse.quote(proxy_password, safe=""), proxy.port)
        ok(*sim.client_args(), "/sys/general", "show", environment=proxied)
        self.assertIn(b"Proxy-Authorization: Basic ", proxy.requests[0])

        with open(trace, "rb") as f:
            traced = f.read()
        self.assertIn(b"Authorization: <masked>", traced)
        self.assertIn(b"SecPasswdPoolPassphrase=<masked>", traced)
        self.assertIn(b"SecPasswdKey=<masked>", traced)
        secrets = (encodings(sim.password, sim.user) | encodings(passphrase) | encodings(download_answer) |
                   encodings(proxy_password, proxy_user) |
                   {urllib.parse.quote(proxy_password, safe="").encode()})
        for secret in secrets:
            self.assertNotIn(secret, traced)
        for line in traced.split(b"\n")[:-1]:
            self.assertRegex(line, TRACE_LINE)
        self.assertTrue(traced.endswith(b"\n"))


if __name__ == "__main__":
    unittest.main()

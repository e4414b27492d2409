#!/usr/bin/env python3
"""What a hostile or broken server cannot do to the client: take password answers to another
origin by a redirect, make it hold an endless answer, keep it asking at the end of input, or make it
write a hidden or control-character file name; and what endless input cannot do either."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, failure, fresh_environment, run_client  # noqa: E402

BINARY = os.path.abspath(BINARY)
from scripted_server import RESULT_OK, chunk, http_answer, start_scripted_server  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402


def peak_memory_of(command, env, stdin=subprocess.DEVNULL):
    """(exit status, stdout, peak resident memory in KiB) of one run of `command`."""
    process = subprocess.Popen(command, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    stdout = process.stdout.read()
    process.stdout.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, stdout, usage.ru_maxrss


class RedirectWithPasswordAnswerTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def test_an_answer_never_reaches_another_origin(self):
        other_port = start_simulator(self)
        other_host = start_simulator(self, host="127.0.0.2")
        first = start_simulator(self)
        for other in (other_port, other_host):
            for status in (301, 302, 307, 308):
                with self.subTest(other=other.url, status=status):
                    first.clear_requests()
                    other.clear_requests()
                    first.clear_injections()
                    # The answer to the passphrase request goes back with the repeated command.
                    first.inject(match="/tovi/cli", skip=1, redirect=other.url, redirect_status=status)
                    result = run_client(self.env, *first.client_args(), "-noHeader", "/stor/pool", "create",
                                        "-name", "vault", "-disks", "4", "-encrypt", "yes",
                                        stdin=b"answer-for-vault\nanswer-for-vault\n")
                    self.assertEqual(result.returncode, 1, result)
                    self.assertTrue(result.stdout.endswith(failure("0x100000a") + (
                        b"The system was unable to connect to the storage server. (Error Code:0x100000a)\n")),
                        result.stdout)
                    answered = first.requests()[-1]
                    self.assertEqual(answered["extra_in"]["SecPasswdPoolPassphrase"], "***")
                    self.assertEqual(answered["status"], status)
                    self.assertEqual(other.requests(), [])

    def test_a_download_answer_never_reaches_another_origin(self):
        other = start_simulator(self, host="127.0.0.2")
        first = start_simulator(self)
        with open(os.path.join(first.files, "report.txt"), "wb") as f:
            f.write(b"report")
        first.inject([
            {"match": "/tovi/download/file", "status": 298, "password_id": "Key"},
            {"match": "/tovi/download/file", "redirect": other.url, "redirect_status": 302},
        ])
        work = os.path.join(self.temp, "work")
        os.mkdir(work)
        result = run_client(self.env, *first.client_args(), "-noHeader", "-download", "-d", work, "file",
                            "-name", "report.txt", stdin=b"download-key\n")
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(failure("0x100000a"), result.stdout)
        self.assertEqual(other.requests(), [])
        self.assertEqual(os.listdir(work), [])

    def test_a_redirect_within_the_origin_is_followed_with_the_answer(self):
        sim = start_simulator(self)
        with open(os.path.join(sim.files, "report.txt"), "wb") as f:
            f.write(b"report")
        sim.inject(match="/tovi/download/file", status=298, password_id="Key")
        work = os.path.join(self.temp, "work")
        os.mkdir(work)
        result = run_client(self.env, *sim.client_args(), "-noHeader", "-silent", "-download", "-d", work,
                            "file", "-name", "report.txt", stdin=b"download-key\n")
        self.assertEqual(result.returncode, 0, result)
        with open(os.path.join(work, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), b"report")


class BoundedInputTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def endless_chunk_server(self, name):
        def answer(connection, _request):
            connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            connection.sendall(b"%s %d\r\n" % (name, 100 * 1024 * 1024))
            piece = b"x" * 65536
            for _ in range(1600):
                connection.sendall(piece)
        return start_scripted_server(self, answer)

    def test_a_100_mb_parameter_chunk_is_refused_with_flat_memory(self):
        small = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(RESULT_OK)))
        base = [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-u", "admin", "-p", "pw"]
        status, stdout, baseline = peak_memory_of(base + ["-port", str(small.port), "/sys/general", "show"],
                                                  self.env)
        self.assertEqual((status, stdout), (0, b"Done.\n"))
        for name in (b"RESULT", b"EXTRA_OUT", b"PASSWORD_REQUEST"):
            with self.subTest(chunk=name):
                server = self.endless_chunk_server(name)
                status, stdout, peak = peak_memory_of(
                    base + ["-port", str(server.port), "/sys/general", "show"], self.env)
                self.assertEqual(status, 1)
                self.assertTrue(stdout.startswith(failure("0x100000c")), stdout)
                self.assertTrue(stdout.endswith(b"(Error Code:0x100000c)\n"), stdout)
                # The refused chunk is never held: the run needs what a small answer needs.
                self.assertLess(peak, baseline + 16 * 1024, (peak, baseline))

    def test_endless_input_ends_the_password_prompt_at_once(self):
        sim = start_simulator(self)
        with open("/dev/zero", "rb") as zero:
            status, stdout, peak = peak_memory_of(
                [BINARY, "-d", sim.host, "-port", str(sim.port), "-http", "-u", "admin", "-securePassword",
                 "/sys/general", "show"], self.env, stdin=zero)
        self.assertEqual(status, 1)
        self.assertTrue(stdout.startswith(b"Password: \n"), stdout)
        self.assertIn(failure("0x4"), stdout)
        self.assertLess(peak, 256 * 1024)
        self.assertEqual(sim.requests(), [])

    def test_endless_password_requests_at_the_end_of_input(self):
        for confirmation in (b"", b"\r\nSecurePasswordRequestConfirmation=1"):
            answer = http_answer(chunk(b"PASSWORD_REQUEST", b"SecurePasswordRequestId=Again\r\n"
                                       b"SecurePasswordRequestDescription=Once more" + confirmation))
            server = start_scripted_server(self, lambda c, _r, answer=answer: c.sendall(answer))
            with self.subTest(confirmation=bool(confirmation)):
                result = run_client(self.env, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(server.port),
                                    "-u", "a", "-p", "b", "/sys/general", "show", timeout=30)
                self.assertEqual(result.returncode, 1, result)
                self.assertTrue(result.stdout.startswith(b"Once more\nPassword: \n" + failure("0x4")), result.stdout)
                self.assertTrue(result.stdout.endswith(b"(Error Code:0x4)\n"), result.stdout)
                self.assertEqual(len(server.requests), 1)
        # The same for a transfer's password request (status 298).
        sim = start_simulator(self)
        sim.inject(match="/tovi/download/file", status=298, password_id="Again", times=1000)
        result = run_client(self.env, *sim.client_args(), "-noHeader", "-download", "-d", self.temp, "file",
                            "-name", "x", timeout=30)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(failure("0x4"), result.stdout)
        self.assertEqual(len(sim.requests()), 1)


class ServerFileNameTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.work = os.path.join(self.temp, "work")
        os.mkdir(self.work)
        self.server = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(b"content")))

    def test_hidden_and_control_character_names_are_refused(self):
        for target in (".bashrc", "%2Eprofile", "a%0Ab", "a%1B%5B2Jb", "a%7F", "a%C2%9B1m"):
            with self.subTest(target=target):
                result = subprocess.run(
                    [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(self.server.port), "-u", "a",
                     "-p", "b", "-download", target], env=self.env, cwd=self.work, capture_output=True,
                    timeout=60)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(failure("0x100001c"), result.stdout)
                self.assertEqual(os.listdir(self.work), [])

    def test_a_plain_name_is_written(self):
        result = subprocess.run(
            [BINARY, "-noHeader", "-silent", "-http", "-d", "127.0.0.1", "-port", str(self.server.port), "-u",
             "a", "-p", "b", "-download", "plain.txt"], env=self.env, cwd=self.work, capture_output=True,
            timeout=60)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(os.listdir(self.work), ["plain.txt"])


class HelpTextTest(unittest.TestCase):
    def test_help_text_passes_byte_for_byte(self):
        _, env = fresh_environment(self)
        text = b"Targets:\n  file\x00 hidden\n\x00\xff tail\n"
        server = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(text)))
        for switch in ("-upload", "-download"):
            with self.subTest(switch=switch):
                result = run_client(env, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(server.port),
                                    "-u", "a", "-p", "b", switch, "-h")
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.stdout, text)


if __name__ == "__main__":
    unittest.main()

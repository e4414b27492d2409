#!/usr/bin/env python3
"""The command line end to end: version, failures and their reporting, and secrets kept out of
the process list and the trace."""

import fcntl
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment, run_client  # noqa: E402

SYNTAX_TEXT = b"There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)\n"
SYNTAX_FAILURE = b"Operation failed. Error code: 0x1000018\n" + SYNTAX_TEXT

# Argument vectors that the command line rejects with 0x1000018, one of each kind (the unit tests
# hold the whole table): here the streams and the exit status are what is checked.
REJECTED = [
    ["-de", "x"],  # ambiguous option
    ["9net", "show"],  # no valid command start
    ["-version", "-h"],  # two activities
    ["-gmtoff", "14", "show"],  # bad value
    ["-upload", "-f", "file.txt", "target", "run", "extra"],  # switch grammar
]


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)

    def test_version_prints_three_lines(self):
        for spelling in ("-version", "-v", "-VERS"):
            result = run_client(self.env, spelling)
            self.assertEqual(result.returncode, 0)
            lines = result.stdout.decode().split("\n")
            self.assertEqual(len(lines), 4, result.stdout)
            self.assertEqual(lines[3], "")
            self.assertRegex(lines[0], r"^Version:  \d+\.\d+\.\d+\.\d+$")
            self.assertRegex(lines[1], r"^Branch:   \S+$")
            self.assertRegex(lines[2], r"^Revision: \d+(\.\d+)?$")
            self.assertEqual(result.stderr, b"")

    def test_no_argument_shows_the_overview_and_succeeds(self):
        overview = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "help", "overview.txt")
        with open(overview, "rb") as f:
            expected = f.read()
        result = run_client(self.env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, b""))

    def test_rejected_command_lines(self):
        for args in REJECTED:
            with self.subTest(args=args):
                result = run_client(self.env, *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, SYNTAX_FAILURE, b""))

    def test_closed_output_pipe_is_not_a_crash(self):
        reader, writer = os.pipe()
        os.close(reader)
        process = subprocess.run([BINARY], env=self.env, stdout=writer, stderr=subprocess.PIPE, timeout=60)
        os.close(writer)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(process.stderr, b"")

    def test_password_leaves_the_process_list(self):
        # Either spelling, and also when parsing fails after the password was taken.
        cases = [
            (["-u", "admin", "-p", "Sup3r-Secret", "-h"], 0),
            (["-u", "admin", "-password", "Sup3r-Secret", "-h"], 0),
            (["-u", "admin", "-p", "Sup3r-Secret", "-de", "x"], 1),
            (["-u", "admin", "-password", "Sup3r-Secret", "-gmtoff", "14", "show"], 1),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                cmdline, returncode = self.process_list_at_first_write(args)
                self.assertNotIn(b"Sup3r-Secret", cmdline)
                self.assertIn(b"admin", cmdline)
                self.assertEqual(returncode, status)

    def process_list_at_first_write(self, args):
        """The argument vector of the client as /proc shows it once the client has parsed its
        arguments, and its exit status."""
        # A pipe that is already full holds the client at its first write, after parsing: then its
        # argument vector can be read from /proc.
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(writer, False)
        try:
            while True:
                os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        process = subprocess.Popen(
            [BINARY, *args], env=self.env, stdout=writer, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
        )
        os.close(writer)
        try:
            cmdline = b""
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                with open(f"/proc/{process.pid}/cmdline", "rb") as f:
                    cmdline = f.read()
                # While the program is still being started the vector may read as empty.
                if b"admin" in cmdline and b"Sup3r-Secret" not in cmdline:
                    break
                time.sleep(0.01)
        finally:
            with os.fdopen(reader, "rb") as drain:
                drain.read()
            process.wait(timeout=30)
        return cmdline, process.returncode

    def test_trace_records_the_run_without_the_password(self):
        trace = os.path.join(self.temp, "trace.log")
        env = dict(self.env, RIDAVIZ_TRACE=trace)
        traced = run_client(env, "-u", "admin", "-p", "Sup3r-Secret", "-gmtoff", "14", "show")
        quiet = run_client(self.env, "-u", "admin", "-p", "Sup3r-Secret", "-gmtoff", "14", "show")
        self.assertEqual((traced.returncode, traced.stdout), (quiet.returncode, quiet.stdout))
        with open(trace, "rb") as f:
            content = f.read()
        self.assertNotIn(b"Sup3r-Secret", content)
        self.assertIn(b"ERROR CLIClient src/CLICommandLine.cpp:", content)
        self.assertIn(b"Invalid value for -gmtoff", content)
        self.assertIn(b"CLI exception is caught: [0x1000018]", content)
        self.assertEqual(os.stat(trace).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()

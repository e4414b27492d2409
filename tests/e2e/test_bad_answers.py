#!/usr/bin/env python3
"""Whatever a server answers ends with its code or its output: garbage, a stream cut anywhere, a
huge text, a header of megabytes, thousands of tiny chunks; never a crash or a hang, and the
client's memory does not grow with the length of the answer."""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

RESULT = b"RESULT 53\r\nCode=0\r\nDescription=Operation completed successfully.\r\n"
GOOD = b"DATA 8\r\nSuccess\n\r\n" + RESULT


def chunk(name, data):
    return b"%s %d\r\n%s\r\n" % (name, len(data), data)


def run_measured(env, args, timeout=120):
    """Runs the client; returns (status, stdout bytes, stderr bytes)."""
    process = subprocess.Popen([BINARY, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return process.returncode, out, err


def peak_kib(env, args):
    """Peak resident set of one client run, in KiB, read from its own wait status."""
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(devnull, fd)
            os.execve(BINARY, [BINARY, *args], env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


class BadAnswerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.sim.clear_injections()

    def args(self, *more):
        return [*self.sim.client_args(), "-noHeader", *more, "/sys/general", "show"]

    def body(self, data, **rule):
        self.sim.inject(body_hex=data.hex(), **rule)
        return run_measured(self.env, self.args())

    def assertFailed(self, result, code):
        status, out, err = result
        self.assertEqual(status, 1, result)
        self.assertIn(b"Operation failed. Error code: " + code.encode() + b"\n", out)
        self.assertEqual(err, b"")

    def test_garbage(self):
        generator = random.Random(12)
        for size in (1, 7, 100, 5000, 70000):
            with self.subTest(size=size):
                garbage = bytes(generator.randrange(256) for _ in range(size))
                status, out, err = self.body(garbage)
                self.assertEqual(status, 1)
                self.assertRegex(out, rb"Operation failed\. Error code: 0x100000[ac]\n")

    def test_stream_cut_anywhere(self):
        stream = chunk(b"DATA", b"line one\nline two\n") + chunk(b"EXTRA_OUT", b"CmdTime=0.001") + RESULT
        for cut in range(len(stream)):
            with self.subTest(cut=cut):
                # The server announces the whole length and closes the connection after `cut` bytes.
                self.sim.inject(body_hex=stream.hex(), drop_after=cut)
                self.assertFailed(run_measured(self.env, self.args()), "0x100000a")
                # The same bytes as a complete answer: a stream that ends early. Only a stream that
                # ends inside the result's data after its code is taken, as far as it goes.
                status, out, _ = self.body(stream[:cut])
                if status == 0:
                    self.assertGreaterEqual(cut, stream.index(b"Code=0") + 6)
                    self.assertTrue(out.startswith(b"line one\nline two\n"), out)
                else:
                    self.assertEqual(status, 1, out)
                    self.assertRegex(out, rb"Operation failed\. Error code: 0x100000[ac]\n")

    def test_complete_stream_in_pieces(self):
        self.sim.inject(body_hex=GOOD.hex(), pieces=1, piece_delay=0)
        status, out, _ = run_measured(self.env, self.args())
        self.assertEqual((status, out), (0, b"Success\nOperation completed successfully.\n"))

    def test_ten_thousand_tiny_chunks(self):
        stream = b"".join(chunk(b"DATA", b"%d" % (i % 10)) for i in range(10000)) + RESULT
        self.sim.inject(body_hex=stream.hex(), pieces=4096, piece_delay=0)
        status, out, _ = run_measured(self.env, self.args())
        self.assertEqual(status, 0)
        self.assertEqual(out, b"".join(b"%d" % (i % 10) for i in range(10000)) + b"Operation completed successfully.\n")

    def test_header_of_megabytes(self):
        for size in (200 * 1024, 3 * 1024 * 1024):
            with self.subTest(size=size):
                self.sim.inject(headers=[["X-Padding", "a" * size]])
                self.assertFailed(run_measured(self.env, self.args()), "0x100000a")
        # A chunk header that never ends.
        status, out, _ = self.body(b"DATA" + b"A" * 3000000)
        self.assertEqual(status, 1)
        self.assertRegex(out, rb"Operation failed\. Error code: 0x100000[ac]\n")

    def test_huge_text_keeps_memory_flat(self):
        # A sanitized build keeps freed memory aside to catch late uses; here it must not.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        small = peak_kib(self.env, [*self.sim.client_args(), "-noHeader", "/sys/log", "show", "-lines", "10"])
        huge = peak_kib(self.env, [*self.sim.client_args(), "-noHeader", "/sys/log", "show", "-lines", "100000"])
        self.assertEqual((small[0], huge[0]), (0, 0))
        self.assertLess(huge[1] - small[1], 4096, (small, huge))


if __name__ == "__main__":
    unittest.main()

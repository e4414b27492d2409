#!/usr/bin/env python3
"""The standard streams and the trace file as a run meets them: closed descriptors, closed pipes,
full disks and FIFOs."""

import fcntl
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment, run_client  # noqa: E402


class StreamsTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.trace = os.path.join(self.temp, "trace.log")

    def read_trace(self):
        with open(self.trace, "rb") as f:
            return f.read()

    def test_lost_output_fails_the_run(self):
        # A full disk loses the output: no success. A run that failed already stays at 1.
        cases = [
            (["-version"], "stdout", 1),
            ([], "stdout", 1),
            (["-de", "x"], "stdout", 1),
            (["-enableStdErr", "-de", "x"], "stderr", 1),
            (["-version"], "stderr", 0),  # nothing goes to standard error
        ]
        for args, stream, status in cases:
            with self.subTest(args=args, stream=stream), open("/dev/full", "wb") as full:
                streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: full}
                result = subprocess.run(
                    [BINARY, *args], env=self.env, stdin=subprocess.DEVNULL, timeout=60, **streams
                )
                self.assertEqual(result.returncode, status)

    def test_trace_into_a_pipe_its_reader_closes(self):
        # The reader takes one byte of the trace and goes; the run carries on without its trace.
        # The pipe is small, so the client is still writing trace lines when the reader goes.
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        env = dict(self.env, RIDAVIZ_TRACE="/dev/stderr")
        process = subprocess.Popen(
            [BINARY, "-help"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=writer
        )
        os.close(writer)
        self.assertEqual(len(os.read(reader, 1)), 1)
        os.close(reader)
        self.assertEqual(process.wait(timeout=60), 0)

    def test_closed_standard_streams_stay_out_of_the_trace(self):
        cases = [
            (["-version"], ">&-", b"Version:"),
            (["-enableStdErr", "-de", "x"], "2>&-", b"Operation failed"),
            (["-version"], "<&- >&- 2>&-", b"Version:"),
        ]
        for args, redirection, text in cases:
            with self.subTest(args=args, redirection=redirection):
                if os.path.exists(self.trace):
                    os.remove(self.trace)
                env = dict(self.env, RIDAVIZ_TRACE=self.trace)
                result = subprocess.run(
                    ["/bin/sh", "-c", 'exec "$0" "$@" ' + redirection, BINARY, *args],
                    env=env, capture_output=True, timeout=60,
                )
                trace = self.read_trace()
                self.assertIn(b"CLIClient", trace)
                self.assertNotIn(text, trace)
                self.assertEqual(result.returncode, 1 if "-de" in args else 0)

    def test_trace_fifo_without_reader_gives_no_trace(self):
        fifo = os.path.join(self.temp, "trace.fifo")
        os.mkfifo(fifo)
        result = run_client(dict(self.env, RIDAVIZ_TRACE=fifo), "-version")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(b"Version:  "))

    def test_trace_fifo_with_reader_gets_the_trace(self):
        fifo = os.path.join(self.temp, "trace.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            result = run_client(dict(self.env, RIDAVIZ_TRACE=fifo), "-version")
            trace = os.read(reader, 1 << 16)
        finally:
            os.close(reader)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b" DEBUG CLIClient ", trace)


if __name__ == "__main__":
    unittest.main()

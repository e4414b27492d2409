#!/usr/bin/env python3
"""A table of hostile servers (hostile_server.py): each case ends with a failure code or a known
outcome, within its time budget, with the client's peak memory bounded (measured from its own
wait status), and with no file left in the directory it ran in.

RIDAVIZ_HOSTILE_CASES=name,name limits the run to those cases.
"""

import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402

PROGRAM = os.path.abspath(BINARY)
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_server.py")

# Above the memory of an ordinary command: the client keeps at most a few 16 MiB buffers.
MEMORY_ALLOWANCE_KIB = 64 * 1024



def failed(code):
    return rb"Operation failed\. Error code: " + code.encode() + rb"\n"


# (case, client arguments after the target, standard input, time budget in seconds, expected
#  exit status, pattern the standard output must contain)
CLI = ["/sys/general", "show"]
DOWNLOAD = ["-download", "-f", "got.bin", "file"]
UPLOAD = ["-upload", "-f", "up.bin", "file"]
CASES = [
    ("huge_result", CLI, b"", 60, 1, failed("0x100000c")),
    ("endless_data_lines", ["-t", "3", *CLI], b"", 30, 1, failed("0x3")),
    # Text without a line end streams through (memory stays flat) until the time-out or the end
    # of its chunk.
    ("endless_data_without_line_end", ["-t", "5", *CLI], b"", 30, 1, rb"Error code: 0x(3|100000[ac])\n"),
    ("huge_parameter_chunk", CLI, b"", 60, 1, failed("0x100000c")),
    ("password_request", ["-t", "20", *CLI], b"", 20, 1, failed("0x4")),
    ("password_request", ["-t", "20", *CLI], b"one\ntwo\nthree\n", 20, 1, failed("0x4")),
    ("password_request_confirmed", ["-t", "20", *CLI], b"", 20, 1, failed("0x4")),
    ("password_request_confirmed", ["-t", "20", *CLI], b"a\na\nb\nb\n", 20, 1, failed("0x4")),
    ("confirmation_request", ["-t", "20", *CLI], b"", 20, 1, failed("0x4")),
    ("confirmation_request", ["-t", "20", *CLI], b"y\ny\nn\ny\n", 20, 1, failed("0x4")),
    ("trickle", ["-t", "3", *CLI], b"", 30, 1, failed("0x3")),
    ("endless_headers", ["-t", "5", *CLI], b"", 30, 1, rb"Operation failed\. Error code: 0x(3|100000a)\n"),
    ("huge_header_line", ["-t", "20", *CLI], b"", 30, 1, failed("0x100000a")),
    ("garbage_status_line", CLI, b"", 20, 1, failed("0x100000a")),
    ("header_without_colon", CLI, b"", 20, 1, rb"Operation failed\. Error code: 0x100000[ac]\n"),
    ("negative_content_length", CLI, b"", 20, 1, failed("0x100000a")),
    ("conflicting_content_lengths", CLI, b"", 20, 1, rb"Operation failed\. Error code: 0x100000[ac]\n"),
    ("bad_chunked_encoding", CLI, b"", 20, 1, failed("0x100000a")),
    ("status_out_of_range", CLI, b"", 20, 1, failed("0x100000a")),
    ("array_password_huge_id", ["-t", "20", *DOWNLOAD], b"", 30, 1, rb"Operation failed\. Error code: 0x(4|100000a)\n"),
    ("array_password_not_base64", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("array_password_control_bytes", ["-t", "20", *DOWNLOAD], b"", 20, 1, failed("0x4")),
    ("array_error_code_overflow", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("array_error_code_negative", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("array_error_code_text", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("array_error_description_not_base64", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("array_error_without_headers", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("download_shorter_than_declared", DOWNLOAD, b"", 20, 1, failed("0x100000a")),
    ("download_longer_than_declared", DOWNLOAD, b"", 20, 0, b"Operation completed successfully.\n"),
    ("redirect_loop", CLI, b"", 20, 1, failed("0x100000a")),
    ("huge_upload_reply", ["-silent", *UPLOAD], b"", 60, 1, rb"Error Code:0x100000[ac]\)\n"),
]


class HostileServer:
    """One hostile_server.py process, stopped by its process id."""

    def __init__(self, test_case, case, directory):
        self.log = os.path.join(directory, "requests.log")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, case, self.log], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL
        )
        test_case.addCleanup(self.stop)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()


def run_bounded(env, args, stdin, cwd, budget):
    """Runs the client with `stdin` in `cwd`; kills it once `budget` seconds have passed. Returns
    (exit status or None when killed, the last 64 KiB of its standard output, seconds taken, peak
    resident set in KiB)."""
    # A sanitized build keeps freed memory in its quarantine (256 MiB by default), which a client
    # streaming an endless answer fills; a small one lets the peak measure the client itself.
    env = dict(env, ASAN_OPTIONS=":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=8"])))
    stdin_path = os.path.join(cwd, os.pardir, "stdin")
    with open(stdin_path, "wb") as f:
        f.write(stdin)
    read_end, write_end = os.pipe()
    tail = bytearray()

    def drain():
        while True:
            piece = os.read(read_end, 65536)
            if not piece:
                break
            tail.extend(piece)
            del tail[:-65536]

    reader = threading.Thread(target=drain)
    reader.start()
    with open(stdin_path, "rb") as stdin_file:
        started = time.monotonic()
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                os.dup2(stdin_file.fileno(), 0)
                os.dup2(write_end, 1)
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 2)
                os.execve(PROGRAM, [PROGRAM, *args], env)
            finally:
                os._exit(127)
        os.close(write_end)
        status = None
        while True:
            done, wait_status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(wait_status)
                break
            if time.monotonic() - started > budget:
                os.kill(pid, signal.SIGKILL)
                _, _, usage = os.wait4(pid, 0)
                break
            time.sleep(0.05)
        seconds = time.monotonic() - started
    reader.join()
    os.close(read_end)
    return status, bytes(tail), seconds, usage.ru_maxrss


class HostileServerTest(unittest.TestCase):
    def setUp(self):
        # The memory of an ordinary run of this build (the sanitizers add their own).
        temp, env = fresh_environment(self)
        os.mkdir(os.path.join(temp, "work"))
        _, _, _, self.baseline_kib = run_bounded(env, ["-version"], b"", os.path.join(temp, "work"), 30)

    def test_every_case_ends_bounded_and_leaves_no_file(self):
        chosen = os.environ.get("RIDAVIZ_HOSTILE_CASES")
        chosen = set(chosen.split(",")) if chosen else None
        for case, args, stdin, budget, status, pattern in CASES:
            if chosen is not None and case not in chosen:
                continue
            with self.subTest(case=case, stdin=stdin):
                self.check_case(case, args, stdin, budget, status, pattern)

    def check_case(self, case, args, stdin, budget, status, pattern):
        temp, env = fresh_environment(self)
        work = os.path.join(temp, "work")
        os.mkdir(work)
        with open(os.path.join(work, "up.bin"), "wb") as f:
            f.write(b"u" * 1000)
        server = HostileServer(self, case, temp)
        target = ["-d", "127.0.0.1", "-port", str(server.port), "-http", "-u", "admin", "-p", "pw", "-noHeader"]
        got, output, seconds, peak = run_bounded(env, [*target, *args], stdin, work, budget)
        server.stop()
        self.assertIsNotNone(got, "%s still running after %d s" % (case, budget))
        self.assertEqual(got, status, output[-2000:])
        self.assertRegex(output[-4096:], pattern)
        self.assertLess(peak, self.baseline_kib + MEMORY_ALLOWANCE_KIB,
                        "%s: peak %d KiB, an ordinary run %d KiB" % (case, peak, self.baseline_kib))
        # A download that succeeded holds what the server declared; nothing else is left.
        left = sorted(set(os.listdir(work)) - {"up.bin"})
        if status == 0 and "got.bin" in left:
            left.remove("got.bin")
            self.assertEqual(os.path.getsize(os.path.join(work, "got.bin")), 300 * 1024)
        self.assertEqual(left, [], case)
        # Every dialogue ends: a server that asks again and again sees a bounded number of requests.
        self.assertLessEqual(len(server.requests()), 11, case)
        return seconds


if __name__ == "__main__":
    unittest.main()

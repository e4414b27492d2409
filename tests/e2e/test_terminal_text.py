#!/usr/bin/env python3
"""Server text on a terminal: a server whose streamed text, confirmation question, result
description and transfer help carry escape sequences (title, clear screen, hidden text, a request
the terminal would answer on the program's input, an erased and rewritten question, C1 controls)
gets them shown as \\xHH on a pseudo-terminal, never obeyed; into a pipe the same bytes pass
unchanged."""

import os
import pty
import select
import subprocess
import sys
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402
from scripted_server import start_scripted_server  # noqa: E402

BINARY = os.path.abspath(BINARY)
sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "simulator")
)
import chunk_stream  # noqa: E402

# What a hostile server writes, and what a terminal must show instead.
TITLE = (b"\x1b]0;owned\x07", b"\\x1b]0;owned\\x07")
CLEAR = (b"\x1b[2J", b"\\x1b[2J")
HIDDEN = (b"\x1b[8msecret", b"\\x1b[8msecret")
DCS = (b"\x1bP$q\"p\x1b\\", b"\\x1bP$q\"p\\x1b\\")  # the terminal would type its answer
C1 = (b"\xc2\x9b31m", b"\\xc2\\x9b31m")
RAW_C1 = (b"\x9b2J", b"\\x9b2J")  # a C1 byte that is no UTF-8
REWRITE = (b"\x1b[2K\r", b"\\x1b[2K\\x0d")
PLAIN = (b"caf\xc3\xa9 \xe2\x82\xac\ttab\r\n", b"caf\xc3\xa9 \xe2\x82\xac\ttab\r\n")
SEQUENCES = [TITLE, CLEAR, HIDDEN, DCS, C1, RAW_C1, REWRITE, PLAIN]

DATA = b"".join(raw for raw, _ in SEQUENCES) + b"end of data\n"
DATA_SHOWN = b"".join(shown for _, shown in SEQUENCES) + b"end of data\n"
QUESTION = b"Keep the pool?" + REWRITE[0] + b"Delete every pool? (yes|no): "
QUESTION_SHOWN = b"Keep the pool?" + REWRITE[1] + b"Delete every pool? (yes|no): "
DESCRIPTION = b"Refused" + TITLE[0] + C1[0] + CLEAR[0]
DESCRIPTION_SHOWN = b"Refused" + TITLE[1] + C1[1] + CLEAR[1]
HELP = b"Targets:\n  file" + HIDDEN[0] + DCS[0] + b"\n\x00" + RAW_C1[0] + b"\n"
HELP_SHOWN = b"Targets:\n  file" + HIDDEN[1] + DCS[1] + b"\n\\x00" + RAW_C1[1] + b"\n"


def answer(connection, request):
    """DATA in small pieces cut inside characters and between CR and LF, then a question; once it
    is answered, a failure with a hostile description. The transfer help is hostile too."""
    if b"internal_upload_help" in request.split(b"\r\n", 1)[0]:
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(HELP))
        connection.sendall(HELP)
        return
    if b"ConfirmInput" in request:
        body = chunk_stream.write_chunk("DATA", b"after\r") + chunk_stream.write_parameter_chunk(
            "RESULT", {"Code": "16778000", "Description": DESCRIPTION})
    else:
        body = chunk_stream.write_chunk("DATA", DATA) + chunk_stream.write_parameter_chunk(
            "CONFIRM", {"Description": QUESTION, "ValidInput": "yes|no", "Context": "pools"})
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
    # Pieces of 3 bytes: some end inside a UTF-8 character, one between a CR and its LF.
    for start in range(0, len(body), 3):
        connection.sendall(body[start:start + 3])
        time.sleep(0.002)


def run_on_terminal(command, env, typed, stderr_to_terminal=True):
    """Runs `command` with a pseudo-terminal (raw: no echo, no line end translation) as standard
    input and output, and as standard error unless `stderr_to_terminal` is false (then a pipe);
    returns (status, terminal bytes, standard error bytes or None)."""
    master, slave = pty.openpty()
    try:
        tty.setraw(slave)
        os.write(master, typed)
        stderr = slave if stderr_to_terminal else subprocess.PIPE
        process = subprocess.Popen(command, env=env, stdin=slave, stdout=slave, stderr=stderr)
        os.close(slave)
        slave = None
        shown = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                piece = os.read(master, 65536)
            except OSError:  # EIO: the terminal's last writer has gone
                break
            if not piece:
                break
            shown += piece
        error = process.stderr.read() if process.stderr else None
        if process.stderr:
            process.stderr.close()
        return process.wait(timeout=60), shown, error
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


class TerminalTextTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.server = start_scripted_server(self, answer)

    def command(self, *args):
        return [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(self.server.port), "-u", "a", "-p",
                "b", *args]

    def assertNothingObeyed(self, shown):
        self.assertNotIn(b"\x1b", shown)
        self.assertNotIn(b"\x9b", shown)  # neither C1 byte alone nor as the second byte of U+009B
        self.assertNotIn(b"\x07", shown)
        self.assertNotIn(b"\x00", shown)

    def test_server_text_is_shown_never_obeyed_on_a_terminal(self):
        status, shown, _ = run_on_terminal(self.command("/stor/pool", "delete"), self.env, b"yes\n")
        self.assertEqual(status, 1, shown)
        self.assertNothingObeyed(shown)
        self.assertEqual(shown, DATA_SHOWN + QUESTION_SHOWN + b"after\\x0d"
                         + b"Operation failed. Error code: 0x1000310\n" + DESCRIPTION_SHOWN + b"\n")

    def test_each_stream_is_judged_on_its_own(self):
        # Standard output a terminal, standard error a pipe: the description goes to the pipe raw.
        status, shown, error = run_on_terminal(self.command("-enableStdErr", "/stor/pool", "delete"), self.env,
                                               b"yes\n", stderr_to_terminal=False)
        self.assertEqual(status, 1, shown)
        self.assertNothingObeyed(shown)
        self.assertEqual(shown, DATA_SHOWN + QUESTION_SHOWN + b"after\\x0d")
        self.assertEqual(error, b"Operation failed. Error code: 0x1000310\n" + DESCRIPTION + b"\n")

    def test_transfer_help_on_a_terminal(self):
        status, shown, _ = run_on_terminal(self.command("-upload", "-h"), self.env, b"")
        self.assertEqual(status, 0, shown)
        self.assertNothingObeyed(shown)
        self.assertEqual(shown, HELP_SHOWN)

    def test_into_a_pipe_the_bytes_pass_unchanged(self):
        result = subprocess.run(self.command("/stor/pool", "delete"), env=self.env, input=b"yes\n",
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, DATA + QUESTION + b"after\r"
                         + b"Operation failed. Error code: 0x1000310\n" + DESCRIPTION + b"\n")
        result = subprocess.run(self.command("-upload", "-h"), env=self.env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, HELP))

    def test_the_clients_own_colours_still_reach_the_terminal(self):
        status, shown, _ = run_on_terminal([BINARY, "-help"], self.env, b"")
        self.assertEqual(status, 0, shown)
        self.assertIn(b"\x1b[92m", shown)


if __name__ == "__main__":
    unittest.main()

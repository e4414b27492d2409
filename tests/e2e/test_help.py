"""The client's own help: every page and the overview, byte for byte, and colours only on a terminal."""

import errno
import os
import pty
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment, run_client  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden", "help")

# (topic as typed after -h, expected-output file). Topics match page names whatever their case,
# but only in full.
PAGE_CASES = [
    ("CMDHELP", "cmdhelp.txt"),
    ("cmdhelp", "cmdhelp.txt"),
    ("CMD", "cmd.txt"),
    ("cmd", "cmd.txt"),
    ("-upload", "upload.txt"),
    ("-UPLOAD", "upload.txt"),
    ("-download", "download.txt"),
    ("-version", "version.txt"),
    ("-saveUser", "saveUser.txt"),
    ("-removeUser", "removeUser.txt"),
    ("-REMOVEUSER", "removeUser.txt"),
    ("-removeAllUsers", "removeAllUsers.txt"),
    ("-default", "default.txt"),
    ("-certList", "certList.txt"),
    ("-certDel", "certDel.txt"),
    ("-certdel", "certDel.txt"),
    ("-certClear", "certClear.txt"),
    ("-certImport", "certImport.txt"),
]

# Argument lists that show the overview: help is the default activity with an empty topic.
OVERVIEW_CASES = [[], ["-h"], ["-?"], ["-help"], ["--help"], ["--nocolor"]]

# Topics no page answers: abbreviations, the unnamed page's empty name, server objects, look-alikes.
UNKNOWN_TOPICS = ["-up", "/net/if", "-certde", "CMDHELPX", "-v", "/", "-help"]

SGR = re.compile(rb"\x1b\[[0-9;]*m")


def golden(name):
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read()


class HelpTestBase(unittest.TestCase):
    def setUp(self):
        self.binary = BINARY
        self.home, self.env = fresh_environment(self)

    def run_redirected(self, args, extra_env=None):
        proc = run_client(self.env, *args, cwd=self.home, env_overrides=extra_env)
        return proc.returncode, proc.stdout, proc.stderr

    def run_on_terminal(self, args, extra_env=None):
        """Runs the client with standard output on a pseudo-terminal; returns status and the bytes."""
        env = dict(self.env, TERM="xterm", **(extra_env or {}))
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([self.binary] + args, stdin=subprocess.DEVNULL, stdout=slave,
                                    stderr=subprocess.PIPE, env=env, cwd=self.home)
        finally:
            os.close(slave)
        chunks = []
        try:
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError as e:  # EIO once the child has closed the terminal
                    if e.errno != errno.EIO:
                        raise
                    break
                if not data:
                    break
                chunks.append(data)
        finally:
            os.close(master)
        proc.stderr.read()
        proc.stderr.close()
        return proc.wait(timeout=60), b"".join(chunks)


class RedirectedHelpTest(HelpTestBase):
    def test_pages(self):
        for topic, name in PAGE_CASES:
            with self.subTest(topic=topic):
                status, out, err = self.run_redirected(["-h", topic])
                self.assertEqual(status, 0)
                self.assertEqual(err, b"")
                self.assertEqual(out.decode("utf-8"), golden(name).decode("utf-8"))

    def test_long_help_option_and_nocolor_select_the_same_page(self):
        for args in (["--help", "-removeUser"], ["-hel", "-removeuser"], ["--nocolor", "-h", "-removeUser"]):
            with self.subTest(args=args):
                status, out, _ = self.run_redirected(args)
                self.assertEqual(status, 0)
                self.assertEqual(out, golden("removeUser.txt"))

    def test_overview(self):
        for args in OVERVIEW_CASES:
            with self.subTest(args=args):
                status, out, err = self.run_redirected(args)
                self.assertEqual(status, 0)
                self.assertEqual(err, b"")
                self.assertEqual(out.decode("utf-8"), golden("overview.txt").decode("utf-8"))

    def test_unknown_topic(self):
        for topic in UNKNOWN_TOPICS:
            with self.subTest(topic=topic):
                status, out, err = self.run_redirected(["-h", topic])
                self.assertEqual(status, 0)
                self.assertEqual(err, b"")
                self.assertEqual(out, b"Unknown command: " + topic.encode() + b"\n")

    def test_redirected_output_is_plain_utf8(self):
        _, out, _ = self.run_redirected(["-h", "CMD"])
        self.assertFalse(out.startswith(b"\xef\xbb\xbf") or out.startswith(b"\xff\xfe"))
        self.assertNotIn(b"\r", out)
        self.assertNotIn(b"\x1b", out)


class TerminalHelpTest(HelpTestBase):
    def plain(self, data):
        return SGR.sub(b"", data).replace(b"\r\n", b"\n")

    def test_terminal_gets_colours_around_the_same_text(self):
        status, out = self.run_on_terminal(["-h", "-removeUser"])
        self.assertEqual(status, 0)
        self.assertRegex(out, rb"\x1b\[[0-9;]*m   \{ -d \| -destination \} <address>\x1b\[[0-9;]*m")
        self.assertRegex(out, rb"\x1b\[[0-9;]*m   -removeUser\x1b\[[0-9;]*m")
        # Descriptions stay plain.
        self.assertNotRegex(out, rb"\x1b\[[0-9;]*m   Remove a user\.")
        self.assertEqual(self.plain(out), golden("removeUser.txt"))

    def test_overview_headings_coloured_on_terminal(self):
        status, out = self.run_on_terminal([])
        self.assertEqual(status, 0)
        self.assertRegex(out, rb"\x1b\[[0-9;]*m\[Get help on client options\]")
        self.assertRegex(out, rb"\x1b\[[0-9;]*m\[Import an SSL certificate from a file\]")
        self.assertEqual(self.plain(out), golden("overview.txt"))

    def test_no_colours_when_switched_off(self):
        for args, extra_env in ((["--nocolor", "-h", "CMD"], None), (["-h", "CMD"], {"NO_COLOR": "1"}),
                                (["--nocolor"], None)):
            with self.subTest(args=args, env=extra_env):
                status, out = self.run_on_terminal(args, extra_env)
                self.assertEqual(status, 0)
                self.assertNotIn(b"\x1b", out)
                expected = "cmd.txt" if args[-1] == "CMD" else "overview.txt"
                self.assertEqual(out.replace(b"\r\n", b"\n"), golden(expected))


if __name__ == "__main__":
    unittest.main()

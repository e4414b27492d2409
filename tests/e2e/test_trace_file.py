#!/usr/bin/env python3
"""Where the trace goes: only into a file of the user's own that nobody else can read. A link or a
file that another user planted at the trace's name receives nothing, and the run says why on
standard error; the user's own file, FIFO or terminal gets the trace."""

import os
import pty
import select
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import OTHER_UID, as_other_user, fresh_environment, run_client  # noqa: E402


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class TraceFileTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        # A directory every user may write (not sticky), where another user can plant names.
        self.shared = os.path.join(self.temp, "shared")
        os.mkdir(self.shared)
        os.chmod(self.temp, 0o755)
        os.chmod(self.shared, 0o777)
        self.trace = os.path.join(self.shared, "ridaviz.trace")

    def traced_run(self, trace):
        return run_client(dict(self.env, RIDAVIZ_TRACE=trace), "-version")

    def assert_not_traced(self, result, reason):
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.startswith(b"Version:  "), result.stdout)
        self.assertEqual(result.stderr, b"Trace file " + self.trace.encode() + b" not written: " + reason + b"\n")

    def test_an_ordinary_trace(self):
        # A new file: private, whatever the umask.
        own = os.path.join(self.temp, "own.trace")
        old_mask = os.umask(0)
        try:
            result = self.traced_run(own)
        finally:
            os.umask(old_mask)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stat.S_IMODE(os.stat(own).st_mode), 0o600)
        first = read_file(own)
        self.assertIn(b" DEBUG CLIClient ", first)
        # The user's own file that others can read: made private, then appended to.
        os.chmod(own, 0o644)
        result = self.traced_run(own)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stat.S_IMODE(os.stat(own).st_mode), 0o600)
        second = read_file(own)
        self.assertTrue(second.startswith(first) and len(second) > len(first))

    def test_a_file_others_can_write_is_refused(self):
        with open(self.trace, "wb") as f:
            f.write(b"kept\n")
        os.chmod(self.trace, 0o664)
        self.assert_not_traced(self.traced_run(self.trace), b"it is writable by group or others (mode 0664)")
        self.assertEqual(read_file(self.trace), b"kept\n")

    def test_a_link_is_never_followed(self):
        # Even one of the user's own, to a file of the user's own.
        target = os.path.join(self.temp, "notes")
        with open(target, "wb") as f:
            f.write(b"my notes\n")
        os.symlink(target, self.trace)
        self.assert_not_traced(self.traced_run(self.trace), b"it is a symbolic link")
        self.assertEqual(read_file(target), b"my notes\n")

    def test_a_planted_link_receives_nothing(self):
        # The other user's link to a name in their own directory, where they could read what arrives.
        theirs = os.path.join(self.temp, "theirs")
        os.mkdir(theirs)
        os.chown(theirs, OTHER_UID, OTHER_UID)
        as_other_user(self, 'ln -s "$2/collected" "$1"', self.trace, theirs)
        self.assertEqual(os.lstat(self.trace).st_uid, OTHER_UID)
        self.assert_not_traced(self.traced_run(self.trace), b"it is a symbolic link")
        self.assertEqual(os.listdir(theirs), [])

    def test_a_planted_file_receives_nothing(self):
        as_other_user(self, 'umask 0; : > "$1"; chmod 0666 "$1"', self.trace)
        self.assertEqual(os.stat(self.trace).st_uid, OTHER_UID)
        self.assert_not_traced(self.traced_run(self.trace), b"it is owned by user %d" % OTHER_UID)
        self.assertEqual(read_file(self.trace), b"")
        # Even one that only its owner could write, were the run the super-user's.
        os.chmod(self.trace, 0o600)
        self.assert_not_traced(self.traced_run(self.trace), b"it is owned by user %d" % OTHER_UID)
        self.assertEqual(read_file(self.trace), b"")

    def test_every_refusal_says_why_whatever_the_open_answered(self):
        """A hard link, a symbolic link or a foreign file at the trace's name receives nothing and the
        run says why on standard error, also where the open itself fails (a protected directory
        answers EACCES there, as the fault library does here); the file linked to stays as it was."""
        victim = os.path.join(self.temp, "bashrc")
        library = os.environ.get("RIDAVIZ_FAULT_LIBRARY", "")

        def hard_link():
            os.link(victim, self.trace)

        def symbolic_link():
            os.symlink(victim, self.trace)

        def foreign_file():
            with open(self.trace, "wb") as f:
                f.write(b"theirs\n")
            os.chmod(self.trace, 0o600)
            os.chown(self.trace, OTHER_UID, OTHER_UID)

        cases = [(hard_link, b"it has 2 hard links"), (symbolic_link, b"it is a symbolic link"),
                 (foreign_file, b"it is owned by user %d" % OTHER_UID)]
        for plant, reason in cases:
            for fault in ("", "open:1:EACCES"):
                with self.subTest(plant=plant.__name__, fault=fault):
                    if fault and not library:
                        self.skipTest("RIDAVIZ_FAULT_LIBRARY must name the fault injection library")
                    if plant is foreign_file and os.geteuid() != 0:
                        self.skipTest("giving a file to another user needs root")
                    for path in (self.trace, victim):
                        if os.path.lexists(path):
                            os.remove(path)
                    with open(victim, "wb") as f:
                        f.write(b"alias ls='ls -F'\n")
                    os.chmod(victim, 0o644)
                    plant()
                    planted = os.lstat(self.trace)
                    env = dict(self.env, RIDAVIZ_TRACE=self.trace)
                    hit = os.path.join(self.temp, "hit")
                    if os.path.exists(hit):
                        os.remove(hit)
                    if fault:
                        env.update(LD_PRELOAD=os.path.abspath(library), RIDAVIZ_FAULT=fault,
                                   RIDAVIZ_FAULT_ROOT=self.shared, RIDAVIZ_FAULT_HIT=hit,
                                   ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
                    self.assert_not_traced(run_client(env, "-version"), reason)
                    self.assertEqual(os.path.exists(hit), bool(fault))
                    self.assertEqual(read_file(victim), b"alias ls='ls -F'\n")
                    self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o644)
                    after = os.lstat(self.trace)
                    self.assertEqual((after.st_mode, after.st_uid, after.st_size, after.st_nlink),
                                     (planted.st_mode, planted.st_uid, planted.st_size, planted.st_nlink))

    def test_a_terminal_of_the_user_s_own(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        result = self.traced_run(os.ttyname(slave))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        ready, _, _ = select.select([master], [], [], 10)
        self.assertTrue(ready)
        self.assertIn(b" DEBUG CLIClient ", os.read(master, 1 << 16))


if __name__ == "__main__":
    unittest.main()

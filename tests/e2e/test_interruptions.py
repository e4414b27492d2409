#!/usr/bin/env python3
"""A run that is interrupted, or whose memory could be dumped: signals during a download (SIGKILL
at random moments included) and at a password prompt on a terminal, core dumps, a download into a
directory that takes no new file, and one that a file size limit stops at its last write."""

import os
import pty
import random
import resource
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402
from scripted_server import http_answer, start_scripted_server  # noqa: E402

BINARY = os.path.abspath(BINARY)
NOBODY = 65534


def unprivileged(temp):
    """How to run the client as a user whom file permissions bind: as nobody when the tests run as
    root (the temporary tree then belongs to nobody), else as ourselves. (preexec function, uid)."""
    if os.geteuid() != 0:
        return None, os.geteuid()
    os.chmod(temp, 0o755)
    for root, dirs, files in os.walk(temp):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), NOBODY, NOBODY)
    os.chown(temp, NOBODY, NOBODY)

    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return drop, NOBODY


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def writes_below(pid, directory):
    """Whether process `pid` has a file below `directory` open (an unnamed download file shows as
    "<directory>/#<inode> (deleted)"); None when its descriptors cannot be seen."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except PermissionError:
        return None
    except FileNotFoundError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fd_dir, name)).startswith(directory + "/"):
                return True
        except OSError:
            pass
    return False


def read_until(fd, marker, timeout=30):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                piece = os.read(fd, 4096)
            except OSError:
                break
            if not piece:
                break
            data += piece
    return data


class SignalDuringDownloadTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.work = os.path.join(self.temp, "work")
        os.mkdir(self.work)
        self.release = []

        def slow_file(connection, _request):
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\nConnection: close\r\n\r\n")
            connection.sendall(b"x" * 1000000)
            # Held open until the client is gone.
            connection.settimeout(30)
            try:
                connection.recv(1)
            except OSError:
                pass
        self.server = start_scripted_server(self, slow_file)

    def test_no_file_is_left_and_the_signal_is_the_status(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number):
                process = subprocess.Popen(
                    [BINARY, "-http", "-d", "127.0.0.1", "-port", str(self.server.port), "-u", "a", "-p", "b",
                     "-download", "-d", self.work, "report.bin"],
                    env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    if writes_below(process.pid, self.work) is None:
                        self.skipTest("the descriptors of a process that is not dumpable are hidden from this user")
                    started = wait_for(lambda: writes_below(process.pid, self.work))
                    self.assertTrue(started)
                    # The data goes to a file without a name.
                    self.assertEqual(os.listdir(self.work), [])
                    os.kill(process.pid, number)
                    stdout, _ = process.communicate(timeout=30)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(process.returncode, -number)
                self.assertNotIn(b"Operation completed successfully.", stdout)
                self.assertEqual(os.listdir(self.work), [])


class KillDuringDownloadTest(unittest.TestCase):
    """SIGKILL cannot be caught, so nothing can clean up after it: what a killed download leaves
    is what it wrote under a name."""

    ROUNDS = 50
    SIZE = 3 * 1024 * 1024

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.work = os.path.join(self.temp, "work")
        os.mkdir(self.work)
        self.new = random.Random(26).randbytes(self.SIZE)

        def paced_file(connection, _request):
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % self.SIZE)
            piece = 256 * 1024
            for start in range(0, self.SIZE, piece):
                connection.sendall(self.new[start:start + piece])
                time.sleep(0.01)
        self.server = start_scripted_server(self, paced_file)

    def test_the_directory_holds_the_old_or_the_whole_new_file(self):
        target = os.path.join(self.work, "report.bin")
        old = b"the previous report\n"
        chooser = random.Random(int(os.environ.get("RIDAVIZ_KILL_SEED", "50")))
        outcomes = {"old": 0, "new": 0, "linked": 0}
        for round_number in range(self.ROUNDS):
            with open(target, "wb") as f:
                f.write(old)
            process = subprocess.Popen(
                [BINARY, "-silent", "-http", "-d", "127.0.0.1", "-port", str(self.server.port), "-u", "a", "-p", "b",
                 "-download", "-f", target, "report"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # From before the connection to after the end of a download (about 0.2 s here).
            time.sleep(chooser.uniform(0, 0.4))
            process.kill()
            process.wait(timeout=30)
            with self.subTest(round=round_number):
                # A kill in the instant between naming the complete file and renaming it over the
                # target leaves it under its temporary name: whole, never a part.
                linked = [name for name in os.listdir(self.work) if name != "report.bin"]
                self.assertEqual(sorted(os.listdir(self.work)), sorted(["report.bin"] + linked))
                self.assertLessEqual(len(linked), 1, linked)
                for name in linked:
                    self.assertTrue(name.startswith(".ridaviz-download-"), name)
                    with open(os.path.join(self.work, name), "rb") as f:
                        self.assertEqual(f.read(), self.new, name)
                    os.remove(os.path.join(self.work, name))
                    outcomes["linked"] += 1
                with open(target, "rb") as f:
                    content = f.read()
                self.assertIn(content, (old, self.new), "%d bytes" % len(content))
                outcomes["old" if content == old else "new"] += 1
        print("kill rounds: %(old)d left the old file, %(new)d the new one, %(linked)d the whole new one "
              "under its temporary name" % outcomes, file=sys.stderr)


class UnprivilegedDownloadTest(unittest.TestCase):
    def test_an_ordinary_user_names_the_unnamed_file(self):
        # The run is not dumpable, so its /proc files belong to root; the link through
        # /proc/self/fd still works for the process itself.
        temp, env = fresh_environment(self)
        data = random.Random(3).randbytes(300000)
        server = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(data)))
        work = os.path.join(temp, "work")
        os.mkdir(work)
        trace = os.path.join(temp, "trace.log")
        drop, _ = unprivileged(temp)
        result = subprocess.run(
            [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(server.port), "-u", "a", "-p", "b",
             "-download", "-d", work, "report.bin"],
            env=dict(env, RIDAVIZ_TRACE=trace), capture_output=True, timeout=60, preexec_fn=drop)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(os.listdir(work), ["report.bin"])
        with open(os.path.join(work, "report.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(trace, "rb") as f:
            self.assertNotIn(b"named temporary file", f.read())


class FileSizeLimitTest(unittest.TestCase):
    def test_a_write_refused_at_the_final_flush_gives_the_local_write_error(self):
        # Downloads gather up to 128 KiB before a write: a 100,000-byte file is written only when
        # the download is complete, and a limit of 50,000 bytes refuses that last write (EFBIG).
        temp, env = fresh_environment(self)
        data = random.Random(8).randbytes(100000)
        server = start_scripted_server(self, lambda c, _r: c.sendall(http_answer(data)))
        work = os.path.join(temp, "work")
        os.mkdir(work)
        target = os.path.join(work, "report.bin")
        with open(target, "wb") as f:
            f.write(b"previous")

        def limit_file_size():
            # SIGXFSZ at its default disposition, which ends a process that does not ignore it.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (50000, resource.RLIM_INFINITY))
        for options in (["-f", target], ["-d", work]):
            with self.subTest(options=options):
                result = subprocess.run(
                    [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(server.port), "-u", "a", "-p", "b",
                     "-download", *options, "report.bin"],
                    env=env, capture_output=True, timeout=60, preexec_fn=limit_file_size)
                self.assertEqual(result.returncode, 1, result)
                self.assertTrue(result.stdout.endswith(
                    b"Operation failed. Error code: 0x100000a\n"
                    b"The system was unable to connect to the storage server. (Error Code:0x100000a)\n"),
                    result.stdout)
                self.assertEqual(os.listdir(work), ["report.bin"])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous")


class SignalAtPasswordPromptTest(unittest.TestCase):
    def test_echo_is_restored_after_an_interrupt(self):
        _, env = fresh_environment(self)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        process = subprocess.Popen([BINARY, "-http", "-u", "admin", "-securePassword", "/sys/general", "show"],
                                   env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        try:
            self.assertIn(b"Password: ", read_until(master, b"Password: "))
            self.assertTrue(wait_for(lambda: not termios.tcgetattr(slave)[3] & termios.ECHO))
            os.kill(process.pid, signal.SIGINT)
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ICANON)


class CoreDumpTest(unittest.TestCase):
    def test_a_running_client_is_not_dumpable(self):
        temp, env = fresh_environment(self)
        drop, uid = unprivileged(temp)
        process = subprocess.Popen([BINARY, "-http", "-u", "admin", "-securePassword", "/sys/general", "show"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=drop)
        try:
            self.assertIn(b"Password: ", read_until(process.stdout.fileno(), b"Password: "))
            with open("/proc/%d/status" % process.pid) as f:
                status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
            self.assertEqual(int(status["Uid"].split()[0]), uid)
            # The proc files of a process that is not dumpable belong to root, whoever runs it.
            if uid != 0:
                self.assertEqual(os.stat("/proc/%d/status" % process.pid).st_uid, 0)
            with open("/proc/%d/limits" % process.pid) as f:
                core = [line for line in f if line.startswith("Max core file size")][0].split()
            self.assertEqual(core[4:6], ["0", "0"])
        finally:
            process.kill()
            process.communicate()


class ReadOnlyDirectoryTest(unittest.TestCase):
    def test_an_existing_target_is_refused_and_unchanged(self):
        temp, env = fresh_environment(self)
        server = start_scripted_server(self, lambda c, _r: c.sendall(
            b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew"))
        locked = os.path.join(temp, "locked")
        os.mkdir(locked)
        target = os.path.join(locked, "report.txt")
        with open(target, "wb") as f:
            f.write(b"previous content")
        os.chmod(target, 0o666)
        drop, _ = unprivileged(temp)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        result = subprocess.run(
            [BINARY, "-noHeader", "-http", "-d", "127.0.0.1", "-port", str(server.port), "-u", "a", "-p", "b",
             "-download", "-f", target, "report"], env=env, capture_output=True, timeout=60, preexec_fn=drop)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(b"Operation failed. Error code: 0x100001e\n", result.stdout)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous content")
        self.assertEqual(os.listdir(locked), ["report.txt"])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""A run that is interrupted, or whose memory could be dumped: signals during a download and at a
password prompt on a terminal, core dumps, and a download into a directory that takes no new file."""

import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402
from scripted_server import start_scripted_server  # noqa: E402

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
                    started = wait_for(lambda: any(n.startswith(".ridaviz-download-") for n in os.listdir(self.work)))
                    self.assertTrue(started, os.listdir(self.work))
                    os.kill(process.pid, number)
                    stdout, _ = process.communicate(timeout=30)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(process.returncode, -number)
                self.assertNotIn(b"Operation completed successfully.", stdout)
                self.assertEqual(os.listdir(self.work), [])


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

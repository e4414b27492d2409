#!/usr/bin/env python3
"""The secure store under stress, end to end: runs killed at random moments, a run waiting at the
console while others run, parallel runs of every kind, runs that only read and write nothing,
failures that are not damage, directories that are not private, and a large PKCS #7 bundle."""

import io
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from e2e_support import BINARY, STORE_PROBE as PROBE, StoreTestCase, run_client, store_directory  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402
from test_certificates import CertificateFactory, pkcs7  # noqa: E402
import store_kill_rounds  # noqa: E402

UNEXPECTED = b"Operation failed. Error code: 0x1000002\n"
IMPORT_FAILED = b"Operation failed. Error code: 0x1000203\n"
NOBODY = 65534


def der_element(tag, content):
    """One DER element: tag byte(s), definite length, content."""
    length = len(content)
    if length < 0x80:
        header = bytes([length])
    else:
        octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
        header = bytes([0x80 | len(octets)]) + octets
    return tag + header + content


def der_children(data):
    """The (tag, whole element) pairs inside a constructed element's content."""
    children, offset = [], 0
    while offset < len(data):
        tag = data[offset:offset + 1]
        length, header = data[offset + 1], 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[offset + 2:offset + 2 + count], "big")
            header += count
        children.append((tag, data[offset:offset + header + length]))
        offset += header + length
    return children


def content_of(element):
    length = element[1]
    return element[2 + (length & 0x7F if length & 0x80 else 0):]


def padded_certificate(der, serial, size):
    """`der` with another serial and a private extension that makes it `size` bytes or a little
    more. The signature no longer matches, which the store does not check."""
    certificate = der_children(content_of(der))
    tbs = [element for _, element in der_children(content_of(certificate[0][1])) if element[0] != 0xA0]
    # Version 3 (extensions need it), then the new serial.
    tbs[0] = der_element(b"\x02", serial.to_bytes(serial.bit_length() // 8 + 1, "big"))
    tbs.insert(0, der_element(b"\xa0", der_element(b"\x02", b"\x02")))
    filler = der_element(b"\x04", b"\x00" * size)
    extension = der_element(b"\x30", der_element(b"\x06", bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x7F])) +
                            der_element(b"\x04", filler))
    tbs = [e for e in tbs if e[0] != 0xA3] + [der_element(b"\xa3", der_element(b"\x30", extension))]
    tbs_element = der_element(b"\x30", b"".join(tbs))
    return der_element(b"\x30", tbs_element + certificate[1][1] + certificate[2][1])


class StoreIntegrityTest(StoreTestCase):
    @classmethod
    def setUpClass(cls):
        cls.factory_dir = tempfile.mkdtemp(prefix="ridaviz-certs-")
        cls.factory = CertificateFactory(os.path.join(cls.factory_dir, "ca"))
        cls.certificates = [cls.factory.make("parallel%d.test" % i, "%04X" % (0x700 + i)) for i in range(10)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.factory_dir, True)


    def run_ok(self, *args, env=None):
        result = run_client(env or self.env, *args)
        self.assertEqual((result.returncode, result.stderr), (0, b""), (args, result.stdout))
        return result.stdout

    def write(self, name, data):
        path = os.path.join(self.temp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def probe(self, env=None):
        env = dict(env or self.env, VBX_LIBRARY_PATH=os.path.dirname(os.path.abspath(BINARY)))
        result = subprocess.run([PROBE], env=env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
        values = {}
        for line in result.stdout.decode().splitlines():
            key, _, value = line.partition(" ")
            values[key] = value
        return values

    def snapshot(self, top=None):
        """Every entry under `top` (the store directory) with its bytes."""
        files = {}
        for root, dirs, names in os.walk(top or self.store):
            for name in dirs + names:
                path = os.path.join(root, name)
                mode = os.lstat(path).st_mode
                if stat.S_ISREG(mode):
                    with open(path, "rb") as f:
                        files[path] = f.read()
                else:
                    files[path] = stat.S_IFMT(mode)
        return files

    # Kills, waits and parallel runs

    def test_runs_killed_at_random_moments_leave_each_activity_whole(self):
        out = io.StringIO()
        status = store_kill_rounds.main(["--rounds", "2"], out=out)
        print(out.getvalue(), file=sys.stderr, end="")
        self.assertEqual(status, 0, out.getvalue())
        self.assertEqual(out.getvalue().count(" 0 mixed"), 8, out.getvalue())
        # Kills at every call of the last resort: each emptied store is announced, no mark is left.
        self.assertRegex(out.getvalue(), r"last-resort +[1-9]\d* SIGKILLs at calls [^\n]*: 0 failed\n")

    def test_a_run_waiting_at_a_confirmation_blocks_no_other_run(self):
        sim = start_simulator(self)
        target = ["-d", sim.host, "-port", str(sim.port), "-http"]
        self.run_ok(*target, "-saveUser", "-u", sim.user, "-p", sim.password)
        waiting = subprocess.Popen([BINARY, *target, "-noHeader", "/stor/pool", "delete", "-name", "pool0"],
                                   env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(waiting.wait)
        self.addCleanup(waiting.kill)
        # The question is on its way once the server has seen the request.
        deadline = time.monotonic() + 30
        while sim.last_request("/tovi/cli") is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIsNotNone(sim.last_request("/tovi/cli"))
        self.assertIsNone(waiting.poll())
        self.assertEqual(self.run_ok("-certList"), b"")
        self.assertTrue(self.run_ok(*target, "-noHeader", "/sys/general", "show").endswith(
            b"Operation completed successfully.\n"))
        self.run_ok("-saveUser", "-d", "10.8.0.1", "-u", "other", "-p", "pw")
        self.assertIsNone(waiting.poll(), "the waiting run went on without an answer")

    def test_fifty_parallel_runs_keep_exactly_what_succeeded(self):
        sim = start_simulator(self)
        target = ["-d", sim.host, "-port", str(sim.port), "-http"]
        self.run_ok(*target, "-saveUser", "-u", sim.user, "-p", sim.password)
        for i in range(10):
            self.run_ok("-saveUser", "-d", "10.6.0.%d" % i, "-u", "gone%d" % i, "-p", "pw%d" % i)
        runs = []
        runs += [["-saveUser", "-d", "10.5.0.%d" % i, "-u", "user%d" % i, "-p", "pw%d" % i] for i in range(20)]
        runs += [["-removeUser", "-d", "10.6.0.%d" % i] for i in range(10)]
        runs += [["-default", "-d", "10.4.0.%d" % i, "-port", str(1000 + i)] for i in range(5)]
        runs += [["-certImport", self.write("c%d.pem" % i, c.pem)] for i, c in enumerate(self.certificates)]
        runs += [[*target, "-noHeader", "/sys/general", "show"] for _ in range(5)]
        processes = [subprocess.Popen([BINARY, *args], env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) for args in runs]
        for args, process in zip(runs, processes):
            out, err = process.communicate(timeout=300)
            self.assertEqual((process.returncode, err), (0, b""), (args, out))
        values = self.probe()
        expected_hosts = ["TOVI_SEC_ADDRESS_%s_PORT_%d" % (sim.host, sim.port)] + \
            ["TOVI_SEC_ADDRESS_10.5.0.%d_PORT_443" % i for i in range(20)]
        self.assertEqual(sorted(values["hosts"].split(",")), sorted(expected_hosts))
        for i in range(20):
            p = "TOVI_SEC_ADDRESS_10.5.0.%d_PORT_443" % i
            self.assertEqual((values[p + "_USER"], values[p + "_PASSWORD"]), ("user%d" % i, "pw%d" % i))
        self.assertFalse(any(key.startswith("TOVI_SEC_ADDRESS_10.6.") for key in values))
        self.assertIn(values["default"], ["10.4.0.%d %d 1" % (i, 1000 + i) for i in range(5)])
        listing = self.run_ok("-certList")
        self.assertEqual(listing.count(b"Id:"), len(self.certificates))

    # Quiet reads

    def test_a_run_that_only_reads_writes_nothing(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = start_simulator(self)
        target = ["-d", sim.host, "-port", str(sim.port), "-http"]
        self.run_ok(*target, "-saveUser", "-u", sim.user, "-p", sim.password)
        self.run_ok(*target, "-noHeader", "/sys/general", "show")
        before = self.snapshot()
        log = os.path.join(self.temp, "strace.log")
        # LeakSanitizer cannot run under ptrace; a sanitized build is traced without it.
        env = dict(self.env, ASAN_OPTIONS=(self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        result = subprocess.run(
            ["strace", "-f", "-y", "-o", log, "-e",
             "trace=write,pwrite64,writev,unlink,unlinkat,rename,renameat,renameat2,fsync,fdatasync,mkdir,mkdirat",
             BINARY, *target, "-noHeader", "/sys/general", "show"],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(log) as f:
            calls = [line for line in f if "(" in line and "exited with" not in line and "+++" not in line]
        file_writes = [c for c in calls if c.split("(", 1)[0].split()[-1].startswith(("write", "pwrite"))
                       and "</" in c.split(",", 1)[0] and "</dev/" not in c.split(",", 1)[0]]
        others = [c for c in calls if not c.split("(", 1)[0].split()[-1].startswith(("write", "pwrite"))]
        self.assertEqual(file_writes + others, [])
        self.assertEqual(self.snapshot(), before)

    # Failures that are not damage

    def test_a_store_file_the_user_cannot_read_is_an_error_that_changes_nothing(self):
        data, run = self.other_user_runner(NOBODY)
        first = run("-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        if first.returncode != 0:
            self.skipTest("the client cannot run as nobody here: %r" % first)
        store = store_directory({"XDG_DATA_HOME": data})
        os.chmod(os.path.join(store, "daxo.vbx"), 0)
        before = self.snapshot(store)
        result = run("-saveUser", "-d", "10.0.0.2", "-u", "u2", "-p", "pw2")
        # One line names the file and the reason.
        told = ("Cannot read %s: Permission denied\n" % os.path.join(store, "daxo.vbx")).encode()
        self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)], result.stderr), (1, UNEXPECTED, told))
        self.assertEqual(self.snapshot(store), before)
        self.assertTrue(os.path.isfile(os.path.join(store, "Backup", ".complete")))
        # Readable again, everything is there.
        os.chmod(os.path.join(store, "daxo.vbx"), 0o600)
        probe = run(program=PROBE, VBX_LIBRARY_PATH=os.path.dirname(BINARY))
        self.assertIn(b"hosts TOVI_SEC_ADDRESS_10.0.0.1_PORT_443\n", probe.stdout)

    def test_imports_beyond_what_the_store_reader_accepts_are_refused(self):
        base = self.certificates[0].der
        imported = 0
        for i in range(6):
            path = self.write("large.der", padded_certificate(base, 0x10000 + i, 15 << 20))
            result = run_client(self.env, "-certImport", path, timeout=300)
            if result.returncode != 0:
                self.assertEqual((result.returncode, result.stdout[:len(IMPORT_FAILED)]), (1, IMPORT_FAILED))
                break
            imported += 1
        self.assertEqual(imported, 4)
        self.assertEqual(self.run_ok("-certList").count(b"Id:"), 4)
        self.assertEqual(self.probe()["hosts"], "")

    # Directories that are not private

    def test_a_store_directory_that_is_not_private_is_refused(self):
        self.run_ok("-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        if os.geteuid() != 0:
            self.skipTest("needs root to give a directory to another user")
        cases = [
            ("owned by another user", lambda path: os.chown(path, NOBODY, NOBODY), lambda path: os.chown(path, 0, 0)),
            ("mode 0777", lambda path: os.chmod(path, 0o777), lambda path: os.chmod(path, 0o700)),
        ]
        for directory in (self.store, self.backup):
            for what, spoil, mend in cases:
                with self.subTest(directory=directory, case=what):
                    spoil(directory)
                    before = self.snapshot()
                    result = run_client(self.env, "-saveUser", "-d", "10.0.0.2", "-u", "u2", "-p", "pw2")
                    self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
                    self.assertEqual(self.snapshot(), before)
                    mend(directory)
        self.assertEqual(self.probe()["hosts"], "TOVI_SEC_ADDRESS_10.0.0.1_PORT_443")

    def test_planted_links_are_not_followed(self):
        victim = self.write("victim", b"precious")
        os.makedirs(self.store, mode=0o700)
        os.symlink(victim, os.path.join(self.store, ".lbflag"))
        self.run_ok("-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(self.store, ".lbflag")).st_mode))
        # A link in place of the backup directory is refused and receives nothing.
        elsewhere = os.path.join(self.temp, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        shutil.rmtree(self.backup)
        os.symlink(elsewhere, self.backup)
        result = run_client(self.env, "-saveUser", "-d", "10.0.0.2", "-u", "u2", "-p", "pw2")
        self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
        self.assertEqual(os.listdir(elsewhere), [])

    # A large bundle

    def test_a_pkcs7_bundle_is_one_commit(self):
        pems = self.factory.make_many("bundle.test", "9000", 200)
        bundle = self.write("bundle.p7b", pkcs7([type("C", (), {"pem": p})() for p in pems], "DER"))
        self.run_ok("-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        with open(os.path.join(self.store, "daxo.vbx"), "rb") as f:
            before = f.read()
        out = self.run_ok("-certImport", bundle)
        self.assertEqual(out.count(b"from PKCS #7 message:\n"), 200)
        # One commit: the generation before it is the previous one.
        with open(os.path.join(self.store, "daxo.vbx.bak"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.run_ok("-certList").count(b"Id:"), 200)


if __name__ == "__main__":
    unittest.main()

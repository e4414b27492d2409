#!/usr/bin/env python3
"""File system calls that fail (ENOSPC, EIO, EACCES) at chosen points of a run: write, fsync,
rename, open and mkdir, through the preload library ridaviz_fault_injection.so.

For every operation (-saveUser, -removeUser, -default, -certImport, -certDel, the backup a run
brings up to date at its end, a first backup, the repair of a damaged store from its backup, a download, a write of the security settings file) a
clean run first counts the calls it makes; each round then fails one of them (or one and every
later one of its class) with one of the errors, picked at random from a fixed seed. After every
round:

- a run that reports success finds the operation wholly done; a run that fails says so;
- the next run opens the store, finds the operation wholly done or wholly undone, and every other
  entry as it was; no store file and no backup was deleted, a complete backup stays complete and
  restores a whole state;
- no partial download lies under the final name, no temporary file is left.

RIDAVIZ_FAULT_ROUNDS (default 12) rounds per operation (a quarter of them for the backup and the
repair, which the unit tests' fault sweeps cover call by call); RIDAVIZ_FAULT_SEED picks the points;
RIDAVIZ_FAULT_OPERATIONS=name,name limits the run. Each round's failures are printed.
"""

import http.server
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402

LIBRARY = os.path.abspath(os.environ["RIDAVIZ_FAULT_LIBRARY"]) if os.environ.get("RIDAVIZ_FAULT_LIBRARY") else ""
PROBE = os.environ.get("RIDAVIZ_STORE_PROBE", "")
ROUNDS = int(os.environ.get("RIDAVIZ_FAULT_ROUNDS", "12"))
# The backup and the repair fail at every file call in turn in the unit tests' sweeps (LifeCycleTest):
# here a few rounds check what those cannot, the whole run with its messages and real errors.
SWEPT_ROUNDS = max(2, ROUNDS // 4)
SEED = int(os.environ.get("RIDAVIZ_FAULT_SEED", "18"))
CLASSES = ("open", "write", "fsync", "rename", "mkdir")
ERRORS = ("ENOSPC", "EIO", "EACCES")

STORE = os.path.join(".brenlo", "ridaviz", "cert")

CORRUPTED = b"VEXA Lockbox is corrupted"


def openssl_certificate(directory, name):
    key, pem = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", pem, "-days", "3650", "-subj", "/CN=" + name],
        check=True, capture_output=True, timeout=60,
    )
    return pem


class State:
    """What a clean run finds: the saved settings (through the store probe) and the certificate list."""

    def __init__(self, settings, certificates):
        self.settings = settings
        self.certificates = certificates

    def __eq__(self, other):
        return self.settings == other.settings and self.certificates == other.certificates

    def __repr__(self):
        return "State(%r, %r)" % (self.settings, self.certificates)


class Round:
    def __init__(self, fault, status, output, hit):
        self.fault, self.status, self.output, self.hit = fault, status, output, hit


class FileServer:
    """A loopback HTTP server in this process that answers every GET with `data`."""

    def __init__(self, test_case, data):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        test_case.addCleanup(self.stop)
        self.port = self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(LIBRARY and PROBE, "RIDAVIZ_FAULT_LIBRARY and RIDAVIZ_STORE_PROBE must be set")
class InjectedFailureTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.env["VBX_LIBRARY_PATH"] = os.path.dirname(os.path.abspath(BINARY))
        self.pristine = os.path.join(self.temp, "pristine")
        self.older_backup = os.path.join(self.temp, "older-backup")
        self.certificates = os.path.join(self.temp, "certificates")
        os.mkdir(self.certificates)
        self.first = openssl_certificate(self.certificates, "first")
        self.second = openssl_certificate(self.certificates, "second")
        self.random = random.Random(SEED)

    # -- runs

    def environment(self, home, fault=None, counts=None, hit=None):
        env = dict(self.env, XDG_DATA_HOME=os.path.join(home, "data"), RIDAVIZ_CONFIG_DIR=os.path.join(home, "config"),
                   HOME=os.path.join(home, "home"))
        env["LD_PRELOAD"] = LIBRARY
        env["RIDAVIZ_FAULT_ROOT"] = home
        # The sanitizer runtime asks to come first; here the fault library does.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        for name, value in (("RIDAVIZ_FAULT", fault), ("RIDAVIZ_FAULT_COUNTS", counts), ("RIDAVIZ_FAULT_HIT", hit)):
            if value:
                env[name] = value
        return env

    def client(self, home, *args, fault=None, counts=None, hit=None, cwd=None):
        return subprocess.run([os.path.abspath(BINARY), *args], env=self.environment(home, fault, counts, hit), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120, cwd=cwd)

    def seed(self, home):
        """The state every store round starts from: two saved users, a default, one certificate.
        The backup taken before the certificate was imported is kept as `older_backup`."""
        for directory in ("data", "config", "home", "work"):
            os.makedirs(os.path.join(home, directory), exist_ok=True)
        for args in (["-saveUser", "-d", "10.0.0.1", "-u", "alice", "-p", "pw-alice"],
                     ["-saveUser", "-d", "10.0.0.3", "-port", "8443", "-u", "carol", "-p", "pw-carol"],
                     ["-default", "-d", "10.0.0.9", "-port", "9443"],
                     ["-certImport", self.first]):
            if args[0] == "-certImport":
                shutil.copytree(os.path.join(home, "data", STORE, "Backup"), self.older_backup, symlinks=True)
            result = self.client(home, *args)
            self.assertEqual(result.returncode, 0, result)

    def with_older_backup(self, home):
        """The run before took no backup: the one there holds the state before the certificate."""
        backup = os.path.join(home, "data", STORE, "Backup")
        shutil.rmtree(backup)
        shutil.copytree(self.older_backup, backup, symlinks=True)

    @staticmethod
    def without_backup(home):
        shutil.rmtree(os.path.join(home, "data", STORE, "Backup"))

    def state_from_backup(self, home):
        """The state a copy of `home` gets when its store files are damaged: restored from the backup
        alone (before any clean run has taken a backup of its own); None without a complete backup."""
        if not os.path.exists(os.path.join(home, "data", STORE, "Backup", ".complete")):
            return None
        from_backup = os.path.join(self.temp, "from-backup")
        if os.path.exists(from_backup):
            shutil.rmtree(from_backup)
        shutil.copytree(home, from_backup, symlinks=True)
        store = os.path.join(from_backup, "data", STORE)
        for entry in ("daxo.vbx", "daxo.vbx.bak"):
            if os.path.exists(os.path.join(store, entry)):
                with open(os.path.join(store, entry), "wb") as f:
                    f.write(b"damaged")
        return self.state(from_backup)

    def state(self, home):
        """The state a clean run finds; fails the test when the store does not open."""
        env = self.environment(home)
        del env["LD_PRELOAD"]
        probe = subprocess.run([PROBE], env=env, capture_output=True, timeout=120)
        self.assertEqual(probe.returncode, 0, probe)
        self.assertNotIn(CORRUPTED, probe.stdout + probe.stderr)
        listing = subprocess.run([BINARY, "-certList"], env=env, capture_output=True, timeout=120)
        self.assertEqual(listing.returncode, 0, listing)
        self.assertNotIn(CORRUPTED, listing.stdout + listing.stderr)
        subjects = sorted(set(re.findall(rb"CN=([\w-]+)", listing.stdout)))
        return State(probe.stdout.decode(), subjects)

    def store_files(self, home):
        store = os.path.join(home, "data", STORE)
        return {name for name in os.listdir(store)} if os.path.isdir(store) else set()

    def fresh_copy(self, name):
        home = os.path.join(self.temp, name)
        if os.path.exists(home):
            shutil.rmtree(home)
        shutil.copytree(self.pristine, home, symlinks=True)
        return home

    # -- rounds

    def faults(self, counts, rounds):
        """The failure points of the rounds: a class with calls, a call of it, an error; one in four
        sticky (that call and every later one fail, as a full disk does)."""
        classes = [name for name in CLASSES if counts.get(name, 0) > 0]
        self.assertTrue(classes, counts)
        chosen = []
        for _ in range(rounds):
            name = self.random.choice(classes)
            call = self.random.randint(1, counts[name])
            sticky = "+" if self.random.random() < 0.25 else ""
            chosen.append("%s:%d%s:%s" % (name, call, sticky, self.random.choice(ERRORS)))
        return chosen

    def count_calls(self, operation, make_home):
        home = make_home("count")
        counts_file = os.path.join(self.temp, "counts")
        if os.path.exists(counts_file):
            os.remove(counts_file)
        result = operation(home, counts=counts_file)
        self.assertEqual(result.returncode, 0, result)
        counts = {}
        with open(counts_file) as f:
            for line in f:
                name, value = line.split()
                counts[name] = counts.get(name, 0) + int(value)
        return counts

    def run_rounds(self, name, operation, make_home, check, rounds=ROUNDS):
        counts = self.count_calls(operation, make_home)
        hits = 0
        for fault in self.faults(counts, rounds):
            with self.subTest(operation=name, fault=fault):
                home = make_home("round")
                hit = os.path.join(self.temp, "hit")
                if os.path.exists(hit):
                    os.remove(hit)
                result = operation(home, fault=fault, hit=hit)
                hits += os.path.exists(hit)
                if result.returncode != 0:
                    self.assertRegex(result.stdout + result.stderr, rb"Operation failed|Error [Cc]ode",
                                     "a failed run must say so")
                check(home, Round(fault, result.returncode, result.stdout + result.stderr, os.path.exists(hit)))
        print("%s: %d rounds, %d with the failure injected, calls %s" % (name, rounds, hits, counts),
              file=sys.stderr)

    # -- the store

    def store_case(self, name, args, expect_new, prepare=None, rounds=ROUNDS):
        """Rounds of one store activity: `expect_new` turns the state before into the state after;
        `prepare` changes each fresh copy of the seeded home before the run."""
        if os.environ.get("RIDAVIZ_FAULT_OPERATIONS") and name not in os.environ["RIDAVIZ_FAULT_OPERATIONS"].split(","):
            self.skipTest("not chosen")
        if not os.path.exists(self.pristine):
            self.seed(self.pristine)

        def make_home(copy_name):
            home = self.fresh_copy(copy_name)
            if prepare:
                prepare(home)
            return home

        old = self.state(make_home("reference"))
        reference = make_home("reference")
        backup_before = self.state_from_backup(reference)
        self.assertEqual(self.client(reference, *args).returncode, 0)
        new = self.state(reference)
        self.assertEqual(new, expect_new(old))
        files_before = self.store_files(make_home("listing"))

        def operation(home, **fault):
            return self.client(home, *args, **fault)

        def check(home, round_):
            # Nothing the store had is gone before any recovery ran.
            missing = files_before - self.store_files(home)
            self.assertFalse({f for f in missing if not f.endswith(".tmp")}, "files deleted: %s" % missing)
            # A backup there was stays complete, and any backup restores a whole state: the one it
            # held before or the one of the store before or after the activity.
            restored = self.state_from_backup(home)
            if backup_before is not None:
                self.assertIsNotNone(restored, "a complete backup must stay complete")
            if restored is not None:
                self.assertIn(restored, (old, new, backup_before), "the backup must restore a whole state")
            after = self.state(home)
            if round_.status == 0:
                self.assertEqual(after, new, "a run that reports success must have done it all")
            else:
                self.assertIn(after, (old, new), "the activity must be wholly old or wholly new")

        self.run_rounds(name, operation, make_home, check, rounds)

    def test_save_user(self):
        def expect(old):
            return State(self.state_with(old.settings, add=("10.0.0.2", "443", "bob", "pw-bob")), old.certificates)

        self.store_case("saveUser", ["-saveUser", "-d", "10.0.0.2", "-u", "bob", "-p", "pw-bob"], expect)

    def test_remove_user(self):
        def expect(old):
            return State(self.state_with(old.settings, remove=("10.0.0.1", "443")), old.certificates)

        self.store_case("removeUser", ["-removeUser", "-d", "10.0.0.1"], expect)

    def test_default(self):
        def expect(old):
            return State(old.settings.replace("default 10.0.0.9 9443 1", "default 10.0.0.7 80 0"), old.certificates)

        self.store_case("default", ["-default", "-d", "10.0.0.7", "-http"], expect)

    def test_certificate_import(self):
        def expect(old):
            return State(old.settings, sorted(old.certificates + [b"second"]))

        self.store_case("certImport", ["-certImport", self.second], expect)

    def test_certificate_delete(self):
        if not os.path.exists(self.pristine):
            self.seed(self.pristine)
        listing = self.client(self.fresh_copy("listing"), "-certList").stdout
        identifier = re.search(rb"Id\s*:?\s*(\d{10})", listing)
        self.assertIsNotNone(identifier, listing)

        def expect(old):
            return State(old.settings, [c for c in old.certificates if c != b"first"])

        self.store_case("certDel", ["-certDel", identifier.group(1).decode()], expect)

    def test_backup(self):
        # A run that reads the store and, finding the backup one commit behind, brings it up to date
        # at its end; it changes nothing in the store.
        self.store_case("backup", ["-certList"], lambda old: old, prepare=self.with_older_backup,
                        rounds=SWEPT_ROUNDS)

    def test_first_backup(self):
        # The same with no backup at all: the run writes a whole new one.
        self.store_case("firstBackup", ["-certList"], lambda old: old, prepare=self.without_backup,
                        rounds=SWEPT_ROUNDS)

    def test_repair(self):
        # A run that finds the store's header damaged and restores the backup's copies.
        def damage_header(home):
            with open(os.path.join(home, "data", STORE, "daxo.vbx"), "r+b") as f:
                f.seek(20)
                byte = f.read(1)
                f.seek(20)
                f.write(bytes([byte[0] ^ 1]))

        self.store_case("repair", ["-certList"], lambda old: old, prepare=damage_header, rounds=SWEPT_ROUNDS)

    @staticmethod
    def state_with(settings, add=None, remove=None):
        """The probe's text with a saved target added or removed, as the store keeps them."""
        lines = settings.splitlines()
        hosts_at = next(i for i, line in enumerate(lines) if line.startswith("hosts "))
        hosts = [h for h in lines[hosts_at][len("hosts "):].split(",") if h]
        entries = lines[hosts_at + 1:]
        if add:
            address, port, user, password = add
            prefix = "TOVI_SEC_ADDRESS_%s_PORT_%s" % (address, port)
            hosts.append(prefix)
            entries += ["%s_SECURED 1" % prefix, "%s_USER %s" % (prefix, user), "%s_PASSWORD %s" % (prefix, password)]
        if remove:
            prefix = "TOVI_SEC_ADDRESS_%s_PORT_%s" % remove
            hosts.remove(prefix)
            entries = [e for e in entries if not e.startswith(prefix + "_")]
        return "\n".join(lines[:hosts_at] + ["hosts " + ",".join(hosts)] + entries) + "\n"

    # -- a download and the settings file

    def plain_home(self, name, path, content):
        """A fresh home without a store, holding `content` at `path`."""
        home = os.path.join(self.temp, name)
        if os.path.exists(home):
            shutil.rmtree(home)
        for directory in ("data", "config", "home", "work"):
            os.makedirs(os.path.join(home, directory))
        with open(os.path.join(home, path), "wb") as f:
            f.write(content)
        return home

    def test_download(self):
        if os.environ.get("RIDAVIZ_FAULT_OPERATIONS") and "download" not in os.environ["RIDAVIZ_FAULT_OPERATIONS"]:
            self.skipTest("not chosen")
        data = os.urandom(3 * 1024 * 1024 + 5)
        server = FileServer(self, data)
        old = b"the file as it was\n"

        def make_home(name):
            return self.plain_home(name, os.path.join("work", "got.bin"), old)

        def operation(home, **fault):
            return self.client(home, "-d", "127.0.0.1", "-port", str(server.port), "-http", "-u", "u", "-p", "p",
                               "-silent", "-download", "-f", "got.bin", "file", cwd=os.path.join(home, "work"),
                               **fault)

        def check(home, round_):
            work = os.path.join(home, "work")
            self.assertEqual(os.listdir(work), ["got.bin"], "no temporary file is left")
            with open(os.path.join(work, "got.bin"), "rb") as f:
                content = f.read()
            if round_.status == 0:
                self.assertTrue(content == data, "a download that reports success is complete")
            else:
                self.assertTrue(content == old, "a failed download leaves the file as it was")

        self.run_rounds("download", operation, make_home, check)

    def test_security_settings_write(self):
        if os.environ.get("RIDAVIZ_FAULT_OPERATIONS") and "settings" not in os.environ["RIDAVIZ_FAULT_OPERATIONS"]:
            self.skipTest("not chosen")
        old, new = b"SecurityLevel = low\n", b"SecurityLevel = high\n"

        def make_home(name):
            return self.plain_home(name, os.path.join("config", "ridaviz_security.conf"), old)

        def operation(home, **fault):
            return self.client(home, "--securityLevel", "high", **fault)

        def check(home, round_):
            config = os.path.join(home, "config")
            self.assertEqual(os.listdir(config), ["ridaviz_security.conf"], "no temporary file is left")
            with open(os.path.join(config, "ridaviz_security.conf"), "rb") as f:
                content = f.read()
            self.assertIn(content, (old, new))
            if round_.status == 0:
                self.assertEqual(content, new, "a run that reports success wrote the file")

        self.run_rounds("settings", operation, make_home, check)


if __name__ == "__main__":
    unittest.main()

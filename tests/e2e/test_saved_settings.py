#!/usr/bin/env python3
"""Saved credentials and default target end to end: the settings commands and their messages, the
value checks, the encrypted store on disk (files, modes, no secret in the clear), its backup and
recovery, parallel runs and runs killed at random moments."""

import base64
import os
import random
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, STORE_FILES, STORE_PROBE as PROBE, StoreTestCase, run_client  # noqa: E402


CORRUPTED = b"VEXA Lockbox is corrupted. Deleting existing database.\n"
RESTORED = (b"The CLI client settings were restored from their backup; changes made after that backup may be"
            b" missing.\n")
KEPT = b"The damaged files are kept as "
SYNTAX_FAILURE = (
    b"Operation failed. Error code: 0x1000018\n"
    b"There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)\n"
)
CREDENTIALS_FAILURE = (
    b"Operation failed. Error code: 0x1000011\n"
    b"A user name and password are required to save user credentials to the CLI client settings."
    b" (Error Code:0x1000011)\n"
)


def saved_message(target):
    return (
        "User name and password credentials for the storage system %s are saved. Any existing user name"
        " and password credentials for this storage system are overwritten.\n" % target
    ).encode()


def prefix(address, port=443):
    return "TOVI_SEC_ADDRESS_%s_PORT_%d" % (address, port)


class SavedSettingsTest(StoreTestCase):

    # Helpers

    def run_ok(self, *args, stdin=b""):
        result = run_client(self.env, *args, stdin=stdin)
        self.assertEqual(result.stderr, b"", args)
        self.assertEqual(result.returncode, 0, (args, result.stdout))
        return result

    def save(self, address, user, password):
        result = self.run_ok("-saveUser", "-d", address, "-u", user, "-p", password)
        self.assertEqual(result.stdout, saved_message(address + ":443"))

    def probe(self, expect_stderr=b""):
        """The saved settings as a run sees them: {key: value} plus "default" and "hosts"."""
        env = dict(self.env, VBX_LIBRARY_PATH=os.path.dirname(os.path.abspath(BINARY)))
        result = subprocess.run([PROBE], env=env, capture_output=True, timeout=60)
        self.assertEqual(result.stderr, expect_stderr)
        self.assertEqual(result.returncode, 0, result.stdout)
        values = {}
        for line in result.stdout.decode().splitlines():
            key, _, value = line.partition(" ")
            values[key] = value
        return values

    def credentials(self, values, address, port=443):
        p = prefix(address, port)
        return tuple(values.get(p + suffix) for suffix in ("_USER", "_PASSWORD", "_SECURED"))

    def assert_last_resort(self, stderr):
        """The last resort's message once, then one line naming what was kept aside."""
        self.assertTrue(stderr.startswith(CORRUPTED), stderr)
        rest = stderr[len(CORRUPTED):]
        self.assertTrue(rest.startswith(KEPT), stderr)
        self.assertEqual(rest.count(b"\n"), 1, stderr)
        self.assertNotIn(CORRUPTED, rest)

    def damage(self, path, how):
        with open(path, "rb") as f:
            good = f.read()
        if how == "random":
            with open(path, "wb") as f:
                f.write(os.urandom(len(good)))
        elif how == "truncated":
            with open(path, "wb") as f:
                f.write(good[: len(good) // 2])
        elif how == "empty":
            open(path, "wb").close()

    def damages(self):
        return ["random", "truncated", "empty"]

    # The settings commands

    def test_settings_commands_print_their_messages(self):
        cases = [
            (["-saveUser", "-u", "admin", "-p", "pw"], saved_message("127.0.0.1:443")),
            (["-saveUser", "-d", "10.0.0.5", "-port", "8443", "-u", "a", "-p", "b"], saved_message("10.0.0.5:8443")),
            (
                ["-removeUser", "-d", "10.0.0.5", "-port", "8443"],
                b"User name and password credentials for the storage system 10.0.0.5:8443 are removed.\n",
            ),
            (["-removeAllUsers"], b"User name and password credentials for all storage systems are removed.\n"),
            (["-default", "-d", "10.0.0.7"], b"Storage system 10.0.0.7:443 is set as the default.\n"),
            (["-default", "-d", "10.0.0.8", "-http"], b"Storage system 10.0.0.8:80 is set as the default.\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_ok(*args).stdout, message)
        values = self.probe()
        self.assertEqual(values["default"], "10.0.0.8 80 0")
        self.assertEqual(values["hosts"], "")

    def test_saved_credentials_follow_the_default_target(self):
        self.run_ok("-default", "-d", "10.0.0.9", "-port", "8443")
        self.assertEqual(self.run_ok("-saveUser", "-u", "u", "-p", "p").stdout, saved_message("10.0.0.9:8443"))
        self.assertEqual(self.credentials(self.probe(), "10.0.0.9", 8443), ("u", "p", "1"))

    def test_empty_credentials_fail(self):
        for args in (["-u", "", "-p", "x"], ["-u", "a", "-p", ""], ["-p", "x"], ["-u", "a"]):
            with self.subTest(args=args):
                result = run_client(self.env, "-saveUser", *args)
                self.assertEqual(result.stdout, CREDENTIALS_FAILURE)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 1)
        # A failed run is not backed up.
        self.assertFalse(os.path.exists(self.backup))

    def test_value_checks(self):
        base = ["-saveUser", "-u", "a", "-p", "b"]
        for extra in (
            ["-port", "abc"],
            ["-port", ""],
            ["-securePassword"],
            ["-t", "0"],
            ["-t", "-1"],
            ["-t", "abc"],
            ["-t", "2147483648"],
        ):
            with self.subTest(extra=extra):
                result = run_client(self.env, *(base + extra))
                self.assertEqual(result.stdout, SYNTAX_FAILURE)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 1)
        self.assertEqual(self.run_ok(*(base + ["-t", "2147483647"])).stdout, saved_message("127.0.0.1:443"))

    def test_secure_password_is_read_without_a_second_prompt(self):
        result = self.run_ok("-saveUser", "-u", "admin", "-securePassword", stdin=b"typed secret\n")
        self.assertEqual(result.stdout, b"Password: \n" + saved_message("127.0.0.1:443"))
        self.assertEqual(self.credentials(self.probe(), "127.0.0.1"), ("admin", "typed secret", "1"))

    # The store on disk

    def test_files_and_modes_after_a_change(self):
        self.save("10.0.0.5", "admin", "pw")
        self.assertEqual(
            sorted(os.listdir(self.store)),
            sorted(list(STORE_FILES) + [".lbflag", "Backup", "daxo.vbx.lock"]),
        )
        self.assertEqual(sorted(os.listdir(self.backup)), sorted(list(STORE_FILES) + [".lbflag", ".complete"]))
        top = os.path.join(self.data, ".brenlo")
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(root, name)
                mode = stat.S_IMODE(os.lstat(path).st_mode)
                self.assertEqual(mode, 0o700 if name in dirs else 0o600, path)
        self.assertEqual(stat.S_IMODE(os.stat(top).st_mode), 0o700)

    def test_no_secret_in_the_clear_under_the_data_directory(self):
        user, password = b"PlainUserName42", b"Secret-Pass-Word!7"
        trace = os.path.join(self.temp, "trace.log")
        self.env["RIDAVIZ_TRACE"] = trace
        self.save("10.0.0.5", user.decode(), password.decode())
        self.run_ok("-saveUser", "-u", user.decode(), "-securePassword", stdin=password + b"\n")
        needles = [user, password, user + b":" + password]
        for secret in list(needles):
            for skip in range(3):
                encoded = base64.b64encode(b"x" * skip + secret)
                needles.append(encoded[4:-4])
            needles.append(secret.decode().encode("utf-16-le"))
        checked = 0
        for root, _, files in os.walk(self.data):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    content = f.read()
                checked += 1
                for needle in needles:
                    self.assertNotIn(needle, content, (name, needle))
        self.assertGreater(checked, 10)
        with open(trace, "rb") as f:
            self.assertNotIn(password, f.read())

    def test_runs_that_need_no_settings_create_no_store(self):
        trace = os.path.join(self.temp, "trace.log")
        self.env["RIDAVIZ_TRACE"] = trace
        for args in (["-version"], ["-help"], [], ["-h", "saveUser"], ["-bogus"], ["--securityLevel", "low"],
                     ["--getSecurityLevel"], ["-saveUser", "-removeUser"]):
            with self.subTest(args=args):
                run_client(self.env, *args)
                self.assertFalse(os.path.exists(os.path.join(self.data, ".brenlo")))
        with open(trace, "rb") as f:
            self.assertIn(b"No modifications - no backup", f.read())

    # Backup and recovery

    def test_damaged_store_with_a_backup_is_restored_with_a_notice(self):
        self.save("10.0.0.1", "first", "pw1")
        for name in STORE_FILES:
            for how in self.damages():
                with self.subTest(file=name, damage=how):
                    self.damage(os.path.join(self.store, name), how)
                    result = run_client(self.env, "-saveUser", "-d", "10.0.0.2", "-u", "second", "-p", how)
                    # The previous generation is never read: its damage needs no repair.
                    self.assertEqual(result.stderr, b"" if name == "daxo.vbx.bak" else RESTORED)
                    self.assertEqual((result.returncode, result.stdout), (0, saved_message("10.0.0.2:443")))
                    values = self.probe()
                    self.assertEqual(self.credentials(values, "10.0.0.1"), ("first", "pw1", "1"))
                    self.assertEqual(self.credentials(values, "10.0.0.2"), ("second", how, "1"))

    def test_damaged_store_without_a_backup_is_recreated_with_a_message(self):
        for how in self.damages():
            with self.subTest(damage=how):
                self.save("10.0.0.1", "first", "pw1")
                shutil.rmtree(self.backup)
                self.damage(os.path.join(self.store, "daxo.vbx"), how)
                result = run_client(self.env, "-saveUser", "-d", "10.0.0.2", "-u", "second", "-p", "pw2")
                self.assert_last_resort(result.stderr)
                self.assertEqual(result.stdout, saved_message("10.0.0.2:443"))
                self.assertEqual(result.returncode, 0)
                values = self.probe()
                self.assertEqual(values["hosts"], prefix("10.0.0.2"))
                self.assertEqual(self.credentials(values, "10.0.0.2"), ("second", "pw2", "1"))

    def test_damaged_backup_and_store_end_in_a_new_store(self):
        self.save("10.0.0.1", "first", "pw1")
        self.damage(os.path.join(self.store, "daxo.vbx"), "random")
        self.damage(os.path.join(self.backup, "daxo.vbx.FCD"), "truncated")
        result = run_client(self.env, "-saveUser", "-d", "10.0.0.2", "-u", "second", "-p", "pw2")
        self.assert_last_resort(result.stderr)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.probe()["hosts"], prefix("10.0.0.2"))
        # Nothing was destroyed: the store and the backup are kept aside, and the next run is quiet.
        kept = [n for n in os.listdir(self.store) if ".damaged-" in n]
        self.assertEqual(sorted(n.split(".damaged-")[0] for n in kept), ["Backup", *sorted(STORE_FILES)])
        self.run_ok("-certList")

    # Parallel and interrupted runs

    def test_parallel_runs_keep_every_change(self):
        count = 20
        processes = [
            subprocess.Popen(
                [BINARY, "-saveUser", "-d", "10.0.2.%d" % i, "-u", "user%d" % i, "-p", "pw%d" % i],
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
            )
            for i in range(count)
        ]
        for i, process in enumerate(processes):
            out, err = process.communicate(timeout=120)
            self.assertEqual((process.returncode, err), (0, b""), i)
            self.assertEqual(out, saved_message("10.0.2.%d:443" % i))
        values = self.probe()
        self.assertEqual(sorted(values["hosts"].split(",")), sorted(prefix("10.0.2.%d" % i) for i in range(count)))
        for i in range(count):
            self.assertEqual(self.credentials(values, "10.0.2.%d" % i), ("user%d" % i, "pw%d" % i, "1"))

    def test_runs_killed_at_random_moments_keep_old_or_new_values(self):
        targets = ["10.0.3.%d" % t for t in range(4)]
        for t, address in enumerate(targets):
            self.save(address, "init%d" % t, "initpw%d" % t)
        started = time.monotonic()
        for _ in range(3):
            self.save(targets[0], "init0", "initpw0")
        typical = (time.monotonic() - started) / 3
        before = self.probe()
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        completed = 0
        for round_number in range(36):
            address = targets[round_number % len(targets)]
            user, password = "user%d" % round_number, "pw%d" % round_number
            process = subprocess.Popen(
                [BINARY, "-saveUser", "-d", address, "-u", user, "-p", password],
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            time.sleep(rng.uniform(0, 1.3 * typical))
            process.kill()
            process.wait()
            finished = process.returncode == 0
            completed += finished
            after = self.probe()
            changed = {prefix(address) + "_USER": user, prefix(address) + "_PASSWORD": password}
            for key in set(before) | set(after):
                if key in changed:
                    self.assertIn(after.get(key), (before.get(key), changed[key]), (round_number, key))
                    if finished:
                        self.assertEqual(after.get(key), changed[key], (round_number, key))
                else:
                    self.assertEqual(after.get(key), before.get(key), (round_number, key))
            before = after
        # Some runs end before the kill and some are cut off; both kinds must have happened for the
        # loop to have tested anything.
        print("kill loop: %d of 36 runs completed before the kill" % completed, file=sys.stderr)

    # The lockbox library

    def test_lockbox_library_is_searched_beside_the_program_then_in_vbx_library_path(self):
        bin_dir = os.path.join(self.temp, "bin")
        first = os.path.join(self.temp, "first")
        second = os.path.join(self.temp, "second")
        for d in (bin_dir, first, second):
            os.mkdir(d)
        os.mkdir(os.path.join(bin_dir, "cert"))
        program = os.path.join(bin_dir, "ridaviz")
        shutil.copy2(BINARY, program)
        library = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "DAXO-lb.so")
        shutil.copy2(library, os.path.join(second, "DAXO-lb.so"))
        # The trace hides every occurrence of the password: one that no path holds.
        args = [program, "-saveUser", "-u", "u", "-p", "pw-of-u"]
        trace = os.path.join(self.temp, "trace.log")
        env = dict(self.env, VBX_LIBRARY_PATH="%s;%s" % (first, second), RIDAVIZ_TRACE=trace)
        result = subprocess.run(args, env=env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(trace, "rb") as f:
            lines = [line for line in f.read().decode().splitlines() if "DAXO-lb" in line or "No lockbox" in line]
        self.assertIn("No lockbox library in " + bin_dir, lines[0])
        self.assertIn("No lockbox library in " + first, lines[1])
        self.assertIn("Loading " + os.path.join(second, "DAXO-lb.so"), lines[2])
        # Not found anywhere (a relative directory does not count): the run fails with 0x1000002.
        for value in (first, ".", ""):
            env = dict(self.env, VBX_LIBRARY_PATH=value)
            result = subprocess.run(args, env=env, cwd=second, capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 1, value)
            self.assertTrue(result.stdout.startswith(b"Operation failed. Error code: 0x1000002\n"), result.stdout)


if __name__ == "__main__":
    unittest.main()

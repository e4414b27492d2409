#!/usr/bin/env python3
"""The hidden options --securityLevel and --getSecurityLevel and the settings file behind them,
and settings files that another user could have planted."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import OTHER_UID, as_other_user, failure, fresh_environment, run_client  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

SETTINGS_FILE = "ridaviz_security.conf"
WRITE_FAILURE = (
    b"Operation failed. Error code: 0x100000f\n"
    b"The system could not write CLI client settings on your computer.  (Error Code:0x100000f)\n"
)


class SecurityLevelTest(unittest.TestCase):
    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.config_dir = self.env["RIDAVIZ_CONFIG_DIR"]

    def run_client(self, *args, config_dir=None, trace=None):
        overrides = {}
        if config_dir is not None:
            overrides["RIDAVIZ_CONFIG_DIR"] = config_dir
        if trace is not None:
            overrides["RIDAVIZ_TRACE"] = trace
        return run_client(self.env, *args, env_overrides=overrides)

    def settings_path(self):
        return os.path.join(self.config_dir, SETTINGS_FILE)

    def write_settings(self, content):
        with open(self.settings_path(), "wb") as f:
            f.write(content)

    def read_settings(self):
        with open(self.settings_path(), "rb") as f:
            return f.read()

    def assert_level(self, level):
        result = self.run_client("--getSecurityLevel")
        self.assertEqual(result.stdout, b"Security level = " + level + b"\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def assert_set_level(self, level):
        result = self.run_client("--securityLevel", level.decode())
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_set_then_get(self):
        self.assert_set_level(b"medium")
        self.assertEqual(self.read_settings(), b"SecurityLevel = medium\n")
        self.assert_level(b"medium")

    def test_each_level_is_read_by_the_next_run(self):
        for level in (b"low", b"high", b"medium", b"high"):
            with self.subTest(level=level):
                self.assert_set_level(level)
                self.assertEqual(self.read_settings(), b"SecurityLevel = " + level + b"\n")
                self.assert_level(level)
        self.assertEqual(os.listdir(self.config_dir), [SETTINGS_FILE])

    def test_missing_file_gives_medium_without_a_message(self):
        trace = os.path.join(self.temp, "trace.log")
        result = self.run_client("--getSecurityLevel", trace=trace)
        self.assertEqual(result.stdout, b"Security level = medium\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        with open(trace, "rb") as f:
            warnings = [line for line in f.read().splitlines() if b"readSettings failed" in line]
        self.assertEqual(len(warnings), 1)
        self.assertIn(b"WARN", warnings[0])
        self.assertFalse(os.path.exists(self.settings_path()))

    def test_settings_file_forms(self):
        cases = [
            (b"SecurityLevel=high", b"high"),
            (b"# chosen by the administrator\n\n  SecurityLevel = low  \r\n", b"low"),
            (b"SecurityLevel = low\nSecurityLevel = high\n", b"high"),
            (b"SecurityLevel = HIGH\n", b"medium"),
            (b"SecurityLevel =\n", b"medium"),
            (b"SecurityLevel high\n", b"medium"),
            (b"Other = low\n", b"medium"),
            (b"", b"medium"),
        ]
        for content, level in cases:
            with self.subTest(content=content):
                self.write_settings(content)
                self.assert_level(level)
                self.assertEqual(self.read_settings(), content)  # reading never rewrites the file

    def test_only_a_small_regular_file_is_read(self):
        # Anything else counts as unreadable and gives the default level, without waiting for a
        # FIFO's writer or reading a device without end.
        os.mkfifo(self.settings_path())
        self.assert_level(b"medium")
        os.remove(self.settings_path())
        os.symlink("/dev/zero", self.settings_path())
        self.assert_level(b"medium")
        os.remove(self.settings_path())
        line = b"SecurityLevel = high\n"
        self.write_settings(line + b"#" * (64 * 1024 - len(line)) + b"\n")
        self.assert_level(b"medium")
        self.write_settings(line + b"#" * (64 * 1024 - len(line) - 1) + b"\n")
        self.assert_level(b"high")

    def test_level_set_over_a_fifo(self):
        os.mkfifo(self.settings_path())
        self.assert_set_level(b"low")
        self.assertEqual(self.read_settings(), b"SecurityLevel = low\n")

    def test_write_failure(self):
        plain = os.path.join(self.temp, "plain")
        with open(plain, "wb") as f:
            f.write(b"a regular file\n")
        cases = [
            os.path.join(self.temp, "missing"),  # the directory does not exist
            os.path.join(plain, "config"),  # its parent is a regular file
        ]
        if os.geteuid() != 0:  # a read-only directory does not stop the super-user
            read_only = os.path.join(self.temp, "readonly")
            os.mkdir(read_only)
            os.chmod(read_only, 0o555)
            self.addCleanup(os.chmod, read_only, 0o755)
            cases.append(read_only)
        for config_dir in cases:
            with self.subTest(config_dir=config_dir):
                result = self.run_client("--securityLevel", "high", config_dir=config_dir)
                self.assertEqual(result.stdout, WRITE_FAILURE)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 1)
                if os.path.isdir(config_dir):
                    self.assertEqual(os.listdir(config_dir), [])

    def test_failed_write_keeps_the_previous_file(self):
        self.assert_set_level(b"low")
        if os.geteuid() == 0:
            self.skipTest("a read-only directory does not stop the super-user")
        os.chmod(self.config_dir, 0o555)
        self.addCleanup(os.chmod, self.config_dir, 0o755)
        result = self.run_client("--securityLevel", "high")
        self.assertEqual(result.stdout, WRITE_FAILURE)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read_settings(), b"SecurityLevel = low\n")
        self.assert_level(b"low")


class PlantedSettingsTest(unittest.TestCase):
    """A settings file that someone else could have written does not lower the level."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=True)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.config_dir = self.env["RIDAVIZ_CONFIG_DIR"]
        self.path = os.path.join(self.config_dir, SETTINGS_FILE)

    def run_client(self, *args):
        return run_client(self.env, *args)

    def assert_refused(self, reason):
        """The level stays medium, and standard error says which file was not read and why."""
        note = b"Settings file " + self.path.encode() + b" not read: " + reason.encode() + b"\n"
        result = self.run_client("--getSecurityLevel")
        self.assertEqual(result.stdout, b"Security level = medium\n")
        self.assertEqual(result.stderr, note)
        self.assertEqual(result.returncode, 0)
        # The certificate the level "low" would have let through is still refused.
        result = self.run_client(*self.sim.client_args(), "-noHeader", "-sslPolicy", "reject", "/sys/general", "show")
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stdout.startswith(failure("0x1000100")), result.stdout)
        self.assertEqual(result.stderr, note)

    def test_an_own_file_lowers_the_level(self):
        # The control: the same file, written by the user, is in force.
        with open(self.path, "wb") as f:
            f.write(b"SecurityLevel = low\n")
        os.chmod(self.path, 0o644)
        result = self.run_client(*self.sim.client_args(), "-noHeader", "-sslPolicy", "reject", "/sys/general", "show")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, b"")

    def test_a_file_others_can_write_is_not_read(self):
        with open(self.path, "wb") as f:
            f.write(b"SecurityLevel = low\n")
        os.chmod(self.path, 0o666)
        self.assert_refused("it is writable by group or others (mode 0666)")

    def test_a_file_in_a_world_writable_directory_is_not_read(self):
        os.chmod(self.config_dir, 0o777)
        with open(self.path, "wb") as f:
            f.write(b"SecurityLevel = low\n")
        os.chmod(self.path, 0o644)
        self.assert_refused("its directory %s is writable by group or others (mode 0777)" % self.config_dir)

    def test_a_file_another_user_planted_is_not_read(self):
        # Written by the other user into a directory anyone may write...
        os.chmod(self.temp, 0o755)
        os.chmod(self.config_dir, 0o1777)
        as_other_user(self, 'umask 022; printf "SecurityLevel = low\\n" > "$1"', self.path)
        self.assertEqual(os.stat(self.path).st_uid, OTHER_UID)
        self.assert_refused("its directory %s is writable by group or others (mode 1777)" % self.config_dir)
        # ... and left in a directory of the user's own, it is still theirs.
        os.chmod(self.config_dir, 0o755)
        self.assert_refused("it is owned by user %d" % OTHER_UID)

    def test_writing_into_a_directory_others_can_write_is_refused(self):
        os.chmod(self.config_dir, 0o777)
        result = self.run_client("--securityLevel", "high")
        self.assertEqual(result.stdout, WRITE_FAILURE)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(self.config_dir), [])
        self.assertEqual(result.stderr, b"Refusing to write %s: its directory %s is writable by group or others "
                                        b"(mode 0777)\n" % (self.path.encode(), self.config_dir.encode()))

    def test_a_directory_without_a_settings_file_is_not_judged(self):
        # A shared configuration directory (root:staff 2775, say) holds nothing to distrust while no
        # settings file is there: no line on any run; writing into it is still refused.
        for mode in (0o2775, 0o777, 0o1777):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.config_dir, mode)
                result = self.run_client("--getSecurityLevel")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"Security level = medium\n", b""))
                result = self.run_client(*self.sim.client_args(), "-noHeader", "-sslPolicy", "reject",
                                         "/sys/general", "show")
                self.assertEqual(result.stderr, b"")
                result = self.run_client("--securityLevel", "low")
                self.assertEqual((result.returncode, result.stdout), (1, WRITE_FAILURE))
                self.assertIn(b"its directory %s is writable by group or others" % self.config_dir.encode(),
                              result.stderr)
                self.assertEqual(os.listdir(self.config_dir), [])

    def test_a_link_at_the_file_s_place_survives_writing(self):
        managed = os.path.join(self.temp, "managed")
        os.mkdir(managed)
        os.symlink(os.path.join("..", "managed", SETTINGS_FILE), self.path)
        for level in (b"high", b"low"):
            result = self.run_client("--securityLevel", level.decode())
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            self.assertTrue(os.path.islink(self.path))
            with open(os.path.join(managed, SETTINGS_FILE), "rb") as f:
                self.assertEqual(f.read(), b"SecurityLevel = " + level + b"\n")
            self.assertEqual(self.run_client("--getSecurityLevel").stdout, b"Security level = " + level + b"\n")
        self.assertEqual(os.listdir(managed), [SETTINGS_FILE])


if __name__ == "__main__":
    unittest.main()

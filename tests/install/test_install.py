#!/usr/bin/env python3
"""The install as a user gets it: `cmake --install` into a temporary prefix lays out the program,
its lockbox library, the store template, the man page and the completion; the program runs through
its link in bin/, finds its own files and its install's configuration directory from its resolved
path, also after the install was moved, and talks to the simulator from there."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from e2e_support import fresh_environment  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

BUILD_DIR = os.environ.get("RIDAVIZ_BUILD_DIR", "")

# Every path the install creates, relative to the prefix; directories end in "/".
LAYOUT = {
    "bin/ridaviz",
    "bin/ridaviz-batch",
    "lib/ridaviz/ridaviz",
    "lib/ridaviz/ridaviz-batch",
    "lib/ridaviz/DAXO-lb.so",
    "lib/ridaviz/cert/",
    "share/man/man1/ridaviz.1",
    "share/man/man1/ridaviz-batch.1",
    "share/bash-completion/completions/ridaviz",
    "share/bash-completion/completions/ridaviz-batch",
}


def tree(prefix):
    """Every file, link and empty directory below `prefix`, relative, directories ending in "/"."""
    found = set()
    for directory, subdirectories, files in os.walk(prefix):
        relative = os.path.relpath(directory, prefix)
        if not subdirectories and not files and relative != ".":
            found.add(relative + "/")
        for name in files + [d for d in subdirectories if os.path.islink(os.path.join(directory, d))]:
            found.add(os.path.normpath(os.path.join(relative, name)))
    return found


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("RIDAVIZ_BUILD_DIR must name a configured and built build directory")
        cls.root = tempfile.mkdtemp(prefix="ridaviz-install-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.prefix = os.path.join(cls.root, "prefix with space")
        subprocess.run(
            ["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
            check=True, stdout=subprocess.DEVNULL, timeout=120,
        )
        with open(os.path.join(BUILD_DIR, "install_manifest.txt"), encoding="utf-8") as f:
            cls.manifest = f.read().split("\n")

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        # The install's own configuration directory applies, not a test directory.
        del self.env["RIDAVIZ_CONFIG_DIR"]
        self.env.pop("VBX_LIBRARY_PATH", None)

    def run_installed(self, prefix, *args, stdin=b"", program="ridaviz"):
        return subprocess.run(
            [os.path.join(prefix, "bin", program), *args],
            env=self.env, input=stdin, capture_output=True, timeout=60,
        )

    def test_layout_and_manifest(self):
        self.assertEqual(tree(self.prefix), LAYOUT)
        for program in ("ridaviz", "ridaviz-batch"):
            link = os.path.join(self.prefix, "bin", program)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(os.readlink(link), "../lib/ridaviz/" + program)
            self.assertTrue(os.access(os.path.join(self.prefix, "lib/ridaviz", program), os.X_OK))
        listed = {os.path.relpath(line, self.prefix) for line in self.manifest if line}
        self.assertEqual(listed, {path.rstrip("/") for path in LAYOUT})

    def test_version_through_the_link_on_path(self):
        self.env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + self.env.get("PATH", "")
        result = subprocess.run(["ridaviz", "-version"], env=self.env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, b"")
        lines = result.stdout.decode().split("\n")
        self.assertEqual(len(lines), 4, lines)
        self.assertTrue(lines[0].startswith("Version:  "), lines)

    def test_command_against_the_simulator(self):
        sim = start_simulator(self, https=True)
        trace = os.path.join(self.temp, "trace.log")
        self.env["RIDAVIZ_TRACE"] = trace
        target = ["-d", sim.host, "-port", str(sim.port)]
        saved = self.run_installed(
            self.prefix, *target, "-u", sim.user, "-securePassword", "-saveUser", stdin=sim.password.encode() + b"\n"
        )
        self.assertEqual(saved.returncode, 0, saved)
        shown = self.run_installed(self.prefix, *target, "-sslPolicy", "store", "-noHeader", "/net/if", "show")
        self.assertEqual((shown.returncode, shown.stderr), (0, b""), shown)
        self.assertIn(b"eth0", shown.stdout)
        # The stored certificate is trusted by the next run without a policy.
        again = self.run_installed(self.prefix, *target, "-sslPolicy", "reject", "-noHeader", "/sys/general", "show")
        self.assertEqual(again.returncode, 0, again)
        # The lockbox library was loaded from the install, found through the resolved executable.
        with open(trace, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("with path = " + os.path.join(self.prefix, "lib", "ridaviz") + "\n", text)

    def test_batch_against_the_simulator(self):
        # The batch program through its link: the lockbox library and the store of the install,
        # the credentials saved by ridaviz, one connection for both commands.
        sim = start_simulator(self, https=True)
        target = ["-d", sim.host, "-port", str(sim.port)]
        saved = self.run_installed(
            self.prefix, *target, "-u", sim.user, "-securePassword", "-saveUser", stdin=sim.password.encode() + b"\n"
        )
        self.assertEqual(saved.returncode, 0, saved)
        result = self.run_installed(self.prefix, *target, "-sslPolicy", "accept", "-noHeader", "--json",
                                    stdin=b"/net/if show\n/sys/general show\n", program="ridaviz-batch")
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("eth0", lines[0])
        self.assertTrue(all('"code":0' in line.replace(" ", "") for line in lines), lines)

    def test_settings_file_in_the_install_configuration_directory(self):
        moved = os.path.join(self.root, "moved")
        shutil.copytree(self.prefix, moved, symlinks=True)
        self.addCleanup(shutil.rmtree, moved, True)
        for prefix, level in ((self.prefix, "high"), (moved, "low")):
            os.makedirs(os.path.join(prefix, "etc"), exist_ok=True)
            self.addCleanup(shutil.rmtree, os.path.join(prefix, "etc"), True)
            result = self.run_installed(prefix, "--securityLevel", level)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""), prefix)
            with open(os.path.join(prefix, "etc", "ridaviz_security.conf"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "SecurityLevel = %s\n" % level)
        for prefix, level in ((self.prefix, "high"), (moved, "low")):
            result = self.run_installed(prefix, "--getSecurityLevel")
            self.assertEqual(result.stdout, ("Security level = %s\n" % level).encode(), prefix)


class UninstallTest(unittest.TestCase):
    def test_uninstall_removes_what_the_install_put_in_place(self):
        if not BUILD_DIR:
            self.skipTest("RIDAVIZ_BUILD_DIR must name a configured and built build directory")
        root = tempfile.mkdtemp(prefix="ridaviz-uninstall-")
        self.addCleanup(shutil.rmtree, root, True)
        prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        # What the user added beside it stays: the settings file, a file in a shared directory.
        os.makedirs(os.path.join(prefix, "etc"))
        for path in ("etc/ridaviz_security.conf", "bin/other-tool"):
            with open(os.path.join(prefix, path), "w", encoding="utf-8") as f:
                f.write("kept\n")
        subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "uninstall"], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        left = tree(prefix)
        self.assertEqual({path for path in left if not path.endswith("/")},
                         {"etc/ridaviz_security.conf", "bin/other-tool"})
        self.assertFalse(os.path.lexists(os.path.join(prefix, "lib", "ridaviz")))


if __name__ == "__main__":
    unittest.main()

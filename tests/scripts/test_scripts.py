#!/usr/bin/env python3
"""The developer scripts as a user meets them: each answers -h and --help with its usage, refuses an
unknown option with its usage and exit status 2, and does neither by building, installing or
writing anything; scripts/configure keeps an existing directory's generator; the pre-commit hook
refuses badly formatted staged files, says how to fix them, and changes nothing.

The scripts run from a copy of scripts/ in a scratch tree, with every tool that builds, installs
or measures replaced by a stub that records its call, so nothing here touches the real tree."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unicodedata
import unittest

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)

# Tools a script would call to configure, build, install, test or measure.
STUBBED = ["cmake", "ctest", "cpack", "ninja", "make", "apt-get", "sudo", "dpkg-query", "dpkg-deb", "valgrind",
           "clang-format", "clang-tidy", "pyflakes3", "python3", "nginx", "curl", "openssl", "git", "clang",
           "clang++", "strace", "ansible-galaxy"]

STUB = """#!/bin/sh
echo "$(basename "$0") $*" >>"{log}"
{action}
"""


def snapshot(root):
    """Every path below `root` with its size and modification time."""
    found = {}
    for directory, _, files in os.walk(root):
        for name in [directory, *(os.path.join(directory, f) for f in files)]:
            info = os.lstat(name)
            found[os.path.relpath(name, root)] = (info.st_size, info.st_mtime_ns)
    return found


class ScratchTree:
    """A copy of scripts/ under a scratch top directory, and a directory of stubs first on PATH."""

    def __init__(self, stub_action="exit 1"):
        self.work = tempfile.mkdtemp(prefix="ridaviz-scripts-")
        self.root = os.path.join(self.work, "tree")
        shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), os.path.join(self.root, "scripts"), symlinks=True)
        self.log = os.path.join(self.work, "calls.log")
        stubs = os.path.join(self.work, "stubs")
        os.mkdir(stubs)
        for tool in STUBBED:
            path = os.path.join(stubs, tool)
            with open(path, "w") as f:
                f.write(STUB.format(log=self.log, action=stub_action))
            os.chmod(path, stat.S_IRWXU)
        self.env = {"PATH": stubs + ":/usr/bin:/bin", "LC_ALL": "C", "HOME": self.work}

    def scripts(self):
        directory = os.path.join(self.root, "scripts")
        return sorted(name for name in os.listdir(directory)
                      if os.path.isfile(os.path.join(directory, name))
                      and os.access(os.path.join(directory, name), os.X_OK))

    def run(self, *command):
        return subprocess.run(command, cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


class ScriptOptionsTest(unittest.TestCase):
    def setUp(self):
        self.tree = ScratchTree()
        self.addCleanup(self.tree.close)

    def test_every_script_is_found(self):
        self.assertGreaterEqual(len(self.tree.scripts()), 13)
        self.assertIn("test", self.tree.scripts())

    def test_help_prints_the_usage_and_does_nothing_else(self):
        before = snapshot(self.tree.root)
        for script in self.tree.scripts():
            for option in ("-h", "--help"):
                with self.subTest(script=script, option=option):
                    result = self.tree.run("scripts/" + script, option)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertTrue(result.stdout.startswith("usage: scripts/" + script), result.stdout)
                    self.assertGreater(len(result.stdout.splitlines()), 1, "a usage line and what it does")
                    self.assertEqual(result.stderr, "")
        self.assertEqual(self.tree.calls(), [])
        self.assertEqual(snapshot(self.tree.root), before)

    def test_an_unknown_option_is_refused_with_the_usage(self):
        before = snapshot(self.tree.root)
        for script in self.tree.scripts():
            for arguments in (["--bogus"], ["-x", "build"], ["--bogus", "--help"]):
                with self.subTest(script=script, arguments=arguments):
                    result = self.tree.run("scripts/" + script, *arguments)
                    self.assertEqual(result.returncode, 2, result)
                    self.assertIn("unknown option " + arguments[0], result.stderr)
                    self.assertIn("usage: scripts/" + script, result.stderr)
                    self.assertEqual(result.stdout, "")
        self.assertEqual(self.tree.calls(), [])
        self.assertEqual(snapshot(self.tree.root), before)

    def test_wrong_operands_are_refused_before_any_work(self):
        cases = [
            ("fuzz", []),
            ("fuzz", ["ten"]),
            ("faults", ["many"]),
            ("configure", []),
            ("test", ["build"]),
            ("check-package", []),
            ("package", []),
            ("bench", ["build"]),
            ("bench", ["--rounds"]),
            ("lint", ["--staged", "build"]),
        ]
        for script, arguments in cases:
            with self.subTest(script=script, arguments=arguments):
                result = self.tree.run("scripts/" + script, *arguments)
                self.assertEqual(result.returncode, 2, result)
                self.assertIn("usage: scripts/" + script, result.stderr)
        self.assertEqual(self.tree.calls(), [])


class ConfigureTest(unittest.TestCase):
    """What scripts/configure hands cmake: the stub records the call and succeeds."""

    def setUp(self):
        self.tree = ScratchTree(stub_action="exit 0")
        self.addCleanup(self.tree.close)

    def configure(self, *arguments):
        result = self.tree.run("scripts/configure", *arguments)
        self.assertEqual(result.returncode, 0, result)
        calls = self.tree.calls()
        os.remove(self.tree.log)
        self.assertEqual(len(calls), 1, calls)
        return calls[0]

    def existing(self, directory, generator):
        os.makedirs(os.path.join(self.tree.root, directory))
        with open(os.path.join(self.tree.root, directory, "CMakeCache.txt"), "w") as f:
            f.write("CMAKE_GENERATOR:INTERNAL=%s\n" % generator)

    def test_a_new_directory_gets_ninja_and_the_arguments(self):
        self.assertEqual(self.configure("build-x", "-DCMAKE_BUILD_TYPE=Release", "-DRIDAVIZ_BENCH=OFF"),
                         "cmake -G Ninja -S . -B build-x -DCMAKE_BUILD_TYPE=Release -DRIDAVIZ_BENCH=OFF")

    def test_an_existing_directory_keeps_its_generator_and_cache(self):
        self.existing("build-make", "Unix Makefiles")
        self.assertEqual(self.configure("build-make", "-DCMAKE_BUILD_TYPE=Debug"),
                         "cmake -S . -B build-make -DCMAKE_BUILD_TYPE=Debug")

    def test_fresh_only_when_asked(self):
        self.existing("build-make", "Unix Makefiles")
        self.assertEqual(self.configure("--fresh", "build-make"), "cmake --fresh -G Ninja -S . -B build-make")
        self.assertEqual(self.configure("--fresh", "build-make", "-G", "Unix Makefiles"),
                         "cmake --fresh -S . -B build-make -G Unix Makefiles")

    def test_what_follows_the_directory_goes_to_cmake_as_it_is(self):
        self.assertEqual(self.configure("build-x", "--bogus", "-h"), "cmake -G Ninja -S . -B build-x --bogus -h")

    def test_build_links_the_compilation_database_at_the_top(self):
        self.configure("build")
        self.assertEqual(os.readlink(os.path.join(self.tree.root, "compile_commands.json")),
                         "build/compile_commands.json")


def git(cwd, *arguments):
    subprocess.run(["git", *arguments], cwd=cwd, check=True, capture_output=True,
                   env=dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1"))


@unittest.skipUnless(shutil.which("git") and shutil.which("clang-format") and shutil.which("pyflakes3"),
                     "needs git, clang-format and pyflakes3 (scripts/install-deps)")
class PreCommitHookTest(unittest.TestCase):
    """The hook in a scratch clone made by scripts/install-hooks, committing with the real tools."""

    GOOD_CPP = "int answer() { return 42; }\n"
    BAD_CPP = "int  answer( ) {return 42;}\n"
    BAD_PY = "import os\n"

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ridaviz-hook-")
        self.addCleanup(shutil.rmtree, self.work, True)
        shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), os.path.join(self.work, "scripts"), symlinks=True)
        shutil.copy(os.path.join(SOURCE_DIR, ".clang-format"), self.work)
        git(self.work, "init", "-q")
        git(self.work, "config", "user.email", "dev@example.invalid")
        git(self.work, "config", "user.name", "dev")
        installed = subprocess.run(["scripts/install-hooks"], cwd=self.work, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed)

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.work, path)), exist_ok=True)
        with open(os.path.join(self.work, path), "w") as f:
            f.write(text)

    def commit(self, *paths):
        if paths:
            git(self.work, "add", *paths)
        before = snapshot(self.work)
        result = subprocess.run(["git", "commit", "-q", "-m", "change"], cwd=self.work, capture_output=True,
                                text=True, env=dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null"))
        changed = {p for p, v in snapshot(self.work).items() if before.get(p) != v and not p.startswith(".git")}
        self.assertEqual(changed, set(), "the hook changed files")
        return result

    def test_formatted_files_commit(self):
        self.write("src/a/Answer.cpp", self.GOOD_CPP)
        self.write("tools/ok.py", "import os\nprint(os.sep)\n")
        self.assertEqual(self.commit("src/a/Answer.cpp", "tools/ok.py").returncode, 0)

    def test_an_unformatted_staged_file_is_refused_with_the_fixing_command(self):
        self.write("src/a/Answer.cpp", self.BAD_CPP)
        result = self.commit("src/a/Answer.cpp")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("clang-format -i src/a/Answer.cpp && git add src/a/Answer.cpp", result.stderr)
        # The staged content counts, not the working tree's.
        self.write("src/a/Answer.cpp", self.GOOD_CPP)
        self.assertNotEqual(self.commit().returncode, 0)
        self.assertEqual(self.commit("src/a/Answer.cpp").returncode, 0)

    def test_python_with_a_finding_is_refused(self):
        self.write("tests/unused.py", self.BAD_PY)
        result = self.commit("tests/unused.py")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("tests/unused.py:1:", result.stderr)
        self.assertIn("pyflakes3 tests/unused.py", result.stderr)


class UnicodeTableTest(unittest.TestCase):
    """The committed table of name characters is what its generator writes from this Python's
    Unicode Character Database (when that is the version the table names)."""

    def test_the_committed_table_is_generated(self):
        header = os.path.join(SOURCE_DIR, "src", "05-host", "UnicodeNameTable.h")
        with open(header, encoding="utf-8") as text:
            first = text.readline()
        if " " + unicodedata.unidata_version + ";" not in first:
            self.skipTest("the table is of another Unicode version than this Python's")
        result = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "unicode_name_table.py"), "--check"],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()

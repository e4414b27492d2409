"""Shared set-up of the end-to-end tests: a fresh environment per test and a runner of the binary."""

import os
import shutil
import subprocess
import tempfile
import unittest

# The binary under test, never whatever "ridaviz" happens to be on PATH.
BINARY = os.environ.get("RIDAVIZ_BIN", "")
if not BINARY:
    raise SystemExit("RIDAVIZ_BIN must name the ridaviz binary under test")

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy", "no_proxy")

# The helper that opens a store the way the client does and prints its tables (tests/tools).
STORE_PROBE = os.environ.get("RIDAVIZ_STORE_PROBE", "")
# The store's files, in the order the client copies them to its backup.
STORE_FILES = ("daxo.vbx.bak", "daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD")


def fresh_environment(test_case):
    """An environment with fresh home, data and configuration directories, no proxy, no trace and
    no colour preference; the directories are removed when the test ends."""
    temp = tempfile.mkdtemp(prefix="ridaviz-e2e-")
    test_case.addCleanup(shutil.rmtree, temp, True)
    env = {key: value for key, value in os.environ.items() if key.lower() not in PROXY_VARIABLES}
    for name in ("RIDAVIZ_TRACE", "NO_COLOR"):
        env.pop(name, None)
    for name in ("home", "data", "config"):
        os.mkdir(os.path.join(temp, name))
    env.update(
        HOME=os.path.join(temp, "home"),
        XDG_DATA_HOME=os.path.join(temp, "data"),
        RIDAVIZ_CONFIG_DIR=os.path.join(temp, "config"),
        NO_PROXY="127.0.0.1,localhost",
        no_proxy="127.0.0.1,localhost",
    )
    return temp, env


def run_client(env, *args, stdin=b"", timeout=60, cwd=None, env_overrides=None):
    """Runs the binary with `args` in `cwd` (default: the current directory), under `env` with
    `env_overrides` on top; returns the completed process with bytes output."""
    if env_overrides:
        env = dict(env, **env_overrides)
    return subprocess.run(
        [os.path.abspath(BINARY), *args], env=env, cwd=cwd, input=stdin, capture_output=True,
        timeout=timeout
    )


# Another user of the machine, who plants files for the tests of what the client refuses.
OTHER_UID = 65534


def as_other_user(test_case, script, *arguments):
    """Runs the shell `script` with `arguments` ($1...) as OTHER_UID through setpriv; skips the test
    where that cannot be done (not root, or no setpriv)."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        test_case.skipTest("acting as another user needs root and setpriv")
    subprocess.run([setpriv, "--reuid=%d" % OTHER_UID, "--regid=%d" % OTHER_UID, "--clear-groups", "--",
                    "sh", "-c", script, "sh", *arguments], check=True, timeout=30)


def failure(code):
    """The line a failed run prints before the code's text."""
    return b"Operation failed. Error code: " + code.encode() + b"\n"


def store_directory(env):
    """Where the client keeps its encrypted store under the environment's data directory."""
    return os.path.join(env["XDG_DATA_HOME"], ".brenlo", "ridaviz", "cert")


class StoreTestCase(unittest.TestCase):
    """A test with a fresh environment that also looks into the client's store on disk: `data`,
    `store` and `backup` name its directories."""

    def setUp(self):
        if not STORE_PROBE:
            self.fail("RIDAVIZ_STORE_PROBE must name the store probe")
        self.temp, self.env = fresh_environment(self)
        self.data = self.env["XDG_DATA_HOME"]
        self.store = store_directory(self.env)
        self.backup = os.path.join(self.store, "Backup")

    def other_user_runner(self, uid=65534):
        """(data directory, run) for runs of the client as another user (root and setpriv needed;
        the test is skipped with the reason otherwise): a fresh data directory that user owns, and
        a function running the client (or `program`) with `args` as that user, with that data
        directory and `env_overrides`."""
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the client as another user")
        top = tempfile.mkdtemp(prefix="ridaviz-other-user-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o711)
        data = os.path.join(top, "data")
        os.mkdir(data)
        os.chown(data, uid, uid)
        env = dict(self.env, XDG_DATA_HOME=data, HOME=data)
        as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]

        def run(*args, program=None, **env_overrides):
            return subprocess.run([*as_user, program or os.path.abspath(BINARY), *args], env=dict(env, **env_overrides),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

        return data, run


#!/usr/bin/env python3
"""The shell examples of README.md and the man page, taken from the documents as they stand and
run with bash against the simulator over HTTPS: the set-up once by hand, the script that follows
it, the fingerprint check and the transfers produce what their text claims."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment  # noqa: E402
from simulator_fixture import SOURCE_DIR, make_certificate, start_simulator  # noqa: E402

BINARY = os.path.abspath(BINARY)
BATCH = os.environ.get("RIDAVIZ_BATCH_BIN", "")
CSV_HEAD = b"Name,Role,Link,Speed,MTU,Address,Netmask\n"
NOT_TRUSTED = (b"Operation failed. Error code: 0x1000100\n"
               b"Unable to validate the specified certificate. (Error Code:0x1000100)\n")


def read(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as f:
        return f.read()


def section(text, start, end):
    begin = text.index(start)
    return text[begin:text.index(end, begin + len(start))]


def markdown_blocks(text):
    """The indented code blocks of a Markdown text, without their indentation."""
    blocks, current = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current and line.strip() == "":
            blocks.append("\n".join(current) + "\n")
            current = []
    return blocks


def roff_blocks(text):
    """The .EX/.EE examples of a man page text, as the reader sees them."""
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE\n", text, re.M | re.S)
    return [b.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'") for b in blocks]


class DocumentExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=True)
        readme = read("README.md")
        man = read(os.path.join("docs", "ridaviz.1"))
        cls.readme_scripting = markdown_blocks(section(readme, "## Scripting", "### Exit statuses"))
        cls.readme_fingerprint = markdown_blocks(section(readme, "## Trusting certificates", "## Scripting"))
        cls.man_question = roff_blocks(section(man, '.SH "THE CERTIFICATE QUESTION"', ".SH SCRIPTING"))
        cls.man_examples = roff_blocks(section(man, ".SH EXAMPLES", '.SH "SEE ALSO"'))
        cls.readme_batch = markdown_blocks(section(readme, "## Many commands over one connection",
                                                   "## Many storage systems"))
        batch_man = read(os.path.join("docs", "ridaviz-batch.1"))
        cls.batch_man_examples = roff_blocks(section(batch_man, ".SH EXAMPLES", '.SH "SEE ALSO"'))

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        programs = os.path.join(self.temp, "programs")
        os.mkdir(programs)
        os.symlink(BINARY, os.path.join(programs, "ridaviz"))
        if BATCH:
            os.symlink(os.path.abspath(BATCH), os.path.join(programs, "ridaviz-batch"))
        self.env["PATH"] = programs + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")
        self.work = os.path.join(self.temp, "work")
        os.mkdir(self.work)
        # The certificate file the storage system's administrator hands out, under both names the
        # documents use.
        for name in ("storage.pem", "server.crt"):
            shutil.copy(self.sim.certificate, os.path.join(self.work, name))

    def shell(self, script, stdin=b""):
        """Runs an example in the work directory, the documents' address replaced by the simulator's."""
        script = script.replace("-d 10.0.0.5", "-d %s -port %d" % (self.sim.host, self.sim.port))
        return subprocess.run(["bash", "-c", script], cwd=self.work, env=self.env, input=stdin,
                              capture_output=True, timeout=120)

    def output(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def assert_csv(self, data):
        self.assertTrue(data.startswith(CSV_HEAD), data)
        self.assertEqual(data.count(b"\n"), 5, data)  # the head and four interfaces, nothing else
        self.assertNotIn(b"Operation completed", data)
        self.assertNotIn(b"Password", data)

    def test_readme_scripting(self):
        self.assertEqual(len(self.readme_scripting), 2, self.readme_scripting)
        setup, script = self.readme_scripting
        self.sim.clear_requests()
        # With the target but not the certificate of the set-up, the script meets a certificate it
        # does not trust: it fails with the status of ridaviz, sends nothing and writes no CSV.
        default_target = [line for line in setup.splitlines() if line.endswith(" -default")]
        self.assertEqual(len(default_target), 1, setup)
        self.assertEqual(self.shell(default_target[0]).returncode, 0)
        result = self.shell(script)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", NOT_TRUSTED))
        self.assertFalse(os.path.exists(os.path.join(self.work, "if.csv")))
        self.assertEqual(self.sim.requests(), [])

        result = self.shell(setup, stdin=("%s\n" % self.sim.password).encode())
        self.assertEqual(result.returncode, 0, result)
        result = self.shell(script)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assert_csv(self.output("if.csv"))

        # A failure keeps the status and the old CSV; its text goes to standard error.
        self.sim.inject(match="/tovi/cli", status=503)
        result = self.shell(script)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(b"Operation failed. Error code: 0x", result.stderr)
        self.assert_csv(self.output("if.csv"))

    def test_man_page_examples(self):
        self.assertEqual(len(self.man_examples), 5, self.man_examples)
        trust, defaults, script, transfers, _trace = self.man_examples
        result = self.shell(trust)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn(b"   SHA-256:    ", result.stdout)
        result = self.shell(defaults, stdin=("%s\n" % self.sim.password).encode())
        self.assertEqual(result.returncode, 0, result)
        self.assertIn(b"eth0", result.stdout)
        self.assertIn(b"pool0", result.stdout)
        self.assertNotIn(b"Remote certificate:", result.stdout)

        result = self.shell(script)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assert_csv(self.output("if.csv"))
        self.sim.inject(match="/tovi/cli", status=503)
        result = self.shell(script)
        self.assertEqual(result.returncode, 0, result)  # the example reports the failure itself
        self.assertTrue(result.stderr.endswith(b"failed with status 1\n"), result.stderr)

        with open(os.path.join(self.work, "backup.img"), "wb") as f:
            f.write(os.urandom(256 * 1024))
        os.mkdir(os.path.join(self.work, "logs"))
        result = self.shell(transfers)
        self.assertEqual(result.returncode, 0, result)
        with open(self.sim.file("backup.img"), "rb") as f:
            self.assertEqual(f.read(), self.output("backup.img"))
        logs = glob.glob(os.path.join(self.work, "logs", "system-log-*.txt"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], "rb") as f:
            self.assertEqual(f.read().count(b"\n"), 5000)

    def set_up_by_hand(self):
        setup = self.readme_scripting[0]
        result = self.shell(setup, stdin=("%s\n" % self.sim.password).encode())
        self.assertEqual(result.returncode, 0, result)

    def json_lines(self, data):
        return [json.loads(line) for line in data.decode().splitlines()]

    def test_batch_examples(self):
        if not BATCH:
            self.skipTest("RIDAVIZ_BATCH_BIN must name the ridaviz-batch binary under test")
        self.assertEqual(len(self.readme_batch), 3, self.readme_batch)
        self.assertEqual(len(self.batch_man_examples), 4, self.batch_man_examples)
        self.set_up_by_hand()
        result = self.shell(self.readme_batch[0])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        answers = self.json_lines(self.output("inventory.json"))
        self.assertEqual([(a["line"], a["command"], a["code"]) for a in answers],
                         [(1, "/net/if show", 0), (3, "/stor/disk show", 0),
                          (4, '/sys/general set -location "Rack 4, row 2"', 0)])
        self.assertIn("eth0", answers[0]["data"])
        shown = self.shell("ridaviz -noHeader /sys/general show")
        self.assertIn(b"Rack 4, row 2", shown.stdout)

        inventory, provisioning = self.batch_man_examples[:2]
        result = self.shell(inventory)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        answers = self.json_lines(result.stdout)
        self.assertEqual([a["code"] for a in answers], [0, 0, 0, 0], answers)
        self.assertIn("pool0", answers[1]["data"])

        # The provisioning example: every line runs, and the failure shows in the status.
        with open(os.path.join(self.work, "volumes.txt"), "w", encoding="utf-8") as f:
            f.write("/stor/pool create -name pool7\n/stor/pool delete -name missing\n/stor/pool show -name pool7\n")
        result = self.shell(provisioning)
        self.assertEqual(result.returncode, 0, result)  # the example reports the failure itself
        self.assertTrue(result.stderr.endswith(b"some failed\n"), result.stderr)
        self.assertEqual(result.stdout.count(b"pool7"), 1, result.stdout)

        # The password from a descriptor: from a variable and from files only their owner reads.
        with open(os.path.join(self.work, "volumes.txt"), "w", encoding="utf-8") as f:
            f.write("/net/if show -name eth0\n")
        for path in (os.path.join(self.work, "pw.txt"), os.path.join(self.env["HOME"], ".ridaviz-pw")):
            with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w", encoding="utf-8") as f:
                f.write(self.sim.password + "\n")
        self.env["PW"] = self.sim.password
        for example in (self.readme_batch[1], self.batch_man_examples[3]):
            for command in example.strip().splitlines():
                with self.subTest(command=command):
                    self.sim.clear_requests()
                    result = self.shell(command)
                    self.assertEqual((result.returncode, result.stderr), (0, b""), result)
                    self.assertIn(b"eth0", result.stdout)
                    self.assertTrue(self.sim.requests()[-1]["authenticated"])
                    self.assertNotIn(self.sim.password, command)

    def test_batch_pinning_examples(self):
        if not BATCH:
            self.skipTest("RIDAVIZ_BATCH_BIN must name the ridaviz-batch binary under test")
        pinned = [self.readme_batch[2], self.batch_man_examples[2]]
        self.assertEqual(pinned[0], pinned[1])
        # The target and the credentials of the set-up by hand, but no certificate stored.
        setup = [line for line in self.readme_scripting[0].splitlines() if "-certImport" not in line]
        self.assertEqual(len(setup), 2, setup)
        result = self.shell("\n".join(setup), stdin=("%s\n" % self.sim.password).encode())
        self.assertEqual(result.returncode, 0, result)
        with open(os.path.join(self.work, "pools.txt"), "w", encoding="utf-8") as f:
            f.write("/stor/pool show -name pool0\n")
        self.sim.clear_requests()
        result = self.shell(pinned[0])
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        self.assertIn(b"pool0", result.stdout)
        self.assertNotIn(b"Remote certificate", result.stdout)
        self.assertEqual(self.shell("ridaviz -certList").stdout, b"")  # nothing stored

        # Another server's certificate under that address is refused, and nothing is sent to it.
        other = os.path.join(self.work, "storage.pem")
        shutil.copy(make_certificate(self.temp, "other")[0], other)
        self.sim.clear_requests()
        result = self.shell(pinned[0])
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(NOT_TRUSTED, result.stderr)
        self.assertIn(b"line 1: the server's certificate was refused (SHA-256: ", result.stderr)
        self.assertEqual(self.sim.requests(), [])

    def test_fingerprint_commands_match_the_question(self):
        result = subprocess.run([BINARY, *self.sim.client_args(), "-noHeader", "/sys/general", "show"],
                                env=self.env, input=b"", capture_output=True, timeout=60)
        shown = re.search(rb"\nSHA-256:    ([0-9A-F:]{95})\n", result.stdout).group(1)
        commands = [b for b in self.readme_fingerprint if "openssl" in b]
        commands += [b for b in self.man_question if "openssl" in b]
        self.assertEqual(len(commands), 2, commands)
        for command in commands:
            with self.subTest(command=command):
                printed = self.shell(command)
                self.assertEqual(printed.returncode, 0, printed)
                self.assertEqual(printed.stdout.strip().split(b"=", 1), [b"sha256 Fingerprint", shown])


if __name__ == "__main__":
    unittest.main()

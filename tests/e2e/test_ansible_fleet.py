#!/usr/bin/env python3
"""The Ansible collection of ansible/ against a fleet on loopback: eight simulated storage systems
over HTTPS with certificates of their own, an inventory with their fingerprints (one trusted through
the store instead), the password in an Ansible Vault file, forks 8, and the playbook
ansible_fleet/site.yml run by ansible-playbook. A ninth system pinned with a wrong fingerprint
fails without a request; a check run sends only the read-only commands; no output, result, kept
file or process argument holds the password."""

import csv
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, PROXY_VARIABLES  # noqa: E402
from simulator_fixture import SOURCE_DIR, start_simulator  # noqa: E402

BATCH = os.environ.get("RIDAVIZ_BATCH_BIN", "")
if not BATCH:
    raise SystemExit("RIDAVIZ_BATCH_BIN must name the ridaviz-batch binary under test")
PLAYBOOK_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ansible_fleet")
COLLECTION_DIR = os.path.join(SOURCE_DIR, "ansible")

PASSWORD = "Fl33t-pa55word-only-in-the-vault"
USER = "admin"
SYSTEMS = ["sys%d" % n for n in range(1, 9)]
WRONG = "sys9"          # pinned with another system's fingerprint
STORE_TRUSTED = "sys8"  # no fingerprint: its certificate is imported into the controller's store
POOL_COMMANDS = ["/stor/pool create -name fleet -disks 3 -raid raid5", "/stor/pool show -name fleet",
                 "/stor/pool delete -name fleet"]
# The lines of the pool task: the second has a comment of the batch's own.
POOL_LINES = [POOL_COMMANDS[0], POOL_COMMANDS[1] + "   # the pool just made, the comment is the batch's",
              POOL_COMMANDS[2]]
GENERAL = "/sys/general show"
# A playbook run on a loaded machine: generous, and no figure depends on it.
RUN_TIMEOUT = 900
NO_LOG_MARK = "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"

# Records the argument vector and the environment of each ridaviz-batch run, then runs it.
WRAPPER = """#!/bin/sh
printf '%%s\\n' "$*" >> "%(log)s.argv"
env >> "%(log)s.env"
exec "%(batch)s" "$@"
"""


def fingerprint(certificate_path, colons=True):
    with open(certificate_path, encoding="ascii") as f:
        digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, 64, 2)) if colons else digest


def controller_environment(temp):
    """The environment of the controller: fresh home, data and configuration directories under
    `temp` (the store that ridaviz and ridaviz-batch use), no proxy, no trace, no Ansible settings."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in PROXY_VARIABLES and not k.startswith("ANSIBLE_") and k not in ("RIDAVIZ_TRACE", "NO_COLOR")}
    for name in ("home", "data", "config"):
        os.mkdir(os.path.join(temp, name))
    env.update(HOME=os.path.join(temp, "home"), XDG_DATA_HOME=os.path.join(temp, "data"),
               RIDAVIZ_CONFIG_DIR=os.path.join(temp, "config"), NO_PROXY="127.0.0.1,localhost",
               no_proxy="127.0.0.1,localhost")
    return env


def yaml_text(value):
    return json.dumps(value)  # JSON strings are YAML strings


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("ansible-playbook"):
            raise unittest.SkipTest("needs ansible-core (scripts/install-deps)")
        cls.temp = tempfile.mkdtemp(prefix="ridaviz-fleet-")
        cls.addClassCleanup(shutil.rmtree, cls.temp, True)
        env = controller_environment(cls.temp)
        cls.sims = {}
        for name in SYSTEMS + [WRONG]:
            cls.sims[name] = start_simulator(cls, os.path.join(cls.temp, "sim-" + name), https=True,
                                             users=((USER, PASSWORD),))
        cls.work = os.path.join(cls.temp, "work")
        shutil.copytree(PLAYBOOK_DIR, cls.work)
        cls._collection()
        cls._programs()
        cls._inventory()
        cls._vault()
        cls.csv = os.path.join(cls.temp, "general.csv")
        cls.local_tmp = os.path.join(cls.temp, "ansible-local")
        cls.remote_tmp = os.path.join(cls.temp, "ansible-remote")
        with open(os.path.join(cls.work, "ansible.cfg"), "w") as f:
            f.write("[defaults]\ninventory = inventory\nforks = 8\nvault_password_file = %s\n"
                    "local_tmp = %s\nremote_tmp = %s\nretry_files_enabled = false\nnocolor = true\n"
                    "interpreter_python = /usr/bin/python3\ncallbacks_enabled = fleet_record\n"
                    "callback_plugins = %s\n" % (cls.vault_key, cls.local_tmp, cls.remote_tmp,
                                                  os.path.join(cls.work, "callback_plugins")))
        env.update(ANSIBLE_CONFIG=os.path.join(cls.work, "ansible.cfg"), ANSIBLE_COLLECTIONS_PATH=cls.collections,
                   PATH=cls.bin + os.pathsep + env["PATH"], LC_ALL="C.UTF-8", ANSIBLE_FORCE_COLOR="0")
        cls.env = env
        # The first run, whose results most tests look at.
        cls.before = {name: sim.control("GET", "/simulator/connections") for name, sim in cls.sims.items()}
        cls.first = cls.playbook()
        cls.after = {name: sim.control("GET", "/simulator/connections") for name, sim in cls.sims.items()}
        cls.first_requests = {name: sim.requests() for name, sim in cls.sims.items()}
        with open(cls.batch_log + ".argv", encoding="utf-8") as f:
            cls.first_argv = f.read().splitlines()
        with open(cls.batch_log + ".env", encoding="utf-8") as f:
            cls.first_env = f.read()

    @classmethod
    def _collection(cls):
        cls.collections = os.path.join(cls.temp, "collections")
        shutil.copytree(COLLECTION_DIR, os.path.join(cls.collections, "ansible_collections", "ridaviz", "storage"),
                        ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache", "output", "*.tar.gz"))

    @classmethod
    def _programs(cls):
        """The directory put first on PATH: ridaviz, and ridaviz-batch through the recording wrapper."""
        cls.bin = os.path.join(cls.temp, "bin")
        os.mkdir(cls.bin)
        cls.batch_log = os.path.join(cls.temp, "batch-runs")
        wrapper = os.path.join(cls.bin, "ridaviz-batch")
        with open(wrapper, "w") as f:
            f.write(WRAPPER % dict(log=cls.batch_log, batch=os.path.abspath(BATCH)))
        os.chmod(wrapper, 0o755)
        os.symlink(os.path.abspath(BINARY), os.path.join(cls.bin, "ridaviz"))

    @classmethod
    def _inventory(cls):
        inventory = os.path.join(cls.work, "inventory")
        os.makedirs(os.path.join(inventory, "host_vars"))
        os.makedirs(os.path.join(inventory, "group_vars", "storage"))
        with open(os.path.join(inventory, "hosts.yml"), "w") as f:
            f.write("storage:\n  hosts:\n" + "".join("    %s:\n" % n for n in SYSTEMS + [WRONG]))
        with open(os.path.join(inventory, "group_vars", "storage", "vars.yml"), "w") as f:
            f.write("storage_address: 127.0.0.1\nstorage_user: %s\ngeneral_csv: %s\n"
                    % (USER, yaml_text(os.path.join(cls.temp, "general.csv"))))
        for number, (name, sim) in enumerate(cls.sims.items()):
            lines = ["storage_port: %d" % sim.port]
            if name == STORE_TRUSTED:
                lines.append("storage_certificate: %s" % yaml_text(sim.certificate))
            elif name == WRONG:
                lines.append("storage_fingerprint: %s" % fingerprint(cls.sims["sys1"].certificate))
            else:
                # Both forms the option takes.
                lines.append("storage_fingerprint: %s" % (
                    fingerprint(sim.certificate) if number % 2 else fingerprint(sim.certificate, False).lower()))
            with open(os.path.join(inventory, "host_vars", name + ".yml"), "w") as f:
                f.write("\n".join(lines) + "\n")

    @classmethod
    def _vault(cls):
        cls.vault_key = os.path.join(cls.temp, "vault-key")
        with open(os.open(cls.vault_key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(hashlib.sha256(os.urandom(32)).hexdigest() + "\n")
        vault = os.path.join(cls.work, "inventory", "group_vars", "storage", "vault.yml")
        with open(vault, "w") as f:
            f.write("storage_password: %s\n" % yaml_text(PASSWORD))
        subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", cls.vault_key, vault], check=True,
                       capture_output=True, timeout=RUN_TIMEOUT, env=dict(os.environ, HOME=cls.temp))
        with open(vault, encoding="utf-8") as f:
            assert f.read().startswith("$ANSIBLE_VAULT;"), "the vault file is not encrypted"

    @classmethod
    def playbook(cls, *args, playbook="site.yml", **env):
        """Runs the playbook; the completed process has `report`, what the fleet_record callback
        wrote."""
        record = os.path.join(cls.temp, "record.json")
        if os.path.exists(record):
            os.remove(record)
        result = subprocess.run(["ansible-playbook", *args, playbook], cwd=cls.work, capture_output=True, text=True,
                                timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL, env=dict(cls.env, FLEET_RECORD=record, **env))
        try:
            with open(record, encoding="utf-8") as f:
                result.report = json.load(f)
        except (OSError, ValueError) as error:
            raise AssertionError("the run left no record (%s): %s\n%s" % (error, result.stdout[-3000:], result.stderr))
        return result

    # -- reading a run

    @staticmethod
    def task(run, name):
        """{host: result} of the task named `name`."""
        for task in run.report["tasks"]:
            if task["name"] == name:
                return task["hosts"]
        raise AssertionError("no task %r ran" % name)

    @staticmethod
    def cli_commands(requests):
        return [r["command"]["CMD"] for r in requests if r["path"] == "/tovi/cli"]

    def assertNoPassword(self, text, where):
        self.assertNotIn(PASSWORD, text, "the password is in " + where)

    # -- the first run

    def test_the_run_ends_with_the_wrong_system_failed_only(self):
        run = self.first
        self.assertEqual(run.returncode, 2, run.stderr)
        stats = run.report["stats"]
        self.assertEqual(sorted(stats), sorted(SYSTEMS + [WRONG]))
        for name in SYSTEMS:
            self.assertEqual((stats[name]["failures"], stats[name]["unreachable"]), (0, 0), name)
        self.assertEqual(stats[WRONG]["failures"], 1)

    def test_a_wrong_fingerprint_fails_with_the_real_one_and_sends_nothing(self):
        result = self.task(self.first, "Read /sys/general")[WRONG]
        self.assertEqual(result["outcome"], "failed")
        real = fingerprint(self.sims[WRONG].certificate)
        self.assertIn(real, result["msg"].upper())
        self.assertIn("fingerprint", result["msg"])
        self.assertEqual(result["results"][0]["code_hex"], "0x1000100")
        self.assertEqual(self.first_requests[WRONG], [])

    def test_general_settings_of_all_eight_in_one_csv(self):
        with open(self.csv, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([row["host"] for row in rows], SYSTEMS)
        for row, name in zip(rows, SYSTEMS):
            data = self.task(self.first, "Read /sys/general")[name]["results"][0]["data"]
            self.assertIn("Location:         %s\n" % row["Location"], data)
            self.assertIn("System Name:      %s\n" % row["System Name"], data)
        self.assertIn(",", rows[0]["Location"])  # a value with a comma, quoted

    def test_results_are_the_batch_records_and_read_only_changes_nothing(self):
        for name in SYSTEMS:
            general = self.task(self.first, "Read /sys/general")[name]
            self.assertFalse(general["changed"])
            self.assertEqual(general["rc"], 0)
            [record] = general["results"]
            self.assertEqual({k: record[k] for k in ("line", "command", "code", "status")},
                             dict(line=1, command=GENERAL, code=0, status=0))
            pool = self.task(self.first, "Create the pool, show it and delete it, confirmed")[name]
            self.assertTrue(pool["changed"], pool)
            self.assertEqual(pool["outcome"], "ok", pool)
            self.assertEqual([r["command"] for r in pool["results"]], POOL_LINES)
            self.assertEqual([r["status"] for r in pool["results"]], [0, 0, 0])
            self.assertIn("fleet", pool["results"][1]["data"])
            self.assertEqual(pool["invocation"]["module_args"]["password"], NO_LOG_MARK)

    def test_each_command_reaches_each_system_once_over_one_connection_per_task(self):
        for name in SYSTEMS:
            requests = [r for r in self.first_requests[name] if r["path"] == "/tovi/cli"]
            self.assertEqual(Counter(self.cli_commands(requests)), Counter([GENERAL] + POOL_COMMANDS), name)
            # One connection per task: the read, then the pool's three commands on another one.
            connections = [r["connection"] for r in requests]
            self.assertEqual(len(set(connections[1:])), 1, name)
            self.assertNotEqual(connections[0], connections[1], name)
            # Two handshakes for the two tasks, and the one of the control request that counted them.
            self.assertEqual(self.after[name]["handshakes"] - self.before[name]["handshakes"], 3, name)
            for request in requests:
                self.assertTrue(request["authorization"] and request["authenticated"], request)
                self.assertFalse([p for p in request.get("params", {}) if p.startswith("SecPasswd")])

    def test_certificate_trusted_through_the_store_once(self):
        imported = self.task(self.first, "Import the certificate file")
        self.assertTrue(imported[STORE_TRUSTED]["changed"])
        self.assertEqual(imported[STORE_TRUSTED]["fingerprints"], [fingerprint(self.sims[STORE_TRUSTED].certificate)])
        for name in SYSTEMS[:-1]:
            self.assertEqual(imported[name]["outcome"], "skipped", name)
        [store] = self.task(self.first, "List the trusted store").values()
        self.assertEqual([c["sha256"] for c in store["certificates"]], [fingerprint(self.sims[STORE_TRUSTED].certificate)])

    def test_the_password_reached_the_batch_through_its_descriptor_only(self):
        self.assertNoPassword(self.first.stdout + self.first.stderr, "the output of ansible-playbook")
        runs = self.first_argv
        self.assertEqual(len(runs), 2 * 9 - 1, runs)  # two tasks on nine systems, sys9 stopped after one
        for argv in runs:
            self.assertIn("--password-fd", argv)
            self.assertNoPassword(argv, "the arguments of ridaviz-batch")
        self.assertNoPassword(self.first_env, "the environment of ridaviz-batch")

    # -- more runs

    def clear_logs(self):
        for sim in self.sims.values():
            sim.clear_requests()

    def test_check_mode_sends_only_read_only_commands_and_returns_verdicts(self):
        with open(self.csv, encoding="utf-8") as f:
            csv_before = f.read()
        self.clear_logs()
        run = self.playbook("--check")
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertNoPassword(run.stdout + run.stderr, "the output of a check run")
        for name in SYSTEMS:
            self.assertEqual(self.cli_commands(self.sims[name].requests()), [GENERAL], name)
            pool = self.task(run, "Create the pool, show it and delete it, confirmed")[name]
            self.assertEqual(pool["outcome"], "ok", pool)
            self.assertTrue(pool["changed"])
            self.assertEqual([(r["line"], r["command"], r["verdict"], r["status"]) for r in pool["results"]],
                             [(n, line, "run", 0) for n, line in enumerate(POOL_LINES, 1)])
            self.assertEqual(pool["results"][1]["words"], POOL_COMMANDS[1].split())
            self.assertIn("nothing sent", pool["msg"])
        self.assertEqual(self.sims[WRONG].requests(), [])
        # The certificate already trusted is no change; the CSV is left as it was.
        self.assertFalse(self.task(run, "Import the certificate file")[STORE_TRUSTED]["changed"])
        with open(self.csv, encoding="utf-8") as f:
            self.assertEqual(f.read(), csv_before)

    def test_no_password_at_the_highest_verbosity_nor_in_kept_files(self):
        self.clear_logs()
        run = self.playbook("-vvvv", ANSIBLE_KEEP_REMOTE_FILES="1")
        self.assertEqual(run.returncode, 2, run.stderr[-2000:])
        self.assertIn(NO_LOG_MARK, run.stdout)  # the arguments are shown, the password masked
        # The certificate trusted by the first run is no change now (a real run, not a check).
        self.assertEqual(self.task(run, "Import the certificate file")[STORE_TRUSTED]["changed"], False)
        self.assertNoPassword(run.stdout + run.stderr, "the -vvvv output")
        kept = []
        for top in (self.temp, self.env["HOME"]):
            for directory, _, files in os.walk(top):
                for name in files:
                    path = os.path.join(directory, name)
                    if os.path.islink(path):
                        continue
                    if name.startswith("AnsiballZ_"):
                        kept.append(name)
                    with open(path, "rb") as f:
                        self.assertNotIn(PASSWORD.encode(), f.read(), path)
        # Ansible kept the files of the modules that ran as modules, and none of the collection's.
        self.assertIn("AnsiballZ_copy.py", kept)
        self.assertFalse({"AnsiballZ_command.py", "AnsiballZ_certificate.py"} & set(kept), kept)
        for name in SYSTEMS:
            self.assertEqual(Counter(self.cli_commands(self.sims[name].requests())),
                             Counter([GENERAL] + POOL_COMMANDS), name)


    # -- the playbooks of README.md

    def readme_playbooks(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        begin = readme.index("## Many storage systems")
        text = readme[begin:readme.index("\n## ", begin + 1)]
        # The indented code blocks; a blank line inside one (between two tasks) does not end it.
        lines = text.split("\n") + ["", "end"]
        blocks, current = [], []
        for number, line in enumerate(lines[:-1]):
            if line.startswith("    "):
                current.append(line[4:])
            elif current and not line.strip():
                if lines[number + 1].startswith("    "):
                    current.append("")
                else:
                    blocks.append("\n".join(current) + "\n")
                    current = []
        playbooks = [b for b in blocks if b.startswith("- name:")]
        self.assertEqual(len(playbooks), 2, blocks)
        for name, text in zip(("collect.yml", "provision.yml"), playbooks):
            with open(os.path.join(self.work, name), "w", encoding="utf-8") as f:
                f.write("---\n" + text)
        return "collect.yml", "provision.yml"

    def delete_pool(self, name, pool):
        sim = self.sims[name]
        subprocess.run([os.path.abspath(BATCH), "-d", sim.host, "-port", str(sim.port), "-u", USER, "-p", PASSWORD,
                        "-silent", "--pin-sha256", fingerprint(sim.certificate)],
                       input=b"/stor/pool delete -name %s\n" % pool.encode(), env=self.env, capture_output=True,
                       timeout=RUN_TIMEOUT, start_new_session=True)

    def test_readme_playbooks(self):
        collect, provision = self.readme_playbooks()
        pinned = SYSTEMS[:-1]  # the README's inventory pins every system
        limit = ["--limit", ":".join(pinned)]
        run = self.playbook(*limit, playbook=collect)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        with open(os.path.join(self.work, "general.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([row["system"] for row in rows], pinned)
        self.assertTrue(all(row["Location"] for row in rows), rows)
        self.clear_logs()
        run = self.playbook(*limit, "--check", playbook=provision)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        for name in pinned:
            self.assertEqual(self.sims[name].requests(), [], name)
        for name in pinned:
            self.addCleanup(self.delete_pool, name, "scratch")
        run = self.playbook(*limit, playbook=provision)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        for name in pinned:
            self.assertEqual(self.cli_commands(self.sims[name].requests()),
                             ["/stor/pool create -name scratch -disks 3 -raid raid5", "/stor/pool show -name scratch"])


if __name__ == "__main__":
    unittest.main()

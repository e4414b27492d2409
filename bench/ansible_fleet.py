#!/usr/bin/env python3
"""The Ansible collection ridaviz.storage against eight simulated storage systems over HTTPS on
loopback, side by side in one run, interleaved, medians of the rounds:

- one task of ridaviz.storage.command on the eight systems (the password from a vault, each
  certificate pinned), run with forks 1 and with forks 8;
- the same eight hosts and commands through one task of ansible.builtin.command that runs
  ridaviz-batch with -p (forks 8).

Wall time and CPU time (user + system) of the whole ansible-playbook process tree come from
/usr/bin/time, which counts every descendant the playbook waited for (workers, modules,
ridaviz-batch); the simulators are not in that tree. Each system's TLS handshakes during one run
of each playbook are counted by the simulator.

    python3 bench/ansible_fleet.py [--rounds 5] [--batch build/bin/ridaviz-batch]

Prints a Markdown table for docs/PERFORMANCE.md. Every simulator is stopped by its process id.
"""

import argparse
import hashlib
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from simulator_fixture import Simulator  # noqa: E402

PASSWORD = "Bench-pa55word"
SYSTEMS = 8
COMMANDS = ["/sys/general show", "/stor/pool create -name bench -disks 3 -raid raid5", "/stor/pool show -name bench",
            "/stor/pool delete -name bench"]

COLLECTION_PLAYBOOK = """---
- name: Commands on every storage system through the collection
  hosts: storage
  connection: local
  gather_facts: false
  tasks:
    - name: Run them
      ridaviz.storage.command:
        host: "{{ storage_address }}"
        port: "{{ storage_port }}"
        user: admin
        password: "{{ storage_password }}"
        fingerprint: "{{ storage_fingerprint }}"
        confirm: true
        commands: "{{ bench_commands }}"
"""

BUILTIN_PLAYBOOK = """---
- name: Commands on every storage system through ansible.builtin.command
  hosts: storage
  connection: local
  gather_facts: false
  tasks:
    - name: Run them
      ansible.builtin.command:
        argv: [ridaviz-batch, --json, -d, "{{ storage_address }}", -port, "{{ storage_port }}", -u, admin,
               -p, "{{ storage_password }}", --pin-sha256, "{{ storage_fingerprint }}", -sslPolicy, reject, -silent]
        stdin: "{{ bench_commands | join('\\n') }}"
      no_log: true
"""


def fingerprint(path):
    with open(path, encoding="ascii") as f:
        digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, 64, 2))


class Fleet:
    def __init__(self, temp, batch):
        self.temp = temp
        self.sims = []
        self.work = os.path.join(temp, "work")
        os.makedirs(os.path.join(self.work, "inventory", "host_vars"))
        for name in ("home", "data", "config", "bin"):
            os.mkdir(os.path.join(temp, name))
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
                    and not k.startswith("ANSIBLE_") and k != "RIDAVIZ_TRACE"}
        bin_dir = os.path.join(temp, "bin")
        os.symlink(os.path.abspath(batch), os.path.join(bin_dir, "ridaviz-batch"))
        collections = os.path.join(temp, "collections")
        shutil.copytree(os.path.join(SOURCE_DIR, "ansible"), os.path.join(collections, "ansible_collections", "ridaviz",
                                                                           "storage"),
                        ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache", "output", "*.tar.gz"))
        self.env.update(HOME=os.path.join(temp, "home"), XDG_DATA_HOME=os.path.join(temp, "data"),
                        RIDAVIZ_CONFIG_DIR=os.path.join(temp, "config"), NO_PROXY="127.0.0.1", no_proxy="127.0.0.1",
                        PATH=bin_dir + os.pathsep + os.environ["PATH"], ANSIBLE_COLLECTIONS_PATH=collections,
                        ANSIBLE_CONFIG=os.path.join(self.work, "ansible.cfg"), LC_ALL="C.UTF-8")

    def start(self):
        hosts = []
        for number in range(1, SYSTEMS + 1):
            sim = Simulator(os.path.join(self.temp, "sim%d" % number), https=True, users=(("admin", PASSWORD),))
            self.sims.append(sim)
            sim.start()
            name = "sys%d" % number
            hosts.append("    %s:\n" % name)
            with open(os.path.join(self.work, "inventory", "host_vars", name + ".yml"), "w") as f:
                f.write("storage_address: 127.0.0.1\nstorage_port: %d\nstorage_fingerprint: %s\n"
                        % (sim.port, fingerprint(sim.certificate)))
        with open(os.path.join(self.work, "inventory", "hosts.yml"), "w") as f:
            f.write("storage:\n  hosts:\n" + "".join(hosts) + "  vars:\n    bench_commands: %s\n" % COMMANDS)
        key = os.path.join(self.temp, "vault-key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(hashlib.sha256(os.urandom(16)).hexdigest() + "\n")
        vault = os.path.join(self.work, "inventory", "group_vars", "storage.yml")
        os.makedirs(os.path.dirname(vault))
        with open(vault, "w") as f:
            f.write('storage_password: "%s"\n' % PASSWORD)
        subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", key, vault], env=self.env, check=True,
                       capture_output=True)
        with open(os.path.join(self.work, "ansible.cfg"), "w") as f:
            f.write("[defaults]\ninventory = inventory\nvault_password_file = %s\nretry_files_enabled = false\n"
                    "interpreter_python = /usr/bin/python3\nlocal_tmp = %s\n" % (key, os.path.join(self.temp, "tmp")))
        for name, text in (("collection.yml", COLLECTION_PLAYBOOK), ("builtin.yml", BUILTIN_PLAYBOOK)):
            with open(os.path.join(self.work, name), "w") as f:
                f.write(text)

    def stop(self):
        for sim in self.sims:
            sim.stop()

    def run(self, playbook, forks):
        """(wall, CPU) seconds of one run of the whole ansible-playbook process tree."""
        times = os.path.join(self.temp, "times")
        result = subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", times, "ansible-playbook", "--forks",
                                 str(forks), playbook], cwd=self.work, env=self.env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=1800)
        if result.returncode != 0:
            raise SystemExit("ansible-playbook %s failed:\n%s%s" % (playbook, result.stdout[-4000:], result.stderr))
        with open(times) as f:
            wall, user, system = (float(v) for v in f.read().split()[-3:])
        return wall, user + system

    def handshakes(self, playbook, forks):
        """Each system's TLS handshakes during one run (the counting request's own one taken off)."""
        before = [sim.control("GET", "/simulator/connections")["handshakes"] for sim in self.sims]
        self.run(playbook, forks)
        after = [sim.control("GET", "/simulator/connections")["handshakes"] for sim in self.sims]
        return [b - a - 1 for a, b in zip(before, after)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    parser.add_argument("--batch", default=os.path.join(SOURCE_DIR, "build", "bin", "ridaviz-batch"),
                        help="the ridaviz-batch program (default: build/bin/ridaviz-batch)")
    options = parser.parse_args()
    ways = [("`ridaviz.storage.command`, forks 1", "collection.yml", 1),
            ("`ridaviz.storage.command`, forks 8", "collection.yml", 8),
            ("`ansible.builtin.command` + `ridaviz-batch -p`, forks 8", "builtin.yml", 8)]
    temp = tempfile.mkdtemp(prefix="ridaviz-bench-fleet-")
    fleet = Fleet(temp, options.batch)
    try:
        fleet.start()
        connections = {way: fleet.handshakes(playbook, forks) for way, playbook, forks in ways}
        samples = {way: [] for way, _, _ in ways}
        for _ in range(options.rounds):
            for way, playbook, forks in ways:
                samples[way].append(fleet.run(playbook, forks))
    finally:
        fleet.stop()
        shutil.rmtree(temp, True)
    print("| %d systems, %d commands each | wall | CPU of the process tree | TLS handshakes per system |"
          % (SYSTEMS, len(COMMANDS)))
    print("|---|---|---|---|")
    medians = {}
    for way, _, _ in ways:
        wall = statistics.median(s[0] for s in samples[way])
        cpu = statistics.median(s[1] for s in samples[way])
        medians[way] = cpu
        print("| %s | %.2f s | %.2f s | %s |" % (way, wall, cpu, ", ".join(map(str, sorted(set(connections[way]))))))
    print("\nCPU of the collection (forks 8) / ansible.builtin.command: %.2f"
          % (medians[ways[1][0]] / medians[ways[2][0]]))


if __name__ == "__main__":
    main()

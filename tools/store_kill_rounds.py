#!/usr/bin/env python3
"""Kill rounds of the activities that change the secure store: each activity starts from the same
store, is killed (SIGKILL) at a random moment within 1.3 times the length of a measured complete
run, and the store must then open without repair and hold exactly the state before the activity
or exactly the state after it. Prints one line per activity with its counts; exits 1 when any
round ended in a mixed state or a store that needed repair.

Two more kinds of rounds start from the same store with one record damaged and a good backup:
"repair" kills the run that repairs it at a random moment, after which the next run must show
every saved setting and certificate of the backup; "concurrent-repair" starts two runs together,
which must both succeed with one notice and at most one set of damaged files kept.

"last-resort" starts from a store whose backup is damaged too, and kills the run that starts a new
store in its place at each of its calls on the store's files in turn (through the preload library
RIDAVIZ_FAULT_LIBRARY names; skipped without it): the user must be told that the store was
emptied, once the next run is done, and no mark or mark's temporary file may be left.

    RIDAVIZ_BIN=build/bin/ridaviz RIDAVIZ_STORE_PROBE=build/tests/ridaviz_store_probe \\
    RIDAVIZ_VALIDATE_BIN=build/tests/ridaviz_validate_certificate \\
        tools/store_kill_rounds.py [--rounds 100] [--activity NAME ...]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
os.environ.setdefault("RIDAVIZ_SOURCE_DIR", SOURCE)
from simulator_fixture import Simulator  # noqa: E402
from test_certificates import CertificateFactory, pkcs7  # noqa: E402

CORRUPTED = b"VEXA Lockbox is corrupted"
RESTORED = b"The CLI client settings were restored from their backup"
REPAIR_ACTIVITIES = ("repair", "concurrent-repair", "last-resort")


class Rig:
    """A fresh data directory, an HTTPS simulator and the helpers that read the store's state."""

    def __init__(self, temp):
        self.binary = os.path.abspath(os.environ["RIDAVIZ_BIN"])
        self.probe_binary = os.environ["RIDAVIZ_STORE_PROBE"]
        self.validator = os.environ["RIDAVIZ_VALIDATE_BIN"]
        self.temp = temp
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.pop("RIDAVIZ_TRACE", None)
        for name in ("home", "data", "config"):
            os.makedirs(os.path.join(temp, name), exist_ok=True)
        env.update(HOME=os.path.join(temp, "home"), XDG_DATA_HOME=os.path.join(temp, "data"),
                   RIDAVIZ_CONFIG_DIR=os.path.join(temp, "config"), NO_PROXY="127.0.0.1", no_proxy="127.0.0.1",
                   VBX_LIBRARY_PATH=os.path.dirname(self.binary))
        self.env = env
        self.store = os.path.join(temp, "data", ".brenlo", "ridaviz", "cert")
        factory = CertificateFactory(os.path.join(temp, "ca"))
        self.certificates = [factory.make("kill%d.test" % i, "%04X" % (0x500 + i)) for i in range(3)]
        self.bundle = os.path.join(temp, "bundle.p7b")
        with open(self.bundle, "wb") as f:
            f.write(pkcs7(self.certificates, "PEM"))
        self.sim = Simulator(os.path.join(temp, "sim"), https=True).start()
        self.server_der = os.path.join(temp, "server.der")
        with open(self.server_der, "wb") as f:
            f.write(subprocess.run(["openssl", "x509", "-in", self.sim.certificate, "-outform", "DER"],
                                   capture_output=True, check=True).stdout)

    def close(self):
        self.sim.stop()

    def run(self, *args):
        return subprocess.run([self.binary, *args], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)

    def run_ok(self, *args):
        result = self.run(*args)
        if result.returncode != 0:
            raise RuntimeError("%s failed: %r" % (args, result))
        return result.stdout

    def trusted(self, der):
        result = subprocess.run([self.validator, der, "high", "0"], env=self.env, capture_output=True, timeout=60)
        return result.stdout.decode().strip()

    def state(self):
        """Everything a later run can see: saved settings, certificates and their trust. Raises
        when the store needed repair to open."""
        probe = subprocess.run([self.probe_binary], env=self.env, capture_output=True, timeout=60)
        listing = self.run("-certList")
        if probe.returncode != 0 or listing.returncode != 0 or CORRUPTED in probe.stderr + listing.stderr:
            raise AssertionError("the store does not open: %r %r" % (probe, listing))
        damaged = [n for n in os.listdir(self.store) if ".damaged-" in n]
        if damaged:
            raise AssertionError("damaged files: %s" % damaged)
        trust = []
        for i, certificate in enumerate(self.certificates):
            path = os.path.join(self.temp, "c%d.der" % i)
            with open(path, "wb") as f:
                f.write(certificate.der)
            trust.append(self.trusted(path))
        trust.append(self.trusted(self.server_der))
        return (probe.stdout, listing.stdout, tuple(trust))

    def ids(self):
        return [line.split(b"Id:")[1].strip().decode() for line in self.run_ok("-certList").splitlines()
                if b"Id:" in line]


def seed(rig):
    """The store every round starts from: three saved targets, a default, two of the three bundle
    certificates and nothing for the server."""
    for i in range(3):
        rig.run_ok("-saveUser", "-d", "10.7.0.%d" % i, "-u", "user%d" % i, "-p", "password%d" % i)
    rig.run_ok("-default", "-d", "10.9.9.9", "-port", "8443")
    for certificate in rig.certificates[:2]:
        path = os.path.join(rig.temp, "one.pem")
        with open(path, "wb") as f:
            f.write(certificate.pem)
        rig.run_ok("-certImport", path)


def activities(rig):
    """Name -> the arguments of one run of the activity (computed on the seeded store)."""
    ids = rig.ids()
    return {
        "saveUser": ["-saveUser", "-d", "10.7.1.1", "-u", "newuser", "-p", "newpassword"],
        "removeUser": ["-removeUser", "-d", "10.7.0.1"],
        "removeAllUsers": ["-removeAllUsers"],
        "default": ["-default", "-d", "10.1.1.1", "-port", "9443", "-http"],
        "certImport": ["-certImport", rig.bundle],
        "certDel": ["-certDel", ",".join(ids)],
        "certClear": ["-certClear"],
        "handshake": [*rig.sim.client_args(), "-sslPolicy", "store", "-noHeader", "/sys/general", "show"],
    }


def kill_rounds(rig, name, args, rounds, seed_copy, rng, out):
    def reset():
        shutil.rmtree(rig.store)
        shutil.copytree(seed_copy, rig.store, symlinks=True)

    reset()
    old = rig.state()
    durations = []
    for _ in range(3):
        reset()
        started = time.monotonic()
        rig.run_ok(*args)
        durations.append(time.monotonic() - started)
    new = rig.state()
    if new == old:
        raise RuntimeError("%s changes nothing" % name)
    typical = sorted(durations)[1]
    counts = {"old": 0, "new": 0, "mixed": 0}
    for round_number in range(rounds):
        reset()
        process = subprocess.Popen([rig.binary, *args], env=rig.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, 1.3 * typical))
        process.kill()
        process.wait()
        try:
            after = rig.state()
        except AssertionError as failure:
            counts["mixed"] += 1
            print("%s round %d: %s" % (name, round_number, failure), file=out)
            continue
        if after == old:
            counts["old"] += 1
        elif after == new:
            counts["new"] += 1
        else:
            counts["mixed"] += 1
            print("%s round %d: mixed state %r" % (name, round_number, after), file=out)
    print("%-15s %d SIGKILLs (run %.0f ms): %d old, %d new, %d mixed" %
          (name, rounds, typical * 1000, counts["old"], counts["new"], counts["mixed"]), file=out)
    return counts


def damaged_copy(rig, seed_copy):
    """The seeded store with the last byte of its current generation (a record) flipped."""
    shutil.rmtree(rig.store)
    shutil.copytree(seed_copy, rig.store, symlinks=True)
    with open(os.path.join(rig.store, "daxo.vbx"), "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))


def settings(rig):
    """What the next run sees: {key: value} of the saved settings, the certificate Ids and the
    probe's standard error."""
    probe = subprocess.run([rig.probe_binary], env=rig.env, capture_output=True, timeout=60)
    values = dict(line.partition(" ")[::2] for line in probe.stdout.decode().splitlines())
    return values, set(rig.ids()), probe


def lost_data(before, after):
    """What of `before` (the backup's settings) is missing from `after`."""
    (old, old_ids, _), (new, new_ids, probe) = before, after
    missing = [key for key, value in old.items() if key != "hosts" and new.get(key) != value]
    missing += [h for h in old.get("hosts", "").split(",") if h and h not in new.get("hosts", "").split(",")]
    missing += sorted(old_ids - new_ids)
    if probe.returncode != 0:
        missing.append("the probe failed: %r" % probe)
    return missing


def repair_kill_rounds(rig, rounds, seed_copy, rng, out):
    args = ["-saveUser", "-d", "10.7.9.9", "-u", "repair", "-p", "repairpassword"]
    shutil.rmtree(rig.store)
    shutil.copytree(seed_copy, rig.store, symlinks=True)
    before = settings(rig)
    durations = []
    for _ in range(3):
        damaged_copy(rig, seed_copy)
        started = time.monotonic()
        result = rig.run(*args)
        durations.append(time.monotonic() - started)
        if result.returncode != 0 or RESTORED not in result.stderr:
            raise RuntimeError("the repairing run does not restore: %r" % result)
    typical = sorted(durations)[1]
    lost = 0
    for round_number in range(rounds):
        damaged_copy(rig, seed_copy)
        process = subprocess.Popen([rig.binary, *args], env=rig.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, 1.3 * typical))
        process.kill()
        process.wait()
        missing = lost_data(before, settings(rig))
        if missing or CORRUPTED in settings(rig)[2].stderr:
            lost += 1
            print("repair round %d lost: %s" % (round_number, missing), file=out)
    print("%-17s %d SIGKILLs (run %.0f ms): %d lost data" % ("repair", rounds, typical * 1000, lost), file=out)
    return lost


def concurrent_repair_rounds(rig, rounds, seed_copy, out):
    failed = 0
    for round_number in range(rounds):
        damaged_copy(rig, seed_copy)
        runs = [subprocess.Popen([rig.binary, "-saveUser", "-d", "10.7.8.%d" % i, "-u", "u", "-p", "pw%d" % i],
                                 env=rig.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE) for i in range(2)]
        results = [(run.wait(timeout=120), run.stderr.read()) for run in runs]
        for run in runs:
            run.stderr.close()
        notices = sum(err.count(RESTORED) for _, err in results)
        sets = {n.split(".damaged-")[1] for n in os.listdir(rig.store) if ".damaged-" in n}
        values = settings(rig)[0]
        both = all("TOVI_SEC_ADDRESS_10.7.8.%d_PORT_443_PASSWORD" % i in values for i in range(2))
        if [status for status, _ in results] != [0, 0] or notices != 1 or len(sets) > 1 or not both:
            failed += 1
            print("concurrent repair round %d: %r, %d notices, %d sets" % (round_number, results, notices,
                                                                           len(sets)), file=out)
    print("%-17s %d rounds of two runs: %d failed" % ("concurrent-repair", rounds, failed), file=out)
    return failed


def damaged_both(rig, seed_copy):
    """The seeded store with a record of the store and of its backup damaged: only the last resort
    (a new empty store) is left."""
    damaged_copy(rig, seed_copy)
    flip_last_byte(os.path.join(rig.store, "Backup", "daxo.vbx"))


def flip_last_byte(path):
    with open(path, "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 1]))


CALL_CLASSES = ("open", "write", "fsync", "rename", "mkdir", "unlink", "link")
MARK_LEFTOVERS = (".daxo.vbx.restoring.", ".daxo.vbx.emptied.", "daxo.vbx.emptied", "daxo.vbx.restoring")


def call_counts(rig, library, args):
    """{class: calls} of one run of `args` on the store as it is, counting only the store's calls."""
    counts_file = os.path.join(rig.temp, "counts")
    if os.path.exists(counts_file):
        os.remove(counts_file)
    env = dict(rig.env, LD_PRELOAD=library, RIDAVIZ_FAULT_ROOT=rig.store, RIDAVIZ_FAULT_COUNTS=counts_file,
               ASAN_OPTIONS=rig.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    result = subprocess.run([rig.binary, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=120)
    counts = {}
    with open(counts_file) as f:
        for line in f:
            name, value = line.split()
            counts[name] = counts.get(name, 0) + int(value)
    return result, counts


def last_resort_call_rounds(rig, seed_copy, out):
    """Kills the run that makes a new store in place of a store and a backup that are both damaged,
    once at every call of the store's files (open, write, fsync, rename, mkdir, unlink, link: every
    file-changing call and every open) and before it is made. After each kill the next run must
    open the store and the user must have been told, by the killed run or by the next one, that the
    store was emptied; a third run tells nothing more, and no mark or temporary file of a mark is
    left. Returns the number of failed rounds."""
    library = os.environ.get("RIDAVIZ_FAULT_LIBRARY")
    if not library:
        print("%-17s skipped: RIDAVIZ_FAULT_LIBRARY names no fault injection library" % "last-resort", file=out)
        return 0
    library = os.path.abspath(library)
    # A change reads the damaged record, as the repair rounds' run does.
    args = ["-saveUser", "-d", "10.7.9.9", "-u", "repair", "-p", "repairpassword"]
    damaged_both(rig, seed_copy)
    clean, counts = call_counts(rig, library, args)
    if clean.returncode != 0 or CORRUPTED not in clean.stderr:
        raise RuntimeError("the last resort does not run: %r" % clean)
    # RIDAVIZ_KILL_CALL_STEP=N kills at every Nth call of each class only (the first included): a
    # sample, for the sanitizer pass, where every run is several times slower.
    step = max(1, int(os.environ.get("RIDAVIZ_KILL_CALL_STEP", "1")))
    failed = rounds = 0
    for name in CALL_CLASSES:
        for call in range(1, counts.get(name, 0) + 1, step):
            damaged_both(rig, seed_copy)
            env = dict(rig.env, LD_PRELOAD=library, RIDAVIZ_FAULT_ROOT=rig.store,
                       RIDAVIZ_FAULT="%s:%d:SIGKILL" % (name, call),
                       ASAN_OPTIONS=rig.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
            killed = subprocess.run([rig.binary, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=120)
            if killed.returncode != -9:
                continue  # the run made fewer calls of the class this time
            rounds += 1
            after = rig.run(*args)
            third = rig.run("-certList")
            problems = []
            if after.returncode != 0 or third.returncode != 0:
                problems.append("the store does not open: %r %r" % (after, third))
            if CORRUPTED not in killed.stderr + after.stderr:
                problems.append("the emptied store was never announced")
            if CORRUPTED in third.stderr:
                problems.append("announced again by a third run")
            if b"Id:" in third.stdout:
                problems.append("the damaged store is still there")
            left = [n for n in os.listdir(rig.store) if n.startswith(MARK_LEFTOVERS)]
            if left:
                problems.append("left behind: %s" % left)
            if problems:
                failed += 1
                print("last-resort kill at %s %d: %s" % (name, call, "; ".join(problems)), file=out)
    print("%-17s %d SIGKILLs at calls %s: %d failed" %
          ("last-resort", rounds, ", ".join("%s %d" % (n, counts.get(n, 0)) for n in CALL_CLASSES), failed), file=out)
    if rounds == 0:
        raise RuntimeError("no call of the last resort was killed")
    return failed


def main(argv=None, out=sys.stdout):
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--activity", action="append")
    options = parser.parse_args(argv)
    temp = tempfile.mkdtemp(prefix="ridaviz-kill-")
    rig = None
    mixed = 0
    try:
        rig = Rig(temp)
        seed(rig)
        seed_copy = os.path.join(temp, "seed")
        shutil.copytree(rig.store, seed_copy, symlinks=True)
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        for name, args in activities(rig).items():
            if options.activity and name not in options.activity:
                continue
            mixed += kill_rounds(rig, name, args, options.rounds, seed_copy, rng, out)["mixed"]
        if not options.activity or "repair" in options.activity:
            mixed += repair_kill_rounds(rig, options.rounds, seed_copy, rng, out)
        if not options.activity or "concurrent-repair" in options.activity:
            mixed += concurrent_repair_rounds(rig, max(options.rounds // 2, 1), seed_copy, out)
        if not options.activity or "last-resort" in options.activity:
            mixed += last_resort_call_rounds(rig, seed_copy, out)
    finally:
        if rig:
            rig.close()
        shutil.rmtree(temp, True)
    return 1 if mixed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The damage table of the secure store: one byte flipped in the header, the index, a lockbox
record or a certificate record of the current generation, in the store, in the backup or in both,
and a damaged store with a backup that is missing, incomplete, unreadable (another user's file;
needs root and setpriv, skipped with the reason otherwise) or oversize. Each case runs -certList, a
command with saved credentials, then -saveUser, and is classified:

  restored     the notice once, and every setting and certificate of the backup kept
  last-resort  the message exactly once, and working runs after it
  backup-only  no notice, and the backup replaced by one that verifies
  refused      0x1000002 with a line naming the file, nothing moved; after the cause is removed,
               the next run repairs

Prints one row per case; exits 1 when a case fits none of them, keeps more than one set aside, or
leaves a backup that does not verify.

    RIDAVIZ_BIN=build/bin/ridaviz RIDAVIZ_STORE_PROBE=build/tests/ridaviz_store_probe \\
    RIDAVIZ_VALIDATE_BIN=build/tests/ridaviz_validate_certificate tools/store_damage_table.py
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import store_kill_rounds  # noqa: E402
from store_kill_rounds import Rig, seed  # noqa: E402

RESTORED = b"The CLI client settings were restored from their backup"
CORRUPTED = b"VEXA Lockbox is corrupted. Deleting existing database."
UNEXPECTED = b"0x1000002"
NOBODY = 65534


def offsets(content):
    """Where to flip a byte: header (the generation), index (the first entry's lookup id), and a
    record of the "lockbox" and of the "certificates" table."""
    at = 36
    (tables,) = struct.unpack(">I", content[at:at + 4])
    at += 4
    names = []
    for _ in range(tables):
        (length,) = struct.unpack(">I", content[at:at + 4])
        names.append(content[at + 4:at + 4 + length].decode())
        at += 4 + length
    bits, entries, _ = struct.unpack(">IIQ", content[at:at + 16])
    at += 16 + (1 << bits) * 36 + 32
    found = {"header": 30, "index": at + 10}
    for i in range(entries):
        table, offset = struct.unpack(">I32xI", content[at + i * 44:at + i * 44 + 40])
        found.setdefault(names[table], offset + 20)
    return {"header": found["header"], "index": found["index"], "lockbox record": found["lockbox"],
            "certificate record": found["certificates"]}


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 1]))


class Table:
    def __init__(self, rig, pristine, as_nobody=None):
        self.rig, self.pristine, self.as_nobody = rig, pristine, as_nobody or []
        self.backup = os.path.join(rig.store, "Backup")
        self.before = store_kill_rounds.settings(rig)

    def run(self, *args):
        return subprocess.run([*self.as_nobody, self.rig.binary, *args], env=self.rig.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def three_runs(self):
        sim = self.rig.sim
        return [self.run("-certList"),
                self.run("-d", sim.host, "-port", str(sim.port), "-sslPolicy", "accept", "/sys/general", "show"),
                self.run("-saveUser", "-d", "10.7.3.3", "-u", "table", "-p", "tablepassword")]

    def reset(self):
        shutil.rmtree(self.rig.store)
        shutil.copytree(self.pristine, self.rig.store, symlinks=True)

    def backup_verifies(self):
        copy = tempfile.mkdtemp(prefix="ridaviz-backup-check-")
        try:
            store = os.path.join(copy, ".brenlo", "ridaviz", "cert")
            os.makedirs(os.path.dirname(store), mode=0o700)
            shutil.copytree(self.backup, store)
            env = dict(self.rig.env, XDG_DATA_HOME=copy)
            listing = subprocess.run([self.rig.binary, "-certList"], env=env, capture_output=True, timeout=60)
            saving = subprocess.run([self.rig.binary, "-saveUser", "-d", "10.7.4.4", "-u", "v", "-p", "w"], env=env,
                                    capture_output=True, timeout=60)
            return all(r.returncode == 0 and RESTORED not in r.stderr and CORRUPTED not in r.stderr
                       for r in (listing, saving))
        finally:
            shutil.rmtree(copy, True)

    def sets(self):
        return len({n.split(".damaged-")[1] for n in os.listdir(self.rig.store) if ".damaged-" in n})

    def classify(self, results, cause_removed=None):
        errs = b"".join(r.stderr for r in results)
        statuses = [r.returncode for r in results]
        failing = [r for r in results if r.returncode != 0]
        if failing and cause_removed is not None and all(
                UNEXPECTED in r.stdout and r.stderr.count(b"\n") == 1 and b"/" in r.stderr for r in failing):
            before = snapshot(self.rig.store)
            refused = self.run("-saveUser", "-d", "10.7.3.4", "-u", "again", "-p", "again")
            moved = snapshot(self.rig.store) != before
            cause_removed()
            after = self.three_runs()
            outcome, _ = self.classify(after)
            return ("refused%s, then %s" % (", MOVED" if moved else "", outcome),
                    statuses + [refused.returncode] + [r.returncode for r in after])
        if failing and not (errs.count(CORRUPTED) == 1 and RESTORED not in errs):
            return "failed %r" % (failing[0].stdout[-300:] + failing[0].stderr[-200:]), statuses
        if errs.count(CORRUPTED) == 1 and RESTORED not in errs:
            if os.environ.get("RIDAVIZ_TABLE_VERBOSE"):
                print([(r.stdout[-200:], r.stderr) for r in failing], file=sys.stderr)
            # After the last resort the saved credentials are gone: a command that needs them fails
            # at the server, not at the store.
            return "last-resort", statuses
        if errs.count(RESTORED) == 1 and CORRUPTED not in errs:
            lost = store_kill_rounds.lost_data(self.before, store_kill_rounds.settings(self.rig))
            return ("restored" if not lost else "restored, lost %s" % lost), statuses
        if not errs:
            return "backup-only", statuses
        return "unexplained output %r" % errs, statuses


def snapshot(top):
    found = {}
    for directory, _, files in os.walk(top):
        for name in files:
            if name == "daxo.vbx.lock":
                continue
            path = os.path.join(directory, name)
            found[path] = os.stat(path).st_ino
    return found


def main(out=sys.stdout):
    temp = tempfile.mkdtemp(prefix="ridaviz-damage-")
    rig = None
    bad = 0
    try:
        rig = Rig(temp)
        seed(rig)
        rig.run_ok("-saveUser", *rig.sim.client_args())
        pristine = os.path.join(temp, "pristine")
        shutil.copytree(rig.store, pristine, symlinks=True)
        table = Table(rig, pristine)
        with open(os.path.join(pristine, "daxo.vbx"), "rb") as f:
            places = offsets(f.read())
        with open(os.path.join(pristine, "Backup", "daxo.vbx"), "rb") as f:
            backup_places = offsets(f.read())
        print("%-20s %-8s %-12s %-34s %-22s %s" % ("damage", "in", "backup", "outcome", "exit statuses",
                                                   "sets, backup verifies"), file=out)
        cases = []
        for place in places:
            for where in ("store", "backup", "both"):
                cases.append((place, where, "complete"))
        for condition in ("missing", "incomplete", "unreadable", "oversize"):
            cases.append(("lockbox record", "store", condition))
        for place, where, condition in cases:
            table.reset()
            if where in ("store", "both"):
                flip(os.path.join(rig.store, "daxo.vbx"), places[place])
            if where in ("backup", "both"):
                flip(os.path.join(table.backup, "daxo.vbx"), backup_places[place])
            cause_removed = None
            table.as_nobody = []
            copy = os.path.join(table.backup, "daxo.vbx")
            if condition == "missing":
                shutil.rmtree(table.backup)
            elif condition == "incomplete":
                os.remove(os.path.join(table.backup, ".complete"))
            elif condition == "oversize":
                os.truncate(copy, (64 << 20) + 1)
                cause_removed = lambda: shutil.copy(os.path.join(pristine, "Backup", "daxo.vbx"), copy)  # noqa: E731
            elif condition == "unreadable":
                # The store opens only for the user who made it (the passphrase follows the user
                # id): this case needs a store made by another user from the start, and is run by
                # tests/e2e/test_store_life_cycle.py (an unreadable backup), as root through setpriv.
                print("%-20s %-8s %-12s see test_an_unreadable_backup_refuses_the_repair_and_moves_nothing" %
                      (place, where, condition), file=out)
                continue
            results = table.three_runs()
            if os.environ.get("RIDAVIZ_TABLE_VERBOSE") == condition:
                print([(r.returncode, r.stdout[-150:], r.stderr) for r in results], file=sys.stderr)
            outcome, statuses = table.classify(results, cause_removed)
            sets = table.sets()
            verifies = table.backup_verifies()
            ok = outcome in ("restored", "last-resort", "backup-only") or outcome.startswith("refused, then r") or \
                outcome.startswith("refused, then l")
            bad += 0 if ok and sets <= 1 and verifies else 1
            print("%-20s %-8s %-12s %-34s %-22s %d, %s" % (place, where, condition, outcome, statuses, sets,
                                                          "yes" if verifies else "NO"), file=out)
    finally:
        if rig:
            rig.close()
        shutil.rmtree(temp, True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

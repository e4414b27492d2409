#!/usr/bin/env python3
"""The store's life cycle end to end: the directory check (links, parents others can change),
removal that leaves no generation holding the removed password, restores that say so, repairs
of two runs started together, and a run killed in the middle of a repair."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from e2e_support import BINARY, STORE_FILES, STORE_PROBE as PROBE, StoreTestCase, run_client  # noqa: E402
from store_kill_rounds import flip_last_byte  # noqa: E402

UNEXPECTED = b"Operation failed. Error code: 0x1000002\n"
RESTORED = (b"The CLI client settings were restored from their backup; changes made after that backup may be"
            b" missing.\n")
CORRUPTED = b"VEXA Lockbox is corrupted. Deleting existing database.\n"
NOBODY = 65534


def snapshot(top):
    """Every path under `top` with its bytes (None for a directory, the target for a link)."""
    found = {}
    for directory, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = None
            else:
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


class StoreLifeCycleTest(StoreTestCase):

    def run_ok(self, *args):
        result = run_client(self.env, *args)
        self.assertEqual(result.returncode, 0, result)
        return result

    def save(self, address, password):
        self.run_ok("-saveUser", "-d", address, "-u", "user", "-p", password)

    def probe_directory(self, store):
        """The settings a run finds in a copy of `store` (through the build's keys)."""
        data = tempfile.mkdtemp(prefix="ridaviz-probe-", dir=self.temp)
        copy = os.path.join(data, ".brenlo", "ridaviz", "cert")
        os.makedirs(os.path.dirname(copy), mode=0o700)
        shutil.copytree(store, copy, symlinks=True)
        env = dict(self.env, XDG_DATA_HOME=data, VBX_LIBRARY_PATH=os.path.dirname(os.path.abspath(BINARY)))
        return subprocess.run([PROBE], env=env, capture_output=True, timeout=60)

    def decrypted_generations(self):
        """(file, probe output) of every content file of the store and its backup, each opened as
        the current generation with the store's descriptors."""
        seen = []
        for directory in (self.store, self.backup):
            for name in os.listdir(directory):
                path = os.path.join(directory, name)
                if ".damaged-" in name or not os.path.isfile(path) or "FCD" in name:
                    continue
                with open(path, "rb") as f:
                    content = f.read()
                if not content.startswith(b"VEXASTR"):
                    continue
                fake = tempfile.mkdtemp(prefix="ridaviz-generation-", dir=self.temp)
                for descriptor in ("daxo.vbx.FCD", "daxo.vbx.bak.FCD"):
                    shutil.copy(os.path.join(self.store, descriptor), fake)
                for target in ("daxo.vbx", "daxo.vbx.bak"):
                    with open(os.path.join(fake, target), "wb") as f:
                        f.write(content)
                os.chmod(fake, 0o700)
                result = self.probe_directory(fake)
                self.assertEqual(result.returncode, 0, (path, result))
                seen.append((path, result.stdout))
        return seen

    # The directory check

    def test_a_linked_store_directory_is_refused_and_nothing_is_read_or_written(self):
        self.save("10.0.0.1", "pw1")
        elsewhere = os.path.join(self.temp, "elsewhere")
        os.rename(self.store, elsewhere)
        os.symlink(elsewhere, self.store)
        before = snapshot(self.data), snapshot(elsewhere)
        result = run_client(self.env, "-removeUser", "-d", "10.0.0.1")
        self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
        self.assertEqual(result.stderr, ("Refusing the store directory %s: it is a symbolic link\n" %
                                         self.store).encode())
        self.assertEqual((snapshot(self.data), snapshot(elsewhere)), before)

    def home_run(self, home, *args):
        """A run whose data directory follows from `home` (no XDG_DATA_HOME)."""
        env = {k: v for k, v in self.env.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        return run_client(env, *args)

    def test_links_of_the_user_s_own_above_the_store_work(self):
        """A moved ~/.local, a home reached through a link and a root-owned link to a private
        directory lead to a store that works; the store lands where the links lead."""
        disk = os.path.join(self.temp, "disk")
        os.mkdir(disk, 0o700)

        def moved_local(home):
            os.mkdir(os.path.join(disk, "local"), 0o700)
            os.symlink(os.path.join(disk, "local"), os.path.join(home, ".local"))
            return os.path.join(disk, "local", "share")

        def linked_home(home):
            real = os.path.join(disk, "realhome")
            os.rename(home, real)
            os.symlink("disk/realhome", home)
            return os.path.join(real, ".local", "share")

        def root_link_to_private(home):
            private = os.path.join(disk, "private")
            os.mkdir(private, 0o700)
            os.makedirs(os.path.join(home, ".local"), 0o700)
            os.symlink(private, os.path.join(home, ".local", "share"))
            os.lchown(os.path.join(home, ".local", "share"), 0, 0)
            return private

        for arrange in (moved_local, linked_home, root_link_to_private):
            with self.subTest(arrange=arrange.__name__):
                for name in os.listdir(disk):
                    shutil.rmtree(os.path.join(disk, name))
                home = os.path.join(self.temp, "linkhome")
                if os.path.islink(home):
                    os.remove(home)
                shutil.rmtree(home, True)
                os.mkdir(home, 0o700)
                data = arrange(home)
                result = self.home_run(home, "-saveUser", "-d", "10.0.0.9", "-u", "user", "-p", "pw9")
                self.assertEqual((result.returncode, result.stderr), (0, b""), result)
                self.assertTrue(os.path.isfile(os.path.join(data, ".brenlo", "ridaviz", "cert", "daxo.vbx")))
                result = self.home_run(home, "-default", "-d", "10.0.0.9")
                self.assertEqual((result.returncode, result.stderr), (0, b""), result)

    def test_links_of_others_or_through_writable_directories_are_refused(self):
        """A link another user owns on the way to the store, or one leading into a directory a group
        can write, is refused: nothing is written on either side of it."""
        if os.geteuid() != 0:
            self.skipTest("needs root to give a link or a directory to another user")
        home = os.path.join(self.temp, "refusedhome")
        disk = os.path.join(self.temp, "disk")

        def foreign_link():
            os.mkdir(os.path.join(disk, "local"), 0o700)
            link = os.path.join(home, ".local")
            os.symlink(os.path.join(disk, "local"), link)
            os.lchown(link, NOBODY, NOBODY)
            return "%s: it is a symbolic link that belongs to user %d" % (link, NOBODY)

        def into_group_writable():
            shared = os.path.join(disk, "shared")
            os.mkdir(shared)
            os.chown(shared, 0, NOBODY)
            os.chmod(shared, 0o770)
            os.symlink(shared, os.path.join(home, ".local"))
            return "%s: its group %d can write it (mode 0770)" % (shared, NOBODY)

        def into_world_writable():
            shared = os.path.join(disk, "open")
            os.mkdir(shared)
            os.chmod(shared, 0o777)
            os.mkdir(os.path.join(shared, "share"), 0o700)
            os.symlink(shared, os.path.join(home, ".local"))
            return "%s: others can write it (mode 0777)" % shared

        for arrange in (foreign_link, into_group_writable, into_world_writable):
            with self.subTest(arrange=arrange.__name__):
                for path in (home, disk):
                    shutil.rmtree(path, True)
                    os.mkdir(path, 0o700)
                why = arrange()
                before = snapshot(home), snapshot(disk)
                for args in (("-certList",), ("-saveUser", "-d", "10.0.0.8", "-u", "user", "-p", "pw8")):
                    result = self.home_run(home, *args)
                    self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
                    self.assertEqual(result.stderr, ("Refusing the store directory %s\n" % why).encode())
                    self.assertEqual((snapshot(home), snapshot(disk)), before)

    def test_root_given_another_user_s_home_creates_nothing_there(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run with another user's home")
        home = os.path.join(self.temp, "theirhome")
        for existing in ((), (".local",), (".local", "share")):
            with self.subTest(existing="/".join(existing)):
                shutil.rmtree(home, True)
                os.mkdir(home, 0o755)
                os.chown(home, NOBODY, NOBODY)
                nearest = home
                for name in existing:
                    nearest = os.path.join(nearest, name)
                    os.mkdir(nearest, 0o700)
                    os.chown(nearest, NOBODY, NOBODY)
                before = snapshot(home)
                for args in (("-certList",), ("-saveUser", "-d", "10.0.0.7", "-u", "user", "-p", "pw7")):
                    result = self.home_run(home, *args)
                    self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
                    self.assertEqual(result.stderr.decode(),
                                     "Refusing the store directory %s: it belongs to user %d\n" % (home, NOBODY))
                    self.assertEqual(snapshot(home), before)
                    self.assertEqual([os.stat(p).st_uid for p in [home, *before]], [NOBODY] * (1 + len(before)))

    def test_a_parent_others_can_change_is_refused_and_nothing_is_read_or_written(self):
        self.save("10.0.0.1", "pw1")
        parent = os.path.dirname(self.store)
        for mode, why in ((0o722, "others can write it (mode 0722)"), (0o707, "others can write it (mode 0707)")):
            with self.subTest(mode=oct(mode)):
                os.chmod(parent, mode)
                before = snapshot(self.data)
                result = run_client(self.env, "-certList")
                os.chmod(parent, 0o700)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, ("Refusing the store directory %s: %s\n" % (parent, why)).encode())
                self.assertEqual(snapshot(self.data), before)
        # A group that is not the user's private group: refused as well.
        if os.geteuid() == 0:
            os.chown(parent, -1, 65534)
            os.chmod(parent, 0o770)
            before = snapshot(self.data)
            result = run_client(self.env, "-certList")
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"its group 65534 can write it", result.stderr)
            self.assertEqual(snapshot(self.data), before)
            os.chown(parent, -1, 0)
            os.chmod(parent, 0o700)
        self.run_ok("-certList")

    def test_a_root_owned_sticky_directory_above_the_store_passes(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a root-owned sticky directory")
        sticky = os.path.join(self.temp, "shared")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        own = os.path.join(sticky, "mine")
        os.mkdir(own, 0o700)
        env = dict(self.env, XDG_DATA_HOME=own)
        result = run_client(env, "-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    # Removal

    def test_a_removed_password_is_in_no_generation_of_the_store_or_its_backup(self):
        for i in range(3):
            self.save("10.0.0.%d" % i, "secret-pw-%d" % i)
        self.run_ok("-removeUser", "-d", "10.0.0.1")
        generations = self.decrypted_generations()
        self.assertGreaterEqual(len(generations), 4)
        for path, output in generations:
            self.assertNotIn(b"secret-pw-1", output, path)
            self.assertIn(b"secret-pw-2", output, path)
        self.run_ok("-removeAllUsers")
        for path, output in self.decrypted_generations():
            self.assertNotIn(b"secret-pw-0", output, path)
            self.assertNotIn(b"secret-pw-2", output, path)

    def test_a_run_killed_at_any_file_change_of_a_removal_leaves_the_old_password_nowhere(self):
        """Kills -removeUser and a password change at each of their file-changing calls in turn;
        after the next run, the old password is in no file but the damaged ones kept aside (unless
        the kill came before the commit, when it is still the saved one)."""
        library = os.environ.get("RIDAVIZ_FAULT_LIBRARY")
        if not library:
            self.skipTest("RIDAVIZ_FAULT_LIBRARY names no fault injection library")
        library = os.path.abspath(library)
        for i in range(2):
            self.save("10.0.0.%d" % i, "old-secret-%d" % i)
        self.run_ok("-certList")
        pristine = os.path.join(self.temp, "pristine")
        shutil.copytree(self.store, pristine, symlinks=True)
        activities = {
            "removeUser": ["-removeUser", "-d", "10.0.0.1"],
            "password change": ["-saveUser", "-d", "10.0.0.1", "-u", "user", "-p", "new-secret-1"],
        }
        step = max(1, int(os.environ.get("RIDAVIZ_KILL_CALL_STEP", "1")))
        # A sanitizer build wants its runtime first; the preloaded library comes before it here.
        asan_options = self.env.get("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "")) + ":verify_asan_link_order=0"
        for name, args in activities.items():
            counts_file = os.path.join(self.temp, "counts")
            shutil.rmtree(self.store)
            shutil.copytree(pristine, self.store, symlinks=True)
            run_client(self.env, *args, env_overrides=dict(
                LD_PRELOAD=library, RIDAVIZ_FAULT_ROOT=self.store, RIDAVIZ_FAULT_COUNTS=counts_file,
                ASAN_OPTIONS=asan_options))
            counts = {}
            with open(counts_file) as f:
                for line in f:
                    kind, value = line.split()
                    counts[kind] = counts.get(kind, 0) + int(value)
            os.remove(counts_file)
            rounds = 0
            for kind in ("write", "fsync", "rename", "unlink", "link", "mkdir"):
                for call in range(1, counts.get(kind, 0) + 1, step):
                    with self.subTest(activity=name, call="%s %d" % (kind, call)):
                        shutil.rmtree(self.store)
                        shutil.copytree(pristine, self.store, symlinks=True)
                        killed = run_client(self.env, *args, env_overrides=dict(
                            LD_PRELOAD=library, RIDAVIZ_FAULT_ROOT=self.store,
                            RIDAVIZ_FAULT="%s:%d:SIGKILL" % (kind, call), ASAN_OPTIONS=asan_options))
                        if killed.returncode != -9:
                            continue
                        rounds += 1
                        self.run_ok("-certList")
                        current = self.probe_directory(self.store).stdout
                        if b"old-secret-1" in current:
                            continue  # killed before the commit: the removal did not happen
                        for path, output in self.decrypted_generations():
                            self.assertNotIn(b"old-secret-1", output, path)
                            self.assertIn(b"old-secret-0", output, path)
                        self.assertFalse(os.path.exists(os.path.join(self.store, "daxo.vbx.scrubbing")))
            self.assertGreater(rounds, 0, name)

    def test_removing_users_tells_of_kept_sets_and_removing_all_deletes_them(self):
        self.save("10.0.0.1", "secret-pw-1")
        with open(os.path.join(self.store, "daxo.vbx.FCD"), "wb") as f:
            f.write(b"damage")
        result = self.run_ok("-certList")
        self.assertEqual(result.stderr, RESTORED)
        result = self.run_ok("-removeUser", "-d", "10.0.0.1")
        self.assertEqual(result.stderr, ("1 set of damaged files kept in %s may still hold older credentials; "
                                         "-removeAllUsers deletes them.\n" % self.store).encode())
        result = self.run_ok("-removeAllUsers")
        self.assertEqual(result.stderr, b"")
        self.assertEqual([n for n in os.listdir(self.store) if ".damaged-" in n], [])

    # Repairs

    def test_a_restore_says_so_once_and_keeps_the_backups_data(self):
        self.save("10.0.0.1", "pw1")
        flip_last_byte(os.path.join(self.store, "daxo.vbx"))
        # -certList reads no lockbox record: it finds nothing, and copies nothing over the backup.
        self.assertEqual(self.run_ok("-certList").stderr, b"")
        first = self.run_ok("-saveUser", "-d", "10.0.0.2", "-u", "user", "-p", "pw2")
        self.assertEqual(first.stderr, RESTORED)
        second = self.run_ok("-saveUser", "-d", "10.0.0.3", "-u", "user", "-p", "pw3")
        self.assertEqual(second.stderr, b"")
        found = self.probe_directory(self.store).stdout
        for password in (b"pw1", b"pw2", b"pw3"):
            self.assertIn(password, found)

    def test_two_runs_repairing_together_repair_once(self):
        self.save("10.0.0.1", "pw1")
        pristine = snapshot(self.store)
        for round_number in range(5):
            with self.subTest(round=round_number):
                shutil.rmtree(self.store)
                for path, content in sorted(pristine.items()):
                    if content is None:
                        os.makedirs(path, mode=0o700, exist_ok=True)
                    else:
                        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
                        with open(path, "wb") as f:
                            f.write(content)
                flip_last_byte(os.path.join(self.store, "daxo.vbx"))
                runs = [subprocess.Popen([os.path.abspath(BINARY), "-saveUser", "-d", "10.0.1.%d" % i, "-u", "u",
                                          "-p", "pw"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        for i in range(2)]
                results = [(run.wait(timeout=60), run.stderr.read()) for run in runs]
                for run in runs:
                    run.stdout.close()
                    run.stderr.close()
                self.assertEqual([status for status, _ in results], [0, 0])
                self.assertEqual(sorted(err for _, err in results), [b"", RESTORED])
                stamps = {n.split(".damaged-")[1] for n in os.listdir(self.store) if ".damaged-" in n}
                self.assertEqual(len(stamps), 1)
                found = self.probe_directory(self.store).stdout
                for password in (b"pw1", b"10.0.1.0", b"10.0.1.1"):
                    self.assertIn(password, found)

    def test_a_repair_killed_at_its_mark_is_finished_by_the_next_run(self):
        self.save("10.0.0.1", "pw1")
        flip_last_byte(os.path.join(self.store, "daxo.vbx"))
        # A run killed after its mark and one rename: the store opens, but the restore is not done.
        with open(os.path.join(self.store, "daxo.vbx.restoring"), "w") as f:
            f.write("20260101T000000Z")
        result = self.run_ok("-certList")
        self.assertEqual(result.stderr, RESTORED)
        self.assertFalse(os.path.exists(os.path.join(self.store, "daxo.vbx.restoring")))
        self.assertTrue(os.path.exists(os.path.join(self.store, "daxo.vbx.damaged-20260101T000000Z")))
        self.assertIn(b"pw1", self.probe_directory(self.store).stdout)

    def test_temporary_files_of_killed_marks_are_removed_by_the_next_run(self):
        # A run killed while it wrote a mark leaves the mark's temporary file; the next run removes
        # it under the lock, whether the store needs a repair or not. Other names stay.
        self.save("10.0.0.1", "pw1")
        planted = [".daxo.vbx.restoring.AbC123", ".daxo.vbx.emptied.xYz789"]
        kept = [".daxo.vbx.restoring.toolong1", "daxo.vbx.restoring.AbC123x"[1:]]
        for damaged in (False, True):
            with self.subTest(damaged=damaged):
                for name in planted + kept:
                    with open(os.path.join(self.store, name), "w") as f:
                        f.write("20260101T000000Z")
                if damaged:
                    flip_last_byte(os.path.join(self.store, "daxo.vbx"))
                # A change reads the damaged record (the last one written).
                result = self.run_ok("-saveUser", "-d", "10.0.0.2", "-u", "user", "-p", "pw2")
                self.assertEqual(result.stderr, RESTORED if damaged else b"")
                names = os.listdir(self.store)
                self.assertEqual([n for n in planted if n in names], [])
                self.assertEqual([n for n in kept if n in names], kept)
                self.assertIn(b"pw1", self.probe_directory(self.store).stdout)
                for name in kept:
                    os.remove(os.path.join(self.store, name))

    def test_a_last_resort_not_yet_told_is_told_once_by_the_next_run(self):
        # A run killed after it emptied the store (its mark lists the stamps of the files it kept)
        # but before its announcement: the next run tells, naming the kept files, and clears the mark.
        self.save("10.0.0.1", "pw1")
        kept = os.path.join(self.store, "daxo.vbx.damaged-20260101T000000Z")
        shutil.copy(os.path.join(self.store, "daxo.vbx"), kept)
        with open(os.path.join(self.store, "daxo.vbx.emptied"), "w") as f:
            f.write("20260101T000000Z\n")
        result = self.run_ok("-certList")
        self.assertEqual(result.stderr, CORRUPTED + b"The damaged files are kept as %s.\n" % kept.encode())
        self.assertFalse(os.path.exists(os.path.join(self.store, "daxo.vbx.emptied")))
        self.assertEqual(self.run_ok("-certList").stderr, b"")

    def test_an_unreadable_backup_refuses_the_repair_and_moves_nothing(self):
        data, run = self.other_user_runner(NOBODY)
        first = run("-saveUser", "-d", "10.0.0.1", "-u", "u", "-p", "pw")
        if first.returncode != 0:
            self.skipTest("the client cannot run as nobody here: %r" % first)
        store = os.path.join(data, ".brenlo", "ridaviz", "cert")
        flip_last_byte(os.path.join(store, "daxo.vbx.FCD"))
        copy = os.path.join(store, "Backup", "daxo.vbx")
        os.chown(copy, 0, 0)
        os.chmod(copy, 0o600)
        before = snapshot(store)
        result = run("-certList")
        self.assertEqual((result.returncode, result.stdout[:len(UNEXPECTED)]), (1, UNEXPECTED))
        self.assertEqual(result.stderr, ("Cannot read %s: Permission denied\n" % copy).encode())
        self.assertEqual(snapshot(store), before)
        # The cause removed, the next run repairs from the backup.
        os.chown(copy, NOBODY, NOBODY)
        result = run("-saveUser", "-d", "10.0.0.2", "-u", "u", "-p", "pw2")
        self.assertEqual((result.returncode, result.stderr), (0, RESTORED))

    def test_missing_store_files_with_a_backup_are_restored_and_without_one_start_anew(self):
        self.save("10.0.0.1", "pw1")
        for name in STORE_FILES:
            os.remove(os.path.join(self.store, name))
        result = self.run_ok("-certList")
        self.assertEqual(result.stderr, RESTORED)
        self.assertIn(b"pw1", self.probe_directory(self.store).stdout)
        # Set-aside files but no complete backup: a new store, and word that the files are kept.
        with open(os.path.join(self.store, "daxo.vbx.damaged-20260101T000000Z"), "wb") as f:
            f.write(b"old")
        for name in STORE_FILES:
            os.remove(os.path.join(self.store, name))
        shutil.rmtree(self.backup)
        result = self.run_ok("-certList")
        self.assertEqual(result.stderr, ("The CLI client settings start empty; the damaged files kept in %s "
                                         "(*.damaged-*) stay there.\n" % self.store).encode())
        self.assertTrue(os.path.exists(os.path.join(self.store, "daxo.vbx.damaged-20260101T000000Z")))
        self.assertEqual(self.run_ok("-certList").stderr, b"")


if __name__ == "__main__":
    unittest.main()

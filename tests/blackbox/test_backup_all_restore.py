"""vestril-backup-all and `vestril-restore DIRECTORY` together: a directory
of backups restores into empty profiles that back up again to the same
files, and a restore reads only what the manifest lists, refusing the whole
directory when one of those files is damaged or missing."""
import os
import random
import shutil
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import Sandbox, read_file, run_restore
from test_backup_all import SYSTEM as NAMED_SYSTEM
from test_backup_all import every_pair_good, manifest, run_all, sample
from test_random_configs import SEED, Generator, make_case, render
from test_restore import snapshot
from test_restore_round_trip import same_but_printer_list

CONFIGURATIONS = 300


def several_printers(index):
    """The generator's profiles with several printers whose parts fit
    together, so that one directory holds many backups: printers sharing
    queues and drivers, definitions and items in both profiles."""
    rng = random.Random(SEED * 7919 + index)
    gen = Generator(rng)
    system_apps, user_apps = gen.profile(), gen.profile() if rng.random() < 0.5 else []
    for _ in range(rng.randint(2, 6)):
        gen.coherent(system_apps, user_apps)
    version = rng.choice((None, "10", "20"))
    return render(system_apps, rng), render(user_apps, rng), version


def configuration(index):
    """Even indices: the generator's own cases; odd ones: several printers."""
    if index % 2 == 0:
        system, user, _, version = make_case(index // 2)
        return system, user, version
    return several_printers(index // 2)


def backed_up(proc):
    """The ok lines of a run's output, in order."""
    return [line for line in proc.stdout.splitlines() if line.startswith(b"ok\t")]


class RoundTripTest(unittest.TestCase):
    """Every ok pair of a run on a random configuration is restored from the
    directory into empty profiles; backing up everything again gives the same
    pairs, nothing failing, each file with the same records but for the queue
    record's printer list."""

    def round_trip(self, system, user, version, case):
        """The round trip on one configuration; the number of pairs restored."""
        env = {} if version is None else {"VESTRIL_OS_VERSION": version}
        with Sandbox(system=system, user=user) as source, Sandbox() as fresh:
            directory = os.path.join(source.dir, "all")
            first = run_all(source, directory, "--jobs", "2", env=env)
            if first.returncode == 2:  # an unusable profile
                return 0
            self.assertIn(first.returncode, (0, 1), f"{case}: {first.stderr!r}")
            status, _, err = run_restore(fresh, directory, env=env)
            self.assertEqual(status, 0, f"{case}: {err!r}")
            again_dir = os.path.join(fresh.dir, "again")
            again = run_all(fresh, again_dir, "--jobs", "2", env=env)
            pairs = backed_up(first)
            self.assertEqual(again.stdout.splitlines(),
                             pairs + [b"%d backed up, 0 failed" % len(pairs)], case)
            self.assertEqual(again.returncode, 0, case)
            entries = [e for e in manifest(directory)["pairs"] if e["status"] == "ok"]
            self.assertEqual([(e["printer"], e["queue"], e["file"]) for e in entries],
                             [(e["printer"], e["queue"], e["file"])
                              for e in manifest(again_dir)["pairs"]], case)
            for entry in entries:
                name = entry["file"]
                same_but_printer_list(self, read_file(os.path.join(again_dir, name)),
                                      read_file(os.path.join(directory, name)),
                                      f"{case} {name}")
            return len(pairs)

    def test_restored_directory_backs_up_to_the_same_files(self):
        with ThreadPoolExecutor(max_workers=max(2, (os.cpu_count() or 2) // 2)) as pool:
            restored = sum(pool.map(lambda index: self.round_trip(*configuration(index),
                                                                  f"case {index}"),
                                    range(CONFIGURATIONS)))
        print(f"\n{restored} pairs round-tripped over {CONFIGURATIONS} configurations"
              f" (seed {SEED})")
        self.assertGreater(restored, 50)

    def test_named_fixtures(self):
        # Names with blanks, '%', bytes above 0x7F and the shortened form; the
        # sample with its failing pair and items in the user profile.
        for name, system, user, pairs in (("names", NAMED_SYSTEM, b"", 7),
                                          ("sample", sample("system.prf"), sample("user.prf"), 4)):
            with self.subTest(name):
                self.assertEqual(self.round_trip(system, user, None, name), pairs)


class RestoreDirectoryOfARunTest(unittest.TestCase):
    """A directory as vestril-backup-all leaves it after two runs: the
    earlier run backed up every sample pair, the later one failed
    Office.OfficeBW, whose earlier file stays beside the manifest's files."""

    STALE = "Office.OfficeBW.bak"

    @classmethod
    def setUpClass(cls):
        cls.source = Sandbox(system=every_pair_good(), user=sample("user.prf"))
        cls.directory = os.path.join(cls.source.dir, "all")
        assert run_all(cls.source, cls.directory).returncode == 0
        with open(cls.source.system, "wb") as f:
            f.write(sample("system.prf"))
        assert run_all(cls.source, cls.directory).returncode == 1
        cls.files = [e["file"] for e in manifest(cls.directory)["pairs"] if e["status"] == "ok"]
        assert cls.STALE not in cls.files and os.path.isfile(
            os.path.join(cls.directory, cls.STALE))

    @classmethod
    def tearDownClass(cls):
        cls.source.close()

    def copy(self, box):
        path = os.path.join(box.dir, "all")
        shutil.copytree(self.directory, path)
        return path

    def test_stale_file_is_never_read(self):
        # The oracle: the manifest's files named one by one, in its order.
        with Sandbox() as box:
            path = self.copy(box)
            want = run_restore(box, "--dry-run", *[os.path.join(path, f) for f in self.files])
            self.assertEqual(want[0], 0, want[2])
        for damage in ("as the earlier run left it", "cut short"):
            with self.subTest(damage), Sandbox() as box:
                path = self.copy(box)
                stale = os.path.join(path, self.STALE)
                if damage == "cut short":
                    with open(stale, "r+b") as f:
                        f.truncate(os.path.getsize(stale) // 2)
                self.assertEqual(run_restore(box, "--dry-run", path), want)
                status, out, err = run_restore(box, path)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, want[1].replace(b"would restore:", b"restored:"))
                self.assertNotIn(b"OfficeBW", read_file(box.system))
                # The restored profiles hold exactly the manifest's pairs.
                again = run_all(box, os.path.join(box.dir, "again"))
                self.assertEqual(again.returncode, 0, again.stdout)
                self.assertEqual(sorted(os.listdir(os.path.join(box.dir, "again"))),
                                 sorted(self.files + ["manifest.json"]))

    def test_damaged_or_missing_listed_file_changes_nothing(self):
        def flip_a_byte(path):
            with open(path, "r+b") as f:
                f.seek(40)
                byte = f.read(1)
                f.seek(40)
                f.write(bytes([byte[0] ^ 0x01]))

        cases = [
            # what happens to the manifest's last file, the reason given
            ("one byte changed", flip_a_byte, b"SHA-256 differs"),
            ("removed", os.remove, b"can't read the file"),
        ]
        for name, spoil, reason in cases:
            with self.subTest(name), Sandbox(system="# kept\n[QX_SPOOLER_PRINTER]\n",
                                             user="; mine\n") as box:
                path = self.copy(box)
                spoil(os.path.join(path, self.files[-1]))
                before = snapshot(box)
                for args in (["--dry-run", path], [path]):
                    status, out, err = run_restore(box, *args)
                    self.assertEqual((status, out), (1, b""), err)
                    self.assertIn(self.files[-1].encode(), err)
                    self.assertIn(reason, err)
                self.assertEqual(snapshot(box), before)
                self.assertEqual(sorted(os.listdir(box.dir)), ["all", "system.prf", "user.prf"])


if __name__ == "__main__":
    unittest.main()

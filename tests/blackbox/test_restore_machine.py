"""A whole machine put back: every sample printer and every printer of the
file-name fixture backed up by vestril-backup-all into one directory,
restored into empty profiles, refused when one key was changed since,
restored over it with --replace, and backed up again to the same files."""
import os
import unittest

from harness import Sandbox, read_file, run_restore
from test_backup_all import SYSTEM as NAMED_SYSTEM
from test_backup_all import every_pair_good, manifest, run_all, sample
from test_restore import snapshot

# The sample's own printers and those of the file-name fixture, side by side.
SYSTEM = every_pair_good() + b"\n" + NAMED_SYSTEM
CHANGED_KEY = (b'"Paper Size" = "A1"', b'"Paper Size" = "A0"')


def ok_files(directory):
    return [e["file"] for e in manifest(directory)["pairs"] if e["status"] == "ok"]


class WholeMachineTest(unittest.TestCase):

    def test_restored_refused_on_a_changed_key_replaced_and_backed_up_again(self):
        with Sandbox(system=SYSTEM, user=sample("user.prf")) as source, Sandbox() as fresh:
            directory = os.path.join(source.dir, "all")
            first = run_all(source, directory)
            self.assertEqual(first.returncode, 1, first.stderr)  # the fixture's failing pairs
            files = ok_files(directory)
            self.assertGreater(len(files), 10)

            status, out, err = run_restore(fresh, directory)
            self.assertEqual((status, err), (0, b""))
            for printer in (b"Plotter", b"Label", b"Caf\x82", b"Cost%Centre"):
                self.assertIn(b"add\tsystem\tQX_SPOOLER_PRINTER\t" + printer + b"\n", out)
            restored = read_file(fresh.system)
            keys = int(out.split(b", ")[-1].split()[0])

            # An administrator's change since: refused, and named.
            with open(fresh.system, "wb") as f:
                f.write(restored.replace(*CHANGED_KEY))
            before = snapshot(fresh)
            for options in ([], ["--dry-run"]):
                with self.subTest(options=options):
                    status, out, err = run_restore(fresh, *options, directory)
                    self.assertEqual((status, out), (3, b""))
                    self.assertEqual(err, (
                        b'vestril-restore: conflict: system profile QX_DD_Plotter,LASER Paper Size:'
                        b' holds other data: the profile holds "A0"; the backup gives "A1"\n'
                        b"vestril-restore: --replace changes these 1 items\n"))
                    self.assertEqual(snapshot(fresh), before)

            status, out, err = run_restore(fresh, "--replace", directory)
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out, b"change\tsystem\tQX_DD_Plotter,LASER\tPaper Size\n"
                                  b"restored: 1 items, %d printer-properties keys\n" % keys)
            self.assertEqual(read_file(fresh.system), restored)

            again_dir = os.path.join(fresh.dir, "again")
            again = run_all(fresh, again_dir)
            self.assertEqual(again.returncode, 0, again.stdout)
            self.assertEqual(ok_files(again_dir), files)
            for name in files:
                self.assertEqual(read_file(os.path.join(again_dir, name)),
                                 read_file(os.path.join(directory, name)), name)


if __name__ == "__main__":
    unittest.main()

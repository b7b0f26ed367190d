"""vestril-backup-all's command line as getopt_long reads it: -h for --help,
--jobs=N, unambiguous abbreviations, options after the directory, and "--"
ending the options."""
import os
import subprocess
import unittest

from harness import Sandbox
from test_backup_all import BACKUP_ALL, sample

USAGE = b"Usage: vestril-backup-all [--jobs N] DIRECTORY\n"


class CommandLine(unittest.TestCase):
    def run_in(self, box, *args):
        return subprocess.run([BACKUP_ALL, *args], capture_output=True, stdin=subprocess.DEVNULL,
                              env=box.env(), cwd=box.dir, timeout=60)

    def test_accepted_forms(self):
        cases = [
            # arguments, the directory made (None: none), stdout (None: the run's lines)
            (["-h"], None, USAGE),
            (["--he"], None, USAGE),
            (["--help", "d"], None, USAGE),
            (["--jobs=2", "d"], "d", None),
            (["--j", "1", "d"], "d", None),
            (["d", "--jobs", "3"], "d", None),
            (["--", "-d"], "-d", None),
            (["--jobs=1", "--", "--jobs"], "--jobs", None),
            (["--jobs=99999999999999999999999", "d"], "d", None),  # as many as can run
        ]
        for args, made, stdout in cases:
            with self.subTest(args=args), Sandbox(system=sample("system.prf"), user=b"") as box:
                proc = self.run_in(box, *args)
                if stdout is not None:
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, stdout, b""))
                    self.assertEqual(sorted(os.listdir(box.dir)), ["system.prf", "user.prf"])
                    continue
                reference = self.run_in(box, "reference")
                # The sample holds pairs that fail on purpose.
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                 (1, reference.stdout, b""))
                self.assertTrue(os.path.isfile(os.path.join(box.dir, made, "manifest.json")))

    def test_wrong_forms(self):
        cases = [
            # arguments, the reason on standard error
            (["--jobs=", "d"], b"--jobs takes a whole number from 1 up"),
            (["--jobs=0", "d"], b"--jobs takes a whole number from 1 up"),
            (["--jobs=+2", "d"], b"--jobs takes a whole number from 1 up"),
            (["--jobs=-1", "d"], b"--jobs takes a whole number from 1 up"),
            (["--jobs=2x", "d"], b"--jobs takes a whole number from 1 up"),
            (["d", "--jobs"], b"--jobs needs a value"),
            (["-j", "2", "d"], b"unknown option -j"),
            (["--bogus", "d"], b"unknown option --bogus"),
            (["--help=1", "d"], b"--help takes no value"),
            (["--ver=1", "d"], b"--ver takes no value"),
            (["d", "e"], b"one directory only"),
            (["--"], b"no directory given"),
        ]
        for args, reason in cases:
            with self.subTest(args=args), Sandbox(system=sample("system.prf"), user=b"") as box:
                proc = self.run_in(box, *args)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                 (2, b"", b"vestril-backup-all: " + reason + b"\n" + USAGE))
                self.assertFalse(os.path.exists(os.path.join(box.dir, "d")))


if __name__ == "__main__":
    unittest.main()

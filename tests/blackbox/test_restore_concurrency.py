"""Two restores of different printers at once into the same profiles, again
and again: both always land, neither loses the other's change."""
import os
import subprocess
import unittest

from harness import VESTRIL_RESTORE, Sandbox, read_file
from test_restore import SOURCE_SYSTEM, SOURCE_USER

ROUNDS = 25


class RestoreConcurrency(unittest.TestCase):

    def test_both_restores_land(self):
        pairs = (("Plotter.Draft", "draft"), ("Front.FrontQ", "front"))
        with Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER) as source:
            backups = {}
            for argument, name in pairs:
                path = os.path.join(source.dir, name + ".bak")
                self.assertEqual(source.run(argument, path).status, 0)
                backups[argument] = read_file(path)
            for round_number in range(ROUNDS):
                # Existing profiles in even rounds, missing ones in odd rounds.
                existing = round_number % 2 == 0
                with Sandbox(system="# s\n" if existing else None,
                             user="# u\n" if existing else None) as box:
                    runs = [subprocess.Popen([VESTRIL_RESTORE, os.path.join(source.dir, name + ".bak")],
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, env=box.env())
                            for _, name in pairs]
                    for run in runs:
                        out, err = run.communicate(timeout=60)
                        self.assertEqual(run.returncode, 0, err)
                        self.assertTrue(out.endswith(b" printer-properties keys\n"), out)
                    for argument, data in backups.items():
                        result = box.run(argument, box.out)
                        self.assertEqual(result.status, 0, (round_number, result.stdout))
                        self.assertEqual(result.output, data, (round_number, argument))
                    leftovers = [f for f in os.listdir(box.dir) if f.startswith(".")]
                    self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()

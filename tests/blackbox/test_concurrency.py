"""Backups running beside each other: a second backup to a file that a first
one is writing is turned away before it empties anything, and a profile
replaced while backups run is seen by each of them whole, old or new."""
import os
import subprocess
import threading
import unittest
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

from harness import (BANNER, VESTRIL, VESTRIL_FAULTS, Sandbox, error_line,
                     progress, success, whole_records)

PROFILE = """\
[QX_SPOOLER_PRINTER]
Laser = "{port};HPDRV,PS;LaserQ,Draft;{comment}"
[QX_SPOOLER_QUEUE]
LaserQ = "{comment};{priority}"
Draft = ""
[QX_SPOOLER_QUEUE_DD]
LaserQ = "HPDRV."
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: {data}
[QX_DD_Laser,HPDRV]
{key1} = hex: {data} {data}
{key2} = "{comment}"
"""
VERSIONS = {
    "old": PROFILE.format(port="LPT1", comment="old", priority=3, data="01 02 03",
                          key1="Duplex", key2="Tray"),
    "new": PROFILE.format(port="LPT2:net", comment="the new one", priority=7,
                          data="F0 E1 D2 C3 B4", key1="Resolution", key2="Paper"),
}
ARGS = "Laser.LaserQ"
PROGRESS = BANNER + progress("Laser", "LaserQ", "HPDRV")
RECORDS = 6 + 2 * 2


def assert_whole(test, data):
    test.assertEqual(len(whole_records(data)), RECORDS)


def run(program, box, out, **kwargs):
    return subprocess.Popen([program, ARGS, out], env=box.env(kwargs.pop("env", None)),
                            stdout=subprocess.PIPE, **kwargs)


class TwoBackupsToOnePath(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=VERSIONS["old"])
        self.addCleanup(self.box.close)
        with open(self.box.out, "wb") as f:
            f.write(b"earlier backup")

    def test_second_backup_is_turned_away_while_the_first_writes(self):
        # The first backup stops before its nth write until it is let go, so
        # the second one certainly finds it at work.
        for stall in (1, 5, 21, RECORDS * 4):
            with self.subTest(stall_before_write=stall):
                first = run(VESTRIL_FAULTS, self.box, self.box.out, stdin=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={"VESTRIL_FAULTS": f"stall={stall}"})
                self.assertEqual(first.stderr.readline(), b"stalled\n")
                with open(self.box.out, "rb") as f:
                    before = f.read()
                second = self.box.run(ARGS, self.box.out)
                self.assertEqual(second.stdout, PROGRESS + error_line(7))
                self.assertEqual(second.status, 1)
                self.assertEqual(second.output, before)
                first.stdin.write(b"g")
                first.stdin.close()
                stdout = first.stdout.read()
                self.assertEqual(first.wait(), 0)
                first.stdout.close()
                first.stderr.close()
                self.assertEqual(stdout, PROGRESS + success(self.box.out))
                with open(self.box.out, "rb") as f:
                    assert_whole(self, f.read())

    def test_backups_racing_for_one_path_leave_a_whole_file(self):
        # However the two interleave, each one finishes or is turned away with
        # error 7, and the file left behind is a whole backup.
        outcomes = Counter()
        for _ in range(25):
            pair = [run(VESTRIL, self.box, self.box.out, stdin=subprocess.DEVNULL)
                    for _ in range(2)]
            results = [(p.communicate()[0], p.returncode) for p in pair]
            for stdout, status in results:
                self.assertIn((stdout, status), [(PROGRESS + success(self.box.out), 0),
                                                 (PROGRESS + error_line(7), 1)])
                outcomes[status] += 1
            self.assertIn(0, [status for _, status in results])
            with open(self.box.out, "rb") as f:
                assert_whole(self, f.read())
        print(f"\nracing pairs: {outcomes[0]} finished, {outcomes[1]} turned away")


class ProfileReplacedDuringBackups(unittest.TestCase):
    def test_every_backup_sees_one_whole_profile(self):
        with Sandbox(system=VERSIONS["old"]) as box:
            expected = {}
            for name, text in VERSIONS.items():
                with open(box.system, "w") as f:
                    f.write(text)
                result = box.run(ARGS, box.out)
                self.assertEqual(result.status, 0)
                assert_whole(self, result.output)
                expected[result.output] = name
            self.assertEqual(len(expected), 2)

            stop = threading.Event()

            def swap():
                # Write each version beside the profile, then rename it over.
                staged = box.system + ".new"
                texts = list(VERSIONS.values())
                turn = 0
                while not stop.is_set():
                    with open(staged, "w") as f:
                        f.write(texts[turn % 2])
                    os.replace(staged, box.system)
                    turn += 1

            def backup(index):
                out = os.path.join(box.dir, f"out{index}.bin")
                proc = subprocess.run([VESTRIL, ARGS, out], env=box.env(),
                                      stdin=subprocess.DEVNULL, capture_output=True)
                with open(out, "rb") as f:
                    data = f.read()
                return proc.returncode, proc.stdout, proc.stderr, out, data

            swapper = threading.Thread(target=swap)
            swapper.start()
            try:
                with ThreadPoolExecutor(max_workers=4) as pool:
                    results = list(pool.map(backup, range(120)))
            finally:
                stop.set()
                swapper.join()
            seen = Counter()
            for status, stdout, stderr, out, data in results:
                self.assertEqual((status, stderr), (0, b""))
                self.assertEqual(stdout, PROGRESS + success(out))
                self.assertIn(data, expected, "a backup mixes both profiles")
                seen[expected[data]] += 1
            print(f"\nbackups during profile swaps: {dict(seen)}")


if __name__ == "__main__":
    unittest.main()

"""Output that cannot be written: a listing lost on a full disk or a closed
standard output fails with one line on standard error; a reader that went
away ends the run quietly; the backup's outcome never depends on the
console."""
import os
import subprocess
import unittest

from harness import VESTRIL, Sandbox

SYSTEM = """\
[QX_SPOOLER_PRINTER]
Laser = "LPT1;HPDRV;LaserQ;Office"
[QX_SPOOLER_QUEUE]
LaserQ = ""
[QX_SPOOLER_QUEUE_DD]
LaserQ = "HPDRV."
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: 01
"""


def run(box, args, stdout, close_stdout=False):
    proc = subprocess.run([VESTRIL, *args], env=box.env(), stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=(lambda: os.close(1)) if close_stdout else None)
    return proc.returncode, proc.stderr


class ListingOutput(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=SYSTEM)
        self.addCleanup(self.box.close)

    def test_listing_that_cannot_be_written_fails(self):
        with open("/dev/full", "wb") as full:
            cases = [
                ("a full disk", dict(stdout=full), "No space left on device"),
                ("standard output closed", dict(stdout=None, close_stdout=True),
                 "Bad file descriptor"),
            ]
            for name, streams, reason in cases:
                with self.subTest(name):
                    status, stderr = run(self.box, [], **streams)
                    self.assertEqual((status, stderr),
                                     (1, b"vestril: write error: %s\n" % reason.encode()))

    def test_reader_gone_ends_the_listing_quietly(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, stderr = run(self.box, [], stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual((status, stderr), (0, b""))

    def test_backup_is_not_failed_by_its_console(self):
        with open("/dev/full", "wb") as full:
            status, stderr = run(self.box, ["Laser.LaserQ", self.box.out], stdout=full)
        self.assertEqual((status, stderr), (0, b""))
        self.assertTrue(os.path.getsize(self.box.out) > 0)


if __name__ == "__main__":
    unittest.main()

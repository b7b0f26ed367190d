"""Every tool with standard streams closed: each file it opens is kept above
descriptor 2, so that nothing it prints lands in a file of its own, and its
files come out as with the streams open."""
import os
import subprocess
import unittest

from harness import (VESTRIL_FAULTS, VESTRIL_INSPECT_FAULTS, VESTRIL_RESTORE, Sandbox, read_file,
                     read_trace)
from test_backup_all import BACKUP_ALL_FAULTS

SYSTEM = """\
[QX_SPOOLER_PRINTER]
Laser = "LPT1;HPDRV;LaserQ;Office"
[QX_SPOOLER_QUEUE]
LaserQ = "Second floor;3"
[QX_SPOOLER_QUEUE_DD]
LaserQ = "HPDRV."
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: 01 02
[QX_DD_Laser,HPDRV]
Tray = "upper"
"""
CLOSED = ((0,), (1,), (0, 1), (0, 1, 2))
VESTRIL_RESTORE_FAULTS = os.environ.get("VESTRIL_RESTORE_FAULTS_BIN", "vestril-restore-faults")


def run_closed(program, args, env, closed, cwd=None):
    return subprocess.run([program, *args], capture_output=True, env=env, timeout=60, cwd=cwd,
                          preexec_fn=lambda: [os.close(fd) for fd in closed])


def low_descriptors_left(calls):
    """Descriptors 0 to 2 that an open returned and no move took above 2."""
    left = []
    for i, (call, _, fields) in enumerate(calls):
        if call in ("open", "open-read") and fields[1] in ("0", "1", "2"):
            moved = any(c == "fcntl" and f[0] == fields[1] and int(f[-1]) > 2
                        for c, _, f in calls[i + 1:])
            if not moved:
                left.append((fields[0], fields[1]))
    return left


class StandardStreamsClosed(unittest.TestCase):
    def test_every_open_is_moved_above_the_standard_streams(self):
        with Sandbox(system=SYSTEM, user="") as box:
            backup = os.path.join(box.dir, "laser.bak")
            self.assertEqual(box.run("Laser.LaserQ", backup).status, 0)
            commands = [
                ("vestril", VESTRIL_FAULTS, ["Laser.LaserQ", os.path.join(box.dir, "new.bak")]),
                ("vestril-backup-all", BACKUP_ALL_FAULTS, [os.path.join(box.dir, "all")]),
                ("vestril-inspect", VESTRIL_INSPECT_FAULTS, [backup]),
                ("vestril-restore", VESTRIL_RESTORE_FAULTS, ["--as", "Other", backup]),
            ]
            for name, program, args in commands:
                for closed in CLOSED:
                    with self.subTest(name, closed=closed):
                        trace = os.path.join(box.dir, "trace")
                        if os.path.exists(trace):
                            os.remove(trace)
                        run_closed(program, args, box.env({"VESTRIL_FAULTS": "",
                                                           "VESTRIL_FAULTS_TRACE": trace}),
                                   closed)
                        calls = read_trace(trace)
                        self.assertTrue(any(c[0] in ("open", "open-read") for c in calls))
                        self.assertEqual(low_descriptors_left(calls), [])

    def test_restore_writes_the_same_profiles(self):
        with Sandbox(system=SYSTEM, user="") as source:
            backup = os.path.join(source.dir, "laser.bak")
            self.assertEqual(source.run("Laser.LaserQ", backup).status, 0)
            expected = None
            for closed in ((),) + CLOSED:
                with self.subTest(closed=closed), Sandbox() as box:
                    run_closed(VESTRIL_RESTORE, [backup], box.env(), closed)
                    written = (read_file(box.system), read_file(box.user))
                    if expected is None:
                        expected = written
                        self.assertIn(b"Laser", expected[0])
                    self.assertEqual(written, expected)
                    self.assertEqual([n for n in os.listdir(box.dir) if n.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()

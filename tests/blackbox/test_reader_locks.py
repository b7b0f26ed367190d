"""Readers and a change of both profiles: a reader that starts while a change
holds its locks waits for it, and then sees both profiles as they are after
it, never the new user profile beside the old system profile."""
import os
import subprocess
import time
import unittest

from harness import VESTRIL, Sandbox

DRIVER = os.environ.get("VESTRIL_PROFILE_CHANGE_DRIVER", "profile_change_driver")
BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")

SYSTEM = """\
[QX_SPOOLER_PRINTER]
Old = "LPT1;DRV;Q;"
[QX_SPOOLER_QUEUE]
Q = ""
[QX_SPOOLER_QUEUE_DD]
Q = "DRV."
[QX_SPOOLER_QUEUE_DDDATA]
Q = hex: 01
"""
USER = "[Elsewhere]\nKey = \"value\"\n"
# The change: a printer in each profile.
EDITS = ("user", "set", "QX_SPOOLER_PRINTER", "NewU", "LPT3;DRV;Q;",
         "system", "set", "QX_SPOOLER_PRINTER", "NewS", "LPT2;DRV;Q;")
WAIT_SECONDS = 0.5


class ReadersWaitForAChange(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=SYSTEM, user=USER)
        self.addCleanup(self.box.close)

    def readers(self):
        """The listing and the backup of every printer, as they run."""
        directory = os.path.join(self.box.dir, "all-%d" % time.monotonic_ns())
        return [subprocess.Popen(command, env=self.box.env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for command in ([VESTRIL], [BACKUP_ALL, "--jobs", "1", directory])]

    def run_readers_during_change(self, stalled_at):
        """Readers started while the change stops before its rename onto
        stalled_at, with every lock held; (what they saw, what readers after
        the change see)."""
        change = subprocess.Popen([DRIVER, "--stall-rename-to", stalled_at, self.box.user,
                                   self.box.system, *EDITS],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.assertEqual(change.stderr.readline(), b"stalled\n")
        waiting = self.readers()
        time.sleep(WAIT_SECONDS)
        self.assertEqual([reader.poll() for reader in waiting], [None, None])
        change.stdin.write(b"g")
        change.stdin.close()
        self.assertEqual(change.wait(timeout=60), 0)
        change.stdout.close()
        change.stderr.close()
        seen = [reader.communicate(timeout=60) for reader in waiting]
        self.assertEqual([reader.returncode for reader in waiting], [0, 1])
        return seen, [reader.communicate(timeout=60) for reader in self.readers()]

    def test_reader_waits_and_sees_one_state(self):
        # Stopped before the user profile's rename, a reader waits on the old
        # user file and must start over on the new one; stopped before the
        # system profile's, it waits on the new user file.
        for profile in ("user", "system"):
            with self.subTest(stalled_before_the_rename_of=profile):
                self.box.close()
                self.box = Sandbox(system=SYSTEM, user=USER)
                seen, after = self.run_readers_during_change(getattr(self.box, profile))
                self.assertEqual(seen, after)
                listing, backed_up = seen[0][0], seen[1][0]
                for name in (b"NewU", b"NewS", b"Old"):
                    self.assertIn(b"\n" + name + b" ", listing)
                # A printer of the user profile alone is no device: its pair fails.
                self.assertEqual(backed_up, b"failed\tNewU.Q\tError #01: Can't find printer. "
                                 b"Check, if the printer exists\nok\tOld.Q.bak\nok\tNewS.Q.bak\n"
                                 b"2 backed up, 1 failed\n")

if __name__ == "__main__":
    unittest.main()

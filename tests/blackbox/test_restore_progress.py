"""The progress of a directory restore on standard error: on a terminal each
step (read, checked, verified, then writing the profiles) is shown on one
line, cleared before the restore ends; on a pipe nothing at all, and the
output is the same either way."""
import os
import pty
import subprocess
import unittest

from harness import Sandbox, read_terminal
from test_backup_all import sample

BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")
RESTORE = os.environ.get("VESTRIL_RESTORE_BIN", "vestril-restore")


class RestoreProgressTest(unittest.TestCase):

    def test_progress_line_on_a_terminal_only(self):
        with Sandbox(system=sample("system.prf"), user=sample("user.prf")) as source:
            directory = os.path.join(source.dir, "all")
            made = subprocess.run([BACKUP_ALL, directory], capture_output=True,
                                  stdin=subprocess.DEVNULL, env=source.env(), timeout=60)
            self.assertEqual(made.returncode, 1, made.stderr)  # the sample's one failing pair
            backups = made.stdout.count(b"ok\t")
            outputs = {}
            for name in ("terminal", "pipe"):
                with Sandbox() as box:
                    if name == "terminal":
                        leader, follower = pty.openpty()
                        proc = subprocess.run([RESTORE, directory], stdout=subprocess.PIPE,
                                              stderr=follower, stdin=subprocess.DEVNULL,
                                              env=box.env(), timeout=60)
                        os.close(follower)
                        shown = read_terminal(leader)
                    else:
                        proc = subprocess.run([RESTORE, directory], capture_output=True,
                                              stdin=subprocess.DEVNULL, env=box.env(), timeout=60)
                        shown = proc.stderr
                    self.assertEqual(proc.returncode, 0, shown)
                    outputs[name] = proc.stdout
                    if name == "pipe":
                        self.assertEqual(shown, b"")
                        continue
                    steps = [b"\rread %d of %d\x1b[K" % (backups, backups),
                             b"\rchecked %d of %d\x1b[K" % (backups, backups),
                             b"\rverified %d of %d\x1b[K" % (backups, backups),
                             b"\rwriting the profiles\x1b[K"]
                    at = 0
                    for step in steps:
                        found = shown.find(step, at)
                        self.assertGreaterEqual(found, at, (step, shown))
                        at = found + len(step)
                    self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
            self.assertEqual(outputs["terminal"], outputs["pipe"])
            self.assertTrue(outputs["pipe"].startswith(b"add\t"))


if __name__ == "__main__":
    unittest.main()

"""A backup that fails keeps the last good one: the new file is made beside
the old, flushed and renamed over it only when whole, with the old file's
mode; a failure, a full disk or a signal leaves the old file byte for byte,
with its inode, and no file of the run's own beside it. A symbolic link stays
a link."""
import os
import signal
import stat
import subprocess
import unittest

from harness import (BANNER, VESTRIL, VESTRIL_FAULTS, Sandbox, error_line, progress, read_trace,
                     success, whole_records)

GOOD = """\
[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER;PlotQ;Plotter in room 4"
[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue"
[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01
[QX_DD_Plotter,LASER]
Resolution = hex: 58 02
Orientation = hex: 01
Tray = "upper"
"""
# One printer-properties item emptied by mistake: error 5 after the records
# before it are written.
EMPTIED = GOOD.replace("Orientation = hex: 01", "Orientation = hex:")
ARGS = "Plotter.PlotQ"
PROGRESS = BANNER + progress("Plotter", "PlotQ", "LASER")


def snapshot(path):
    """What must not change of a kept file: bytes, inode, mode, mtime."""
    info = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), info.st_ino, stat.S_IMODE(info.st_mode), info.st_mtime_ns



def default_signals():
    """The signals a test sends end the process by default, even where the
    test itself runs with them ignored (in the background of a shell)."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)

class LastGoodBackup(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=GOOD)
        self.addCleanup(self.box.close)
        self.good = os.path.join(self.box.dir, "good.bak")

    def write_system(self, text):
        with open(self.box.system, "w") as f:
            f.write(text)

    def backup(self, path, program=VESTRIL, umask=None, **options):
        def child_setup():
            if umask is not None:
                os.umask(umask)
        return subprocess.run([program, ARGS, path], env=self.box.env(options.get("env")),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=child_setup, timeout=60)

    def stray_files(self):
        known = {"system.prf", "user.prf", "good.bak", "target.bak", "link.bak", "trace"}
        return sorted(set(os.listdir(self.box.dir)) - known)

    def test_failed_run_keeps_the_last_good_backup(self):
        first = self.backup(self.good)
        self.assertEqual((first.returncode, first.stdout), (0, PROGRESS + success(self.good)))
        os.chmod(self.good, 0o640)
        kept = snapshot(self.good)
        self.write_system(EMPTIED)
        for name, path in (("regular file", self.good), ("missing file",
                                                          os.path.join(self.box.dir, "new.bak"))):
            with self.subTest(name):
                again = self.backup(path)
                self.assertEqual((again.returncode, again.stdout), (1, PROGRESS + error_line(5)))
                self.assertEqual(snapshot(self.good), kept)
                self.assertFalse(os.path.exists(os.path.join(self.box.dir, "new.bak")))
                self.assertEqual(self.stray_files(), [])

    def test_new_file_takes_the_old_mode_or_the_umask(self):
        whole = self.backup(self.good, umask=0o077)
        self.assertEqual(whole.returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.good).st_mode), 0o600)
        for mode in (0o640, 0o604):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.good, mode)
                inode = os.stat(self.good).st_ino
                self.assertEqual(self.backup(self.good, umask=0o022).returncode, 0)
                info = os.stat(self.good)
                self.assertEqual(stat.S_IMODE(info.st_mode), mode)
                self.assertNotEqual(info.st_ino, inode)  # replaced, not rewritten
                with open(self.good, "rb") as f:
                    self.assertEqual(len(whole_records(f.read())), 6 + 3 * 2)
        self.assertEqual(self.stray_files(), [])

    def test_symbolic_link_stays_a_link(self):
        target = os.path.join(self.box.dir, "target.bak")
        link = os.path.join(self.box.dir, "link.bak")
        for target_before in (b"earlier backup", None):  # a link to a missing file too
            with self.subTest(target_exists=target_before is not None):
                if os.path.exists(target):
                    os.remove(target)
                if target_before is not None:
                    with open(target, "wb") as f:
                        f.write(target_before)
                if not os.path.islink(link):
                    os.symlink("target.bak", link)
                result = self.backup(link)
                self.assertEqual((result.returncode, result.stdout), (0, PROGRESS + success(link)))
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), "target.bak")
                with open(target, "rb") as f:
                    self.assertEqual(len(whole_records(f.read())), 6 + 3 * 2)
                self.assertEqual(self.stray_files(), [])

    def test_signal_removes_the_new_file(self):
        with open(self.good, "wb") as f:
            f.write(b"earlier backup")
        kept = snapshot(self.good)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                proc = subprocess.Popen([VESTRIL_FAULTS, ARGS, self.good],
                                        env=self.box.env({"VESTRIL_FAULTS": "stall=9"}),
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=default_signals)
                self.assertEqual(proc.stderr.readline(), b"stalled\n")
                self.assertEqual(len(self.stray_files()), 1)  # the new file, half written
                proc.send_signal(number)
                self.assertEqual(proc.wait(timeout=60), -number)
                proc.stdin.close()
                proc.stderr.close()
                self.assertEqual(snapshot(self.good), kept)
                self.assertEqual(self.stray_files(), [])

    def test_new_file_is_flushed_before_its_rename_and_the_directory_after(self):
        with open(self.good, "wb") as f:
            f.write(b"earlier backup")
        trace = os.path.join(self.box.dir, "trace")
        result = self.backup(self.good, program=VESTRIL_FAULTS,
                             env={"VESTRIL_FAULTS": "", "VESTRIL_FAULTS_TRACE": trace})
        self.assertEqual(result.returncode, 0)
        calls = [(c, f) for c, _, f in read_trace(trace)]
        new_open = next(i for i, (c, f) in enumerate(calls)
                        if c == "open" and os.path.basename(f[0]).startswith(".good.bak."))
        new_fd, new_path = calls[new_open][1][1], calls[new_open][1][0]
        steps = [(c, f) for c, f in calls[new_open:]
                 if c in ("fsync", "fchmod", "close", "rename", "open-read")]
        names = [c for c, _ in steps]
        rename = names.index("rename")
        self.assertEqual(steps[rename][1][:2], [new_path, self.good])
        # The new file: flushed, given the old mode, closed; then renamed.
        self.assertEqual([(c, f[0]) for c, f in steps[:rename]
                          if c in ("fsync", "fchmod", "close") and f[0] == new_fd][:3],
                         [("fsync", new_fd), ("fchmod", new_fd), ("close", new_fd)])
        # The directory opened and flushed after the rename.
        after = steps[rename + 1:]
        directory = next(f for c, f in after if c == "open-read")
        self.assertEqual(os.path.realpath(directory[0]), os.path.realpath(self.box.dir))
        self.assertIn(("fsync", directory[1]), [(c, f[0]) for c, f in after])


if __name__ == "__main__":
    unittest.main()

"""vestril-backup-all puts a new set in place only whole: the manifest is
written and flushed before any file replaces one of an earlier run, the lines
come once files and manifest are in place, output that cannot be written
fails the run, a signal leaves no file of the run's own, and closed standard
streams are never reused for a file."""
import hashlib
import json
import os
import signal
import subprocess
import unittest

from harness import Sandbox
from test_backup_all import BACKUP_ALL, BACKUP_ALL_FAULTS, TEMPORARY, run_all


def printers(count, data="01", name="P%04d"):
    """count printers, each with a queue of its own: count pairs, each a
    small file PRINTER.Q.bak."""
    names = [name % n for n in range(count)]
    lines = ["[QX_SPOOLER_PRINTER]"] + ['%s = "LPT1;DRV;%s.Q;"' % (p, p) for p in names]
    lines += ["[QX_SPOOLER_QUEUE]"] + ['"%s.Q" = ""' % p for p in names]
    lines += ["[QX_SPOOLER_QUEUE_DD]"] + ['"%s.Q" = "DRV;"' % p for p in names]
    lines += ["[QX_SPOOLER_QUEUE_DDDATA]"] + ['"%s.Q" = hex: %s' % (p, data) for p in names]
    return "\n".join(lines) + "\n"


def directory_state(directory):
    """Every file of the directory and its bytes; one removed between the
    listing and its read (a worker still at its clean-up) is not there."""
    state = {}
    for name in os.listdir(directory):
        try:
            with open(os.path.join(directory, name), "rb") as f:
                state[name] = f.read()
        except FileNotFoundError:
            pass
    return state



def default_signals():
    """The signals a test sends end the process by default, even where the
    test itself runs with them ignored (in the background of a shell)."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)

class BackupAllReliability(unittest.TestCase):
    def assert_set_whole(self, directory, pairs):
        """The manifest lists pairs ok pairs, each file as the manifest says."""
        with open(os.path.join(directory, "manifest.json"), "rb") as f:
            entries = json.load(f)["pairs"]
        self.assertEqual([e["status"] for e in entries], ["ok"] * pairs)
        for entry in entries:
            with open(os.path.join(directory, entry["file"]), "rb") as f:
                data = f.read()
            self.assertEqual((len(data), hashlib.sha256(data).hexdigest()),
                             (entry["size"], entry["sha256"]))
        self.assertEqual([n for n in os.listdir(directory) if TEMPORARY.match(n)], [])

    def test_manifest_that_cannot_be_written_renames_nothing(self):
        # The pairs' files fit the file size limit, the manifest does not.
        with Sandbox(system=printers(20)) as box:
            directory = os.path.join(box.dir, "all")
            self.assertEqual(run_all(box, directory).returncode, 0)
            earlier = directory_state(directory)
            with open(box.system, "w") as f:
                f.write(printers(20, data="02 03"))
            proc = run_all(box, directory, fsize=2048)
            self.assertEqual((proc.returncode, proc.stdout), (2, b""))
            self.assertEqual(proc.stderr, b"vestril-backup-all: can't write the manifest in %s: "
                             b"File too large\n" % directory.encode())
            self.assertEqual(directory_state(directory), earlier)
            self.assert_set_whole(directory, 20)

    def test_failed_rename_stops_before_the_manifest(self):
        with Sandbox(system=printers(3)) as box:
            directory = os.path.join(box.dir, "all")
            self.assertEqual(run_all(box, directory).returncode, 0)
            earlier = directory_state(directory)
            with open(box.system, "w") as f:
                f.write(printers(3, data="02 03"))
            proc = run_all(box, directory, faults="rename=2")
            self.assertEqual((proc.returncode, proc.stdout), (2, b""))
            second = os.path.join(directory, "P0001.P0001%2EQ.bak")
            self.assertEqual(proc.stderr, b"vestril-backup-all: can't put the backup file in "
                             b"place: %s: Permission denied\n" % second.encode())
            now = directory_state(directory)
            # The first file is the new one; the rest, and the manifest, the earlier run's.
            self.assertNotEqual(now.pop("P0000.P0000%2EQ.bak"), earlier.pop("P0000.P0000%2EQ.bak"))
            self.assertEqual(now, earlier)

    def test_lines_come_after_files_and_manifest(self):
        # More pairs than one batch of renames, and more lines than are kept
        # in memory at once.
        count, name = 1100, "P%04d" + "x" * 60
        with Sandbox(system=printers(count, name=name)) as box:
            directory = os.path.join(box.dir, "all")
            proc = subprocess.Popen([BACKUP_ALL, directory], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=box.env())
            first = proc.stdout.readline()
            # The moment the first line can be read, every file is in place.
            self.assert_set_whole(directory, count)
            rest = proc.stdout.read()
            stderr = proc.stderr.read()
            self.assertEqual((proc.wait(timeout=120), stderr), (0, b""))
            proc.stdout.close()
            proc.stderr.close()
            lines = (first + rest).splitlines()
            names = [(name % n).encode() for n in range(count)]
            self.assertEqual(lines, [b"ok\t%s.%s%%2EQ.bak" % (printer, printer) for printer in names]
                             + [b"%d backed up, 0 failed" % count])

    def test_lines_kept_in_memory_where_no_file_can_hold_them(self):
        with Sandbox(system=printers(3)) as box:
            reference = run_all(box, os.path.join(box.dir, "reference"))
            trace = os.path.join(box.dir, "trace")
            directory = os.path.join(box.dir, "all")
            run_all(box, os.path.join(box.dir, "traced"), faults="",
                    env={"VESTRIL_FAULTS_TRACE": trace})
            with open(trace, "rb") as f:
                calls = [line.split(b"\t") for line in f.read().splitlines()]
            opens = [c for c in calls if c[0] == b"open"]
            # The file of no name for the lines is opened on the directory itself.
            nth = next(n for n, c in enumerate(opens, 1) if c[2].endswith(b"/traced"))
            proc = run_all(box, directory, faults="open=%d" % nth)
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                             (0, reference.stdout, b""))
            self.assert_set_whole(directory, 3)

    def test_standard_output_that_cannot_be_written(self):
        with Sandbox(system=printers(3)) as box, open("/dev/full", "wb") as full:
            directory = os.path.join(box.dir, "all")
            proc = subprocess.run([BACKUP_ALL, directory], stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, env=box.env(), timeout=60)
            self.assertEqual((proc.returncode, proc.stderr),
                             (2, b"vestril-backup-all: write error: No space left on device\n"))
            self.assert_set_whole(directory, 3)

    def test_closed_standard_streams_are_never_reused(self):
        for closed in ((0,), (1,), (0, 1), (0, 1, 2)):
            with self.subTest(closed=closed), Sandbox(system=printers(3)) as box:
                directory = os.path.join(box.dir, "all")
                proc = subprocess.run([BACKUP_ALL, "--jobs", "2", directory],
                                      capture_output=True, env=box.env(), timeout=60,
                                      preexec_fn=lambda: [os.close(fd) for fd in closed])
                # Lines that have no standard output to go to fail the run.
                self.assertEqual(proc.returncode, 2 if 1 in closed else 0, proc.stderr)
                self.assert_set_whole(directory, 3)
                self.assertEqual(sorted(os.listdir(directory)),
                                 ["P0000.P0000%2EQ.bak", "P0001.P0001%2EQ.bak",
                                  "P0002.P0002%2EQ.bak", "manifest.json"])

    def test_signal_removes_the_runs_new_files(self):
        # The run stops at its second write (a request to its worker), the
        # worker at its second (its answer, the pair's new file written):
        # the manifest's and the pair's new files exist.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name), Sandbox(system=printers(4)) as box:
                directory = os.path.join(box.dir, "all")
                self.assertEqual(run_all(box, directory).returncode, 0)
                earlier = directory_state(directory)
                proc = subprocess.Popen([BACKUP_ALL_FAULTS, "--jobs", "1", directory],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE,
                                        env=box.env({"VESTRIL_FAULTS": "stall=2"}),
                                        preexec_fn=default_signals)
                self.assertEqual(proc.stderr.readline() + proc.stderr.readline(),
                                 b"stalled\nstalled\n")
                self.assertGreaterEqual(
                    len([n for n in os.listdir(directory) if TEMPORARY.match(n)]), 2)
                proc.send_signal(number)  # to the run alone: its worker follows
                self.assertEqual(proc.wait(timeout=60), -number)
                proc.stdin.close()
                proc.stdout.close()
                proc.stderr.close()
                # The worker ends after the run: wait for its file to go.
                for _ in range(100):
                    if directory_state(directory) == earlier:
                        break
                    subprocess.run(["sleep", "0.05"])
                self.assertEqual(directory_state(directory), earlier)


if __name__ == "__main__":
    unittest.main()

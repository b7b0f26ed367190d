"""The calls around a tool's children and its console, failed: the wait for a
child, its hand-back through the pipe and the parent's reads of it, the poll
of the pipes, the growth of a child's backup file in memory, the console's
writes. Each failure ends in what a user can act on: a line that names the
pair or the verification that failed and a failure status, or no change at
all; never a file left half written, a profile half restored, a listing with
a hole in it, a signal death or a sanitizer's report."""
import errno
import os
import unittest

from harness import Sandbox, read_file, read_trace, fault_number, run_restore
from test_backup_all import TEMPORARY, manifest, read, run_all
from test_backup_all_reliability import printers
from test_restore_faults import FIXTURES, DraftBackup

RESTORE_FAULTS = os.environ.get("VESTRIL_RESTORE_FAULTS_BIN", "vestril-restore-faults")
PAIRS = [b"P0000.P0000.Q", b"P0001.P0001.Q", b"P0002.P0002.Q"]
LOST = b"the backup's process ended without its result"
NO_ROOM = b"Error #09: Can't write data to output file"
# Job properties of 30,000 bytes: each child's file in memory grows twice
# past its first 16 KiB.
LARGE_DATA = " ".join(["A5"] * 30000)


def assert_no_crash(test, status, stderr):
    test.assertGreaterEqual(status, 0, "ended by signal %d" % -status)
    test.assertNotRegex(stderr, rb"Sanitizer|runtime error")


class BackupAllChildFaults(unittest.TestCase):
    """vestril-backup-all over three pairs, three workers, one pair each."""

    # faults, job properties, pairs that fail and the reason of each
    CASES = [
        # Every backup child cannot be waited for: no result is taken whole.
        ("waitpid=1", "01", PAIRS, LOST),
        # Only a worker's own wait, after its result came: nothing changes.
        ("waitpid=2", "01", [], None),
        # Every backup child's hand-back fails.
        ("writev=1", "01", PAIRS, LOST),
        # A failed wait for the pipes: each worker is read in turn.
        ("poll=1", "01", [], None),
        ("poll=2", "01", [], None),
        # The file in memory cannot be had, or cannot grow: a write that
        # fails, as on a full disk.
        ("realloc=1", "01", PAIRS, b"Error #21: Can't write ini information to output file"),
        ("realloc=2", LARGE_DATA, PAIRS, NO_ROOM),
        ("realloc=3", LARGE_DATA, PAIRS, NO_ROOM),
    ]

    def test_each_failure_fails_its_pairs_only(self):
        references = {}
        for faults, data, failed, reason in self.CASES:
            with self.subTest(faults), Sandbox(system=printers(3, data=data)) as box:
                if data not in references:
                    reference = run_all(box, os.path.join(box.dir, "reference"), "--jobs", "3")
                    self.assertEqual(reference.returncode, 0, reference.stderr)
                    references[data] = {name: read(os.path.join(box.dir, "reference", name))
                                        for name in os.listdir(os.path.join(box.dir, "reference"))
                                        if name.endswith(".bak")}
                files = references[data]
                directory = os.path.join(box.dir, "all")
                proc = run_all(box, directory, "--jobs", "3", faults=faults, timeout=60)
                assert_no_crash(self, proc.returncode, proc.stderr)
                self.assertEqual(proc.stderr, b"")
                lines = proc.stdout.splitlines()
                self.assertEqual(lines[-1], b"%d backed up, %d failed" % (3 - len(failed),
                                                                         len(failed)))
                self.assertEqual(sorted(line for line in lines[:-1] if line.startswith(b"failed")),
                                 [b"failed\t%s\t%s" % (pair, reason) for pair in failed])
                self.assertEqual(proc.returncode, 1 if failed else 0)
                # Each pair's file is whole or not there; nothing half made.
                names = os.listdir(directory)
                self.assertEqual([n for n in names if TEMPORARY.match(n)], [])
                made = {n: read(os.path.join(directory, n)) for n in names if n.endswith(".bak")}
                self.assertEqual(len(made), 3 - len(failed))
                for name, data_made in made.items():
                    self.assertEqual(data_made, files[name], name)
                statuses = sorted(e["status"] for e in manifest(directory)["pairs"])
                self.assertEqual(statuses, sorted(["failed"] * len(failed)
                                                  + ["ok"] * (3 - len(failed))))


class RestoreChildFaults(DraftBackup, unittest.TestCase):
    """vestril-restore whose verification child cannot hand back, be read or
    be waited for: the restore fails before its change, both profiles left
    as they were."""

    _, SYSTEM, USER, _ = FIXTURES[0]  # both profiles exist and both change
    NO_RESULT = (b"vestril-restore: verification failed: Plotter.Draft: the backup of the new "
                 b"profiles failed: no result\n")

    def restore(self, box, faults, trace=None):
        env = {"VESTRIL_FAULTS": faults}
        if trace:
            env["VESTRIL_FAULTS_TRACE"] = trace
        return run_restore(box, self.backup, env=env, program=RESTORE_FAULTS)

    def test_each_failure_leaves_the_profiles(self):
        with Sandbox(system=self.SYSTEM, user=self.USER) as box:
            trace = os.path.join(box.dir, "trace")
            status, stdout, _ = self.restore(box, "", trace)
            self.assertEqual(status, 0)
            calls = read_trace(trace)
            forked = lambda call: call[0] == "fork"
            # The parent's reads of the hand-back: its header, then the rest.
            header = fault_number(calls, ("read",), lambda c: c[2][1] == "48", after=forked)
            cases = [
                ("waitpid=1", self.NO_RESULT),
                ("writev=1", self.NO_RESULT),
                ("read=%d" % header, self.NO_RESULT),
                ("read=%d" % (header + 1), self.NO_RESULT),
                ("realloc=1", b"vestril-restore: verification failed: Plotter.Draft: the backup "
                 b"of the new profiles failed: Error #21: Can't write ini information to output "
                 b"file (-: cannot write the source of record 1: Cannot allocate memory)\n"),
            ]
            for faults, stderr in cases:
                with self.subTest(faults):
                    for path, text in ((box.system, self.SYSTEM), (box.user, self.USER)):
                        with open(path, "w", newline="") as f:
                            f.write(text)
                    status, stdout, got = self.restore(box, faults)
                    assert_no_crash(self, status, got)
                    self.assertEqual((status, stdout, got), (1, b"", stderr))
                    self.assertEqual(read_file(box.system), self.SYSTEM.encode())
                    self.assertEqual(read_file(box.user), self.USER.encode())
                    left = [n for d in (box.dir, os.path.dirname(box.user))
                            for n in os.listdir(d) if ".new." in n or ".old." in n]
                    self.assertEqual(left, [])


class ListingConsoleFaults(unittest.TestCase):
    """vestril's listing into a pipe, in two writes of the console: a write
    that fails ends the listing where it failed, with status 1 and one line
    on standard error; a reader gone away is no failure."""

    def test_what_reached_the_reader_is_the_start_of_the_listing(self):
        with Sandbox(system=printers(3000)) as box:
            reference, calls = box.traced()
            self.assertEqual(reference.status, 0)
            writes = [int(f[2]) for c, _, f in calls if c == "write" and f[0] == "1"]
            self.assertEqual(len(writes), 2)
            full = b"vestril: write error: No space left on device\n"
            cases = [
                # faults, bytes that reach the reader, status, standard error
                ("write=1", 0, 1, full),
                ("write=2", writes[0], 1, full),
                ("write=1:%d" % errno.EPIPE, 0, 0, b""),
                ("shortwrite=1", len(reference.stdout), 0, b""),
            ]
            for faults, reached, status, stderr in cases:
                with self.subTest(faults):
                    result = box.run(faults=faults)
                    assert_no_crash(self, result.status, result.stderr)
                    self.assertEqual((result.stdout, result.status, result.stderr),
                                     (reference.stdout[:reached], status, stderr))


if __name__ == "__main__":
    unittest.main()

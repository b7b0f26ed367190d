"""Fault loop: for every kind of host call a backup makes, fail its Nth call,
N = 1, 2, ... until a run makes no call that fails, and check each outcome
against what that failure must give: the one error line with the number for
that call, exit status 1, every descriptor of the backup's files closed once,
and the earlier backup file left as it was (the new file is made beside it
and put in its place only when whole); a profile that cannot be read is
unusable (one line on standard error, and the read that consults it fails); a
backup file that cannot be opened, asked or locked is refused (error 7)."""
import errno
import os
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (BANNER, VESTRIL_INSPECT_FAULTS, WARNING, Sandbox, backup_file,
                     assert_stderr, device_record, ends_in_error, error_line, parse_records, progress,
                     queue_record,
                     read_trace, success, whole_records)

SYSTEM = """\
[QX_SPOOLER_PRINTER]
Laser = "LPT1;HPDRV;LaserQ;Office"
[QX_SPOOLER_QUEUE]
LaserQ = "Second floor;3;60;1200;sep.txt;proc;parm"
[QX_SPOOLER_QUEUE_DD]
LaserQ = "HPDRV."
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: 01 02 0A 03
[QX_DD_Laser,HPDRV]
Duplex = hex: 01
Tray = "upper"
"""
# The user profile holds nothing of this printer, so that every read the
# backup makes is answered by the system profile alone.
USER = """\
[Elsewhere]
Key = "value"
"""
PP = "QX_DD_Laser,HPDRV"
# What failing each profile read of the backup gives: an error number, the
# warning (the printer properties count as absent), or "same" (the search
# goes on to the user profile and finds there what it would have found).
# (call, selector, application, key or "-")
SYSTEM_OUTCOMES = {
    ("profile-item", "-2", "QX_SPOOLER_PRINTER", "Laser"): 1,
    ("profile-item", "0", "QX_SPOOLER_QUEUE_DD", "LaserQ"): 1,
    ("profile-item", "0", "QX_SPOOLER_PRINTER", "Laser"): 1,
    # The user profile does not hold the job properties either.
    ("profile-size", "-2", "QX_SPOOLER_QUEUE_DDDATA", "LaserQ"): 11,
    ("profile-item", "-2", "QX_SPOOLER_QUEUE_DDDATA", "LaserQ"): 12,
    ("profile-size", "-2", PP, "-"): "warning",
    ("profile-item", "-2", PP, "-"): 13,
    ("profile-size", "-2", PP, "Duplex"): 14,
    ("profile-item", "-2", PP, "Duplex"): 15,
    ("profile-size", "-2", PP, "Tray"): 14,
    ("profile-item", "-2", PP, "Tray"): 15,
}
SYSTEM_RECORDS = [(0, b"HPDRV"), (2, b"\x01\x02\x0a\x03"),
                  (2, b"Duplex"), (2, b"\x01"), (2, b"Tray"), (2, b"upper\x00")]

# The same printer with its job properties (empty in the system profile) and
# its printer properties in the user profile.
SPLIT_SYSTEM = SYSTEM[:SYSTEM.index("[QX_SPOOLER_QUEUE_DDDATA]")] + """\
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex:
"""
SPLIT_USER = """\
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: 05 06
[QX_DD_Laser,HPDRV]
Duplex = hex: 01
Tray = "upper"
"""
SPLIT_OUTCOMES = {
    ("profile-item", "-2", "QX_SPOOLER_PRINTER", "Laser"): 1,
    ("profile-item", "0", "QX_SPOOLER_QUEUE_DD", "LaserQ"): 1,
    ("profile-item", "0", "QX_SPOOLER_PRINTER", "Laser"): 1,
    ("profile-size", "-2", "QX_SPOOLER_QUEUE_DDDATA", "LaserQ"): "same",
    ("profile-size", "-1", "QX_SPOOLER_QUEUE_DDDATA", "LaserQ"): 11,
    ("profile-item", "-1", "QX_SPOOLER_QUEUE_DDDATA", "LaserQ"): 12,
    ("profile-size", "-2", PP, "-"): "same",
    ("profile-size", "-1", PP, "-"): "warning",
    ("profile-item", "-1", PP, "-"): 13,
    ("profile-size", "-1", PP, "Duplex"): 14,
    ("profile-item", "-1", PP, "Duplex"): 15,
    ("profile-size", "-1", PP, "Tray"): 14,
    ("profile-item", "-1", PP, "Tray"): 15,
}
SPLIT_RECORDS = [(0, b"HPDRV"), (1, b"\x05\x06"),
                 (1, b"Duplex"), (1, b"\x01"), (1, b"Tray"), (1, b"upper\x00")]
ARGS = "Laser.LaserQ"
PROGRESS = BANNER + progress("Laser", "LaserQ", "HPDRV")
OLD_CONTENT = b"left from an earlier run"
# The system calls of a backup: reading the profiles, opening, asking and
# locking the backup file, making the new file beside it and putting it in
# place. Each kind counts the calls traced under its name.
FILE_KINDS = ("open-read", "read", "fstat", "open", "stat", "flock", "lstat", "getrandom",
              "fsync", "fchown", "fchmod", "rename")
KINDS = ("write", "shortwrite", "lseek", "close", "alloc", "profile", "spooler",
         "spooler-empty", "new") + FILE_KINDS
PROFILE_CALLS = ("profile-size", "profile-item")
SPOOLER_CALLS = ("device", "queue")
TRACED_KIND = {
    "write": ("write",), "shortwrite": ("write",), "lseek": ("lseek",), "close": ("close",),
    "alloc": ("alloc",), "profile": PROFILE_CALLS, "spooler": SPOOLER_CALLS,
    "spooler-empty": SPOOLER_CALLS, "new": ("new",), "mmap": ("mmap",),
    **{kind: (kind,) for kind in FILE_KINDS},
}
# The errno the seam gives a failed call of these kinds.
SEAM_ERRNO = {"open-read": errno.EACCES, "read": errno.EIO, "fstat": errno.EIO}
# Calls whose failure leaves the new file unmade or unplaced (error 7 before
# the backup, 16 at its end), and those that fail nothing: the file written
# in place where its directory refuses a new one (EACCES), an owner that
# cannot be given (EPERM), the old file's descriptor closed after the rename.
REFUSED_AT_OPEN = ("open", "fstat", "flock", "lstat", "getrandom")
FAILED_AT_CLOSE = ("fsync", "fchmod", "rename", "close")
# Shortages of memory, wherever they strike: error 5.
SHORTAGE_KINDS = ("new", "mmap")
SOURCE_ERROR, LENGTH_ERROR, DATA_ERROR, POSITION_ERROR = 21, 8, 9, 10
# The console's descriptor, as the trace of a write names it: what was
# printed goes out in one write as the run ends.
STANDARD_OUTPUT = "1"


def run_name(kind, nth):
    """Names of one length for every run: the output path is printed, and the
    length of what is printed decides how often the console's buffer grows."""
    return f"{kind:.<13}{nth:04d}"


def path_of(calls, index):
    """The path that the call at index works on: its own for an open or a
    stat, else that of the open that returned its descriptor."""
    call, _, fields = calls[index]
    if call in ("open", "open-read", "stat", "lstat"):
        return fields[0]
    return next(f[0] for c, _, f in reversed(calls[:index])
                if c in ("open", "open-read") and f[1] == fields[0])


def unusable(path, kind):
    """The one line that an unusable profile gives on standard error."""
    return b"vestril: %s: %s\n" % (path.encode(), os.strerror(SEAM_ERRNO[kind]).encode())


def first_read_consulting(calls, user):
    """The first profile read among calls whose selector consults the user
    profile (user) or the system profile: both profiles are loaded at the
    first read of either, each is told unusable at the first read of its own."""
    selectors = ("-1", "0") if user else ("-2", "0")
    return next(c for c in calls if c[0] in PROFILE_CALLS and c[2][0] in selectors)


def record_writes(data):
    """For a whole backup file, every write that made it: (error number of
    the field, byte count), in order. A record of length 0 has no data write."""
    records, rest = parse_records(data)
    assert rest == b""
    writes = []
    for _, payload, _ in records:
        writes += [(SOURCE_ERROR, 2), (LENGTH_ERROR, 2)]
        if payload:
            writes.append((DATA_ERROR, len(payload)))
        writes.append((POSITION_ERROR, 4))
    return writes


class FaultLoop(unittest.TestCase):
    """Every profile read answered by the system profile."""
    system, user, outcomes, records = SYSTEM, USER, SYSTEM_OUTCOMES, SYSTEM_RECORDS
    kinds = KINDS

    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox(system=cls.system, user=cls.user)
        cls.reference = cls.run_backup(cls, run_name("reference", 0), None)

    @classmethod
    def tearDownClass(cls):
        cls.box.close()

    def run_backup(self, name, faults):
        out = os.path.join(self.box.dir, name + ".bin")
        trace = os.path.join(self.box.dir, name + ".trace")
        with open(out, "wb") as f:
            f.write(OLD_CONTENT)
        result = self.box.run(ARGS, out, faults=faults or "", output=out,
                              env={"VESTRIL_FAULTS_TRACE": trace})
        return result, read_trace(trace), out

    def test_reference_backup_is_whole(self):
        self.assertGreater(self.operator_new_calls(), 0)
        result, calls, out = self.reference
        self.assertEqual(result.stdout, PROGRESS + success(out))
        self.assertEqual(result.status, 0)
        records = whole_records(result.output)
        self.assertEqual([(s, d) for s, d, _ in records[4:]], self.records)
        self.assertEqual({(c, *f[:3]) for c, _, f in calls if c in PROFILE_CALLS},
                         set(self.outcomes))
        written = [int(f[1]) for c, _, f in calls if c == "write" and f[0] != STANDARD_OUTPUT]
        self.assertEqual(written, [count for _, count in record_writes(result.output)])

    def expected(self, kind, nth):
        """What failing the nth call of kind must give, worked out from the
        reference run's calls: (stdout, file bytes, stderr) or None when the
        run makes fewer calls of kind."""
        ref_result, ref_calls, ref_out = self.reference
        ref_data = ref_result.output
        matching = [i for i, (call, _, _) in enumerate(ref_calls) if call in TRACED_KIND[kind]]
        if nth > len(matching):
            return None
        index = matching[nth - 1]
        call, _, fields = ref_calls[index]
        before = ref_calls[:index]
        out = os.path.join(self.box.dir, run_name(kind, nth) + ".bin")
        opens = [i for i, (c, _, _) in enumerate(ref_calls) if c == "open"]
        renamed = next(i for i, (c, _, _) in enumerate(ref_calls) if c == "rename")
        done = PROGRESS + success(out), ref_data, b""

        if kind in ("write", "shortwrite") and fields[0] == STANDARD_OUTPUT:
            # The backup is made before the console's write: a write cut
            # short is written on, one that fails loses the printed lines.
            return (b"" if kind == "write" else done[0]), ref_data, b""
        if kind in ("write", "shortwrite"):
            file_writes = sum(1 for c, _, f in before if c == "write" and f[0] != STANDARD_OUTPUT)
            number, _ = record_writes(ref_data)[file_writes]
            return PROGRESS + error_line(number), OLD_CONTENT, b""
        if kind in ("lseek", "stat"):
            # The position falls back to the count of bytes written, which
            # is the offset of a regular file; a profile that cannot be
            # asked is not taken for the backup file: the backup is unchanged.
            return done
        if kind == "fstat" and fields[0] == "1":
            # Standard output that cannot be asked is not taken for the
            # backup file: nothing changes.
            return done
        if kind in ("spooler", "spooler-empty"):
            # A status of its own failures, or success with a needed size of
            # 0, on the first call or the second.
            return PROGRESS + error_line(17 if call == "device" else 6), OLD_CONTENT, b""
        if kind == "alloc":
            context = [c for c in before if c[0] in ("resource", *SPOOLER_CALLS, *PROFILE_CALLS)]
            last, _, last_fields = context[-1]
            if last == "resource":
                ident = int(last_fields[0])
                return (b"" if ident <= 25 else b"GetResourceText failed Text_%d\n" % (ident - 25),
                        OLD_CONTENT, b"")
            if last in SPOOLER_CALLS:
                return PROGRESS + error_line(17 if last == "device" else 6), OLD_CONTENT, b""
            return PROGRESS + error_line(5), OLD_CONTENT, b""
        if kind == "getrandom":
            if index < opens[0]:
                return done  # the profile index's hash key: a fixed one serves
            return PROGRESS + error_line(7), OLD_CONTENT, b""  # no name for the new file
        if kind == "open" and index == opens[1]:
            return done  # the directory refuses the new file: written in place
        if kind == "lstat" and index > opens[0]:
            return done  # the link's end not known to be the file: written in place
        if kind == "fchown" or (kind == "close" and index > renamed):
            return done
        if (kind in ("fsync", "open-read") and index > renamed):
            # The directory's flush: the new file is in place.
            return PROGRESS + error_line(16), ref_data, b""
        if kind in FAILED_AT_CLOSE:
            return PROGRESS + error_line(16), OLD_CONTENT, b""
        stderr = b""
        if kind in FILE_KINDS:
            path = path_of(ref_calls, index)
            if path not in (self.box.system, self.box.user):
                self.assertIn(kind, REFUSED_AT_OPEN)
                return PROGRESS + error_line(7), OLD_CONTENT, b""
            if kind == "flock":
                return done  # a profile the file system cannot lock is read unlocked
            # The profile is unusable: the first read that consults it fails.
            stderr = unusable(path, kind)
            call, _, fields = first_read_consulting(ref_calls[index:], path == self.box.user)
        outcome = self.outcomes[(call, *fields[:3])]
        if outcome == "same":
            return done[0], done[1], stderr
        if outcome == "warning":
            # Finished without the printer properties.
            written = sum(int(f[2]) for c, _, f in before
                          if c == "write" and f[0] != STANDARD_OUTPUT)
            return PROGRESS + WARNING + success(out), ref_data[:written], stderr
        return (BANNER if outcome == 1 else PROGRESS) + error_line(outcome), OLD_CONTENT, stderr

    def operator_new_calls(self):
        """How often the reference run called operator new."""
        return next(int(f[0]) for c, _, f in self.reference[1] if c == "new-calls")

    def expected_after_shortage(self, kind, calls, result, out):
        """Operator new or a large block finding no memory, wherever the
        program allocates: error 5 after what was printed and written before
        it (a shortage while the success line is printed included)."""
        ref_result = self.reference[0]
        index = next(i for i, (c, hit, _) in enumerate(calls) if c == kind and hit)
        # After the rename (the success line's print), the new file stays.
        placed = any(c == "rename" and not hit for c, hit, _ in calls[:index])
        printed = PROGRESS + success(out)
        self.assertTrue(result.stdout.endswith(error_line(5)), result.stdout[-120:])
        # A print cut short by the shortage leaves the error line right behind
        # what was printed before it.
        self.assertTrue(printed.startswith(result.stdout[:-len(error_line(5))]))
        return result.stdout, ref_result.output if placed else OLD_CONTENT, b""

    def reference_count(self, kind):
        """How many calls of kind the reference run made."""
        if kind == "new":
            return self.operator_new_calls()
        return sum(1 for call, _, _ in self.reference[1] if call in TRACED_KIND[kind])

    def check_run(self, kind, nth):
        result, calls, out = self.run_backup(run_name(kind, nth), f"{kind}={nth}")
        failed = [c for c in calls if c[1]]
        if kind in SHORTAGE_KINDS:
            want = (self.expected_after_shortage(kind, calls, result, out)
                    if nth <= self.reference_count(kind) else None)
        else:
            want = self.expected(kind, nth)
        if want is None:
            self.assertEqual(failed, [])
            self.assertEqual(result.stdout, PROGRESS + success(out))
            self.assertEqual(result.status, 0)
            self.assertEqual(result.output, self.reference[0].output)
            return False
        self.assertEqual(len(failed), 1)
        stdout, file_data, stderr = want
        self.assertEqual(result.stdout, stdout)
        # Printed lines lost after the backup was made do not undo it.
        lost = kind == "write" and failed[0][2][0] == STANDARD_OUTPUT
        self.assertEqual(result.status, 0 if stdout.endswith(success(out)) or lost else 1)
        assert_stderr(self, result.stderr, stderr, ends_in_error(stdout))
        self.assertEqual(result.output, file_data)
        # Every descriptor of the backup's files (the earlier file, the new
        # one, the directory) is closed once when the file was handed out;
        # one refused at its open is never handed out.
        opens = [int(f[1]) for c, _, f in calls if c in ("open", "open-read")
                 and f[0] not in (self.box.system, self.box.user) and int(f[1]) >= 0]
        closes = [int(f[0]) for c, _, f in calls if c == "close"]
        self.assertEqual(sorted(closes), [] if stdout.endswith(error_line(7)) else sorted(opens))
        self.assertTrue(all(fd >= 3 for fd in opens))
        # No file of the run's own is left beside the backup.
        self.assertEqual([name for name in os.listdir(self.box.dir)
                          if name.startswith("." + os.path.basename(out))], [])
        return True

    def test_every_fault_point(self):
        jobs = []
        for kind in self.kinds:
            count = self.reference_count(kind)
            self.assertGreater(count, 0, kind)
            # One more than the reference makes: that run fails nothing.
            jobs += [(kind, nth) for nth in range(1, count + 2)]
        failures = []

        def run(job):
            try:
                return job, self.check_run(*job), None
            except AssertionError as error:
                return job, False, error

        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            outcomes = list(pool.map(run, jobs))
        exercised = {kind: 0 for kind in self.kinds}
        for (kind, nth), fired, error in outcomes:
            if error is not None:
                failures.append(f"{kind}={nth}: {error}")
            elif fired:
                exercised[kind] += 1
        print(f"\nfault points exercised: {sum(exercised.values())} "
              + " ".join(f"{k}={v}" for k, v in exercised.items()))
        self.assertEqual(failures, [], "\n".join(failures[:20]))


class SplitFaultLoop(FaultLoop):
    """Job properties and printer properties from the user profile, after
    the system profile is asked first."""
    system, user, outcomes, records = SPLIT_SYSTEM, SPLIT_USER, SPLIT_OUTCOMES, SPLIT_RECORDS


# The same printer with a system profile of more than 256 KiB, whose texts
# and tables are large blocks of their own; the spooler's lookup of the job
# properties is the first in an application of 22,000 keys.
LARGE_SYSTEM = SYSTEM.replace("[QX_SPOOLER_QUEUE_DDDATA]\n", "[QX_SPOOLER_QUEUE_DDDATA]\n" + "".join(
    f"{n:05d} = hex: 0{n % 10}\n" for n in range(22000)))


class LargeBlockFaultLoop(FaultLoop):
    """A large block that cannot be mapped is a shortage of memory: error 5,
    at the profile's load as at a lookup."""
    system, kinds = LARGE_SYSTEM, SHORTAGE_KINDS[1:]

    def test_fixture_is_large(self):
        self.assertGreater(len(self.system), 256 * 1024)


class OutputFileCalls(unittest.TestCase):
    """The calls around the backup file's open that the loop above does not
    reach, and failures that must not fail the backup."""

    def setUp(self):
        self.box = Sandbox(system=SYSTEM, user=USER)
        self.addCleanup(self.box.close)

    def run_backup(self, faults, **options):
        with open(self.box.out, "wb") as f:
            f.write(OLD_CONTENT)
        return self.box.traced(ARGS, self.box.out, faults=faults, **options)

    def test_descriptor_below_three_is_moved_or_the_open_fails(self):
        # With standard input closed, every file opened as 0 (each profile,
        # the backup file, the new file beside it, the directory) is moved
        # above the standard streams at once.
        result, calls = self.run_backup("", close_stdin=True)
        self.assertEqual((result.stdout, result.status), (PROGRESS + success(self.box.out), 0))
        self.assertIn(("open", False, [self.box.out, "0"]), calls)
        low = [i for i, (c, _, f) in enumerate(calls) if c in ("open", "open-read") and f[1] == "0"]
        moves = [i for i, (c, _, _) in enumerate(calls) if c == "fcntl"]
        self.assertEqual(moves, [i + 1 for i in low])
        self.assertGreaterEqual(len(low), 4)
        reference = result.output
        # The backup file's move, or the new file's, that fails: error 7.
        first = next(i for i, (c, _, f) in enumerate(calls) if c == "open" and f[0] == self.box.out)
        for nth in [n for n, i in enumerate(moves, 1) if i > first][:2]:
            with self.subTest(fcntl=nth):
                result, calls = self.run_backup(f"fcntl={nth}", close_stdin=True)
                self.assertEqual(result.stdout, PROGRESS + error_line(7))
                self.assertEqual((result.status, result.output), (1, OLD_CONTENT))
                self.assertEqual([c for c in calls if c[0] == "close"], [])
                self.assertEqual([n for n in os.listdir(self.box.dir) if n.endswith(".tmp")], [])
        result, _ = self.run_backup(f"fcntl={len(moves) + 1}", close_stdin=True)
        self.assertEqual((result.status, result.output), (0, reference))

    def test_failures_that_are_no_fault_leave_the_backup_as_it_is(self):
        reference, _ = self.run_backup("")
        cases = [
            # a file system without locks: written unlocked
            f"flock=1:{errno.ENOLCK}",
            # an interrupted read of each profile is read again
            f"read=1:{errno.EINTR}",
            f"read=3:{errno.EINTR}",
        ]
        for faults in cases:
            with self.subTest(faults=faults):
                result, calls = self.run_backup(faults)
                self.assertEqual(sum(1 for c in calls if c[1]), 1)
                self.assertEqual((result.stdout, result.stderr, result.status, result.output),
                                 (reference.stdout, b"", 0, reference.output))


class InspectorFaultLoop(unittest.TestCase):
    """vestril-inspect when its backup file cannot be opened or read: status
    2 and the reason, whichever call fails. The file is read twice, checked
    and then printed: a read of the second pass that fails leaves what was
    printed so far, and names the reason on standard error."""

    def inspect(self, box, path, faults, name):
        trace = os.path.join(box.dir, name + ".trace")
        proc = subprocess.run([VESTRIL_INSPECT_FAULTS, path], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60,
                              env=box.env({"VESTRIL_FAULTS": faults,
                                           "VESTRIL_FAULTS_TRACE": trace}))
        return proc, read_trace(trace)

    def test_every_open_and_read(self):
        # A finished backup large enough to be read in several pieces.
        job = b"\x02" * 60000
        records = [(0, "Laser"), (0, device_record("Laser", port="LPT1", drivers="HPDRV")),
                   (0, "LaserQ"), (0, queue_record("LaserQ", driver="HPDRV", driver_data=job)),
                   (0, "HPDRV"), (2, job), (2, "Tray"), (2, b"\x03" * 60000)]
        with Sandbox() as box:
            path = os.path.join(box.dir, "backup.bin")
            with open(path, "wb") as f:
                f.write(backup_file(records))
            reference, ref_calls = self.inspect(box, path, "", "reference")
            self.assertEqual(reference.returncode, 0)
            reads = sum(1 for c, _, _ in ref_calls if c == "read")
            # The second position query goes back to the start.
            rewind = [i for i, (c, _, _) in enumerate(ref_calls) if c == "lseek"][1]
            first_pass_reads = sum(1 for c, _, _ in ref_calls[:rewind] if c == "read")
            self.assertGreater(first_pass_reads, 2)
            jobs = [("open-read", 1, ""), ("open-read", 2, ""), ("fstat", 1, ""),
                    ("lseek", 1, ""), ("lseek", 2, "")]
            jobs += [("read", nth, "") for nth in range(1, reads + 2)]
            # An interrupted read is read again.
            jobs += [("read", nth, f":{errno.EINTR}") for nth in (1, reads)]

            def check(job):
                kind, nth, error = job
                proc, calls = self.inspect(box, path, f"{kind}={nth}{error}",
                                           f"{kind}-{nth}{error}")
                # Where the file cannot be asked for its offset it is read
                # as a stream is, held: the same output.
                same = error or (kind, nth) == ("lseek", 1)
                if same or not any(hit for _, hit, _ in calls):
                    return (proc.returncode, proc.stdout) == (reference.returncode,
                                                             reference.stdout), job
                reason = os.strerror(SEAM_ERRNO.get(kind, errno.ESPIPE)).encode()
                unreadable = b"can't read the file: %s" % reason
                if kind == "read" and nth > first_pass_reads:
                    return (proc.returncode, proc.stderr) == (
                        2, b"vestril-inspect: %s: %s\n" % (path.encode(), unreadable)
                    ) and reference.stdout.startswith(proc.stdout), job
                return (proc.returncode, proc.stdout, proc.stderr) == (
                    2, b"%s: %s\n" % (path.encode(), unreadable), b""), job

            with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                outcomes = list(pool.map(check, jobs))
            self.assertEqual([job for ok, job in outcomes if not ok], [])


LISTING_SYSTEM = SYSTEM + """\
[QX_SPOOLER_PRINTER]
Plotter = "LPT2;PLOT,HPDRV;PlotQ,,LaserQ;"
[QX_SPOOLER_QUEUE_DD]
PlotQ = "PLOT."
"""
LISTING_ERRORS = {
    # (call, application, key given): error number
    ("profile-size", "QX_SPOOLER_PRINTER", False): 4,
    ("profile-item", "QX_SPOOLER_PRINTER", False): 6,
    ("profile-item", "QX_SPOOLER_PRINTER", True): 17,
    ("profile-item", "QX_SPOOLER_QUEUE_DD", True): 18,
}


class ListingFaultLoop(unittest.TestCase):
    """The listing under the same faults: the rows printed before the failing
    call, then its one error line."""

    def test_every_fault_point(self):
        with Sandbox(system=LISTING_SYSTEM, user=USER) as box:
            reference, ref_calls = box.traced(name="reference")
            self.assertEqual(reference.status, 0)
            self.assertTrue(reference.stdout.endswith(
                b"Laser   \tLaserQ  \tHPDRV\nPlotter \tPlotQ   \tPLOT\n"
                b"Plotter \tLaserQ  \tHPDRV\n"), reference.stdout[-200:])
            counts = {"alloc": sum(1 for c, _, _ in ref_calls if c == "alloc"),
                      "profile": sum(1 for c, _, _ in ref_calls if c in PROFILE_CALLS),
                      "new": next(int(f[0]) for c, _, f in ref_calls if c == "new-calls")}
            for kind in ("open-read", "read", "fstat"):
                counts[kind] = sum(1 for c, _, _ in ref_calls if c == kind)
                self.assertGreater(counts[kind], 0, kind)
            jobs = [(kind, nth) for kind, count in counts.items() for nth in range(1, count + 2)]

            def check(job):
                kind, nth = job
                result, calls = box.traced(faults=f"{kind}={nth}", name=f"{kind}-{nth}")
                failed = [(i, c) for i, c in enumerate(calls) if c[1]]
                if not failed:
                    self.assertEqual(nth, counts[kind] + 1, job)
                    self.assertEqual((result.stdout, result.status), (reference.stdout, 0))
                    return False
                index, (call, _, fields) = failed[0]
                stderr = b""
                if kind == "new":
                    number = 5
                elif kind == "alloc":
                    last = [c for c in calls[:index] if c[0] in ("resource", *PROFILE_CALLS)][-1]
                    if last[0] == "resource":
                        return False  # the catalogue: checked by the backup's loop
                    number = 5
                else:
                    if kind != "profile":
                        # An unusable profile: the first read that consults it fails.
                        path = path_of(calls, index)
                        stderr = unusable(path, kind)
                        call, _, fields = first_read_consulting(calls[index:], path == box.user)
                    number = LISTING_ERRORS[(call, fields[1], fields[2] != "-")]
                tail = error_line(number)
                self.assertTrue(result.stdout.endswith(tail), (job, result.stdout[-200:]))
                printed = result.stdout[:-len(tail)]
                self.assertTrue(reference.stdout.startswith(printed), job)
                if kind != "new":
                    self.assertTrue(printed.endswith(b"\n"), job)
                self.assertEqual(result.status, 1, job)
                assert_stderr(self, result.stderr, stderr, True)
                return True

            with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                fired = sum(pool.map(check, jobs))
            print(f"\nlisting fault points exercised: {fired}")


if __name__ == "__main__":
    unittest.main()

"""Fault loop: for every kind of host call a backup makes, fail its Nth call,
N = 1, 2, ... until a run makes no call that fails, and check each outcome
against what that failure must give: the one error line with the number for
that call, exit status 1, the file closed once and holding exactly what was
written before the failing call."""
import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (BANNER, WARNING, Sandbox, error_line, parse_records, progress,
                     success, whole_records)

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
KINDS = ("write", "shortwrite", "lseek", "close", "alloc", "profile", "spooler",
         "spooler-empty", "new")
PROFILE_CALLS = ("profile-size", "profile-item")
SPOOLER_CALLS = ("device", "queue")
TRACED_KIND = {
    "write": ("write",), "shortwrite": ("write",), "lseek": ("lseek",), "close": ("close",),
    "alloc": ("alloc",), "profile": PROFILE_CALLS, "spooler": SPOOLER_CALLS,
    "spooler-empty": SPOOLER_CALLS, "new": ("new",),
}
SOURCE_ERROR, LENGTH_ERROR, DATA_ERROR, POSITION_ERROR = 21, 8, 9, 10


def run_name(kind, nth):
    """Names of one length for every run: the output path is printed, and the
    length of what is printed decides how often the console's buffer grows."""
    return f"{kind:.<13}{nth:04d}"


def read_trace(path):
    """The calls the run made, as (call, failed, fields) in order."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    calls = []
    for line in lines:
        call, hit, *fields = line.split("\t")
        calls.append((call, hit == "1", fields))
    return calls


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
        written = [int(f[1]) for c, _, f in calls if c == "write"]
        self.assertEqual(written, [count for _, count in record_writes(result.output)])

    def expected(self, kind, nth):
        """What failing the nth call of kind must give, worked out from the
        reference run's calls: (stdout, file bytes) or None when the run
        makes fewer calls of kind."""
        ref_result, ref_calls, ref_out = self.reference
        ref_data = ref_result.output
        matching = [i for i, (call, _, _) in enumerate(ref_calls) if call in TRACED_KIND[kind]]
        if nth > len(matching):
            return None
        index = matching[nth - 1]
        call, _, fields = ref_calls[index]
        before = ref_calls[:index]
        opened = any(c == "open" for c, _, _ in before)
        written = sum(int(f[2]) for c, _, f in before if c == "write")
        file_data = ref_data[:written] if opened else OLD_CONTENT
        out = os.path.join(self.box.dir, run_name(kind, nth) + ".bin")

        if kind in ("write", "shortwrite"):
            number, count = record_writes(ref_data)[nth - 1]
            if kind == "shortwrite":
                file_data = ref_data[:written + count - 1]
            return PROGRESS + error_line(number), file_data
        if kind == "lseek":
            # The position falls back to the count of bytes written, which
            # is the offset of a regular file: the backup is unchanged.
            return PROGRESS + success(out), ref_data
        if kind == "close":
            return PROGRESS + error_line(16), ref_data
        if kind in ("spooler", "spooler-empty"):
            # A status of its own failures, or success with a needed size of
            # 0, on the first call or the second.
            return PROGRESS + error_line(17 if call == "device" else 6), file_data
        if kind == "alloc":
            context = [c for c in before if c[0] in ("resource", *SPOOLER_CALLS, *PROFILE_CALLS)]
            last, _, last_fields = context[-1]
            if last == "resource":
                ident = int(last_fields[0])
                return (b"" if ident <= 25 else b"GetResourceText failed Text_%d\n" % (ident - 25),
                        file_data)
            if last in SPOOLER_CALLS:
                return PROGRESS + error_line(17 if last == "device" else 6), file_data
            return PROGRESS + error_line(5), file_data
        outcome = self.outcomes[(call, *fields[:3])]
        if outcome == "same":
            return PROGRESS + success(out), ref_data
        if outcome == "warning":
            return PROGRESS + WARNING + success(out), file_data
        return (BANNER if outcome == 1 else PROGRESS) + error_line(outcome), file_data

    def operator_new_calls(self):
        """How often the reference run called operator new."""
        return next(int(f[0]) for c, _, f in self.reference[1] if c == "new-calls")

    def expected_after_operator_new(self, calls, result, out):
        """Operator new finding no memory, wherever the language allocates:
        error 5 after what was printed and written before it (a shortage
        while the success line is printed included)."""
        ref_result = self.reference[0]
        index = next(i for i, (c, hit, _) in enumerate(calls) if c == "new" and hit)
        before = calls[:index]
        opened = any(c == "open" for c, _, _ in before)
        written = sum(int(f[2]) for c, _, f in before if c == "write")
        printed = PROGRESS + success(out)
        self.assertTrue(result.stdout.endswith(error_line(5)), result.stdout[-120:])
        # A print cut short by the shortage leaves the error line right behind
        # what was printed before it.
        self.assertTrue(printed.startswith(result.stdout[:-len(error_line(5))]))
        return result.stdout, ref_result.output[:written] if opened else OLD_CONTENT

    def check_run(self, kind, nth):
        result, calls, out = self.run_backup(run_name(kind, nth), f"{kind}={nth}")
        failed = [c for c in calls if c[1]]
        if kind == "new":
            want = (self.expected_after_operator_new(calls, result, out)
                    if nth <= self.operator_new_calls() else None)
        else:
            want = self.expected(kind, nth)
        if want is None:
            self.assertEqual(failed, [])
            self.assertEqual(result.stdout, PROGRESS + success(out))
            self.assertEqual(result.status, 0)
            self.assertEqual(result.output, self.reference[0].output)
            return False
        self.assertEqual(len(failed), 1)
        stdout, file_data = want
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.status, 0 if stdout.endswith(success(out)) else 1)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.output, file_data)
        # The file is closed once when it was opened, and not at all before.
        opens = [int(f[1]) for c, _, f in calls if c == "open"]
        closes = [int(f[0]) for c, _, f in calls if c == "close"]
        self.assertEqual(closes, opens)
        self.assertTrue(all(fd >= 3 for fd in opens))
        return True

    def test_every_fault_point(self):
        jobs = []
        ref_calls = self.reference[1]
        for kind in KINDS:
            count = (self.operator_new_calls() if kind == "new" else
                     sum(1 for call, _, _ in ref_calls if call in TRACED_KIND[kind]))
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
        exercised = {kind: 0 for kind in KINDS}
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

    def run_listing(self, box, name, faults):
        trace = os.path.join(box.dir, name + ".trace")
        result = box.run(faults=faults or "", env={"VESTRIL_FAULTS_TRACE": trace})
        return result, read_trace(trace)

    def test_every_fault_point(self):
        with Sandbox(system=LISTING_SYSTEM, user=USER) as box:
            reference, ref_calls = self.run_listing(box, "reference", None)
            self.assertEqual(reference.status, 0)
            self.assertTrue(reference.stdout.endswith(
                b"Laser   \tLaserQ  \tHPDRV\nPlotter \tPlotQ   \tPLOT\n"
                b"Plotter \tLaserQ  \tHPDRV\n"), reference.stdout[-200:])
            counts = {"alloc": sum(1 for c, _, _ in ref_calls if c == "alloc"),
                      "profile": sum(1 for c, _, _ in ref_calls if c in PROFILE_CALLS),
                      "new": next(int(f[0]) for c, _, f in ref_calls if c == "new-calls")}
            jobs = [(kind, nth) for kind, count in counts.items() for nth in range(1, count + 2)]

            def check(job):
                kind, nth = job
                result, calls = self.run_listing(box, f"{kind}-{nth}", f"{kind}={nth}")
                failed = [(i, c) for i, c in enumerate(calls) if c[1]]
                if not failed:
                    self.assertEqual(nth, counts[kind] + 1, job)
                    self.assertEqual((result.stdout, result.status), (reference.stdout, 0))
                    return False
                index, (call, _, fields) = failed[0]
                if kind == "new":
                    number = 5
                elif kind == "alloc":
                    last = [c for c in calls[:index] if c[0] in ("resource", *PROFILE_CALLS)][-1]
                    if last[0] == "resource":
                        return False  # the catalogue: checked by the backup's loop
                    number = 5
                else:
                    number = LISTING_ERRORS[(call, fields[1], fields[2] != "-")]
                tail = error_line(number)
                self.assertTrue(result.stdout.endswith(tail), (job, result.stdout[-200:]))
                printed = result.stdout[:-len(tail)]
                self.assertTrue(reference.stdout.startswith(printed), job)
                if kind != "new":
                    self.assertTrue(printed.endswith(b"\n"), job)
                self.assertEqual(result.status, 1, job)
                return True

            with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                fired = sum(pool.map(check, jobs))
            print(f"\nlisting fault points exercised: {fired}")


if __name__ == "__main__":
    unittest.main()

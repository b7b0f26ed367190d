"""A directory restore of a few hundred pairs that changes both profiles,
faulted and killed: each call of each kind through the host-call table fails
in turn (all of the first and the last calls of a kind, where the reading and
the commit lie, and calls spread between them), and runs are killed with
SIGKILL at random moments. Each faulted run restores exactly what the run
without faults does, or fails with both profiles byte-identical, mode and
all; a killed run leaves each profile wholly old or wholly new."""
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import read_file, read_trace
from test_restore_faults import KINDS, TRACED

BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")
RESTORE = os.environ.get("VESTRIL_RESTORE_BIN", "vestril-restore")
RESTORE_FAULTS = os.environ.get("VESTRIL_RESTORE_FAULTS_BIN", "vestril-restore-faults")

PRINTERS = 200
EDGE_CALLS = 6  # of each kind, failed at both ends of the run
SPREAD_CALLS = 6  # failed in between
KILLS = 32
PARALLEL_KILLS = 4

# The targets hold other items already; both change.
OLD_SYSTEM = b"# system\n[Other]\nKey = \"v\"\n"
OLD_USER = b"# user\r\n[Mine]\r\nA = hex: 01\r\n"


def configuration():
    """Profiles of PRINTERS printers with one queue each; every tenth keeps
    its printer properties in the user profile, so that the restore writes
    both profiles."""
    system = ["[QX_SPOOLER_PRINTER]"]
    system += ['P%03d = "LPT1;D%d;Q%03d;Printer %d"' % (i, i % 7, i, i) for i in range(PRINTERS)]
    system.append("[QX_SPOOLER_QUEUE]")
    system += ['Q%03d = "Queue %d;%d;0;0;;PMPRINT;"' % (i, i, i % 9 + 1) for i in range(PRINTERS)]
    system.append("[QX_SPOOLER_QUEUE_DD]")
    system += ['Q%03d = "D%d;"' % (i, i % 7) for i in range(PRINTERS)]
    system.append("[QX_SPOOLER_QUEUE_DDDATA]")
    system += ["Q%03d = hex: %02x 0a ff" % (i, i % 256) for i in range(PRINTERS)]
    user = []
    for i in range(PRINTERS):
        target = user if i % 10 == 3 else system
        target += ["[QX_DD_P%03d,D%d]" % (i, i % 7), 'Tray = "%d"' % i, "Res = hex: 58 02"]
    return "\n".join(system) + "\n", "\n".join(user) + "\n"


def calls_to_fail(count):
    """The numbers of the calls of a kind that a loop fails: the first and the
    last EDGE_CALLS, SPREAD_CALLS between, and one past the last."""
    numbers = set(range(1, min(count, EDGE_CALLS) + 1))
    numbers |= set(range(max(1, count - EDGE_CALLS + 1), count + 2))
    numbers |= {1 + count * k // (SPREAD_CALLS + 1) for k in range(1, SPREAD_CALLS + 1)}
    return sorted(numbers)


class DirectoryRestoreFaults(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vestril-directory-faults-")
        root = cls.tmp.name
        system, user = configuration()
        paths = {"system": os.path.join(root, "system.prf"), "user": os.path.join(root, "user.prf")}
        for name, text in (("system", system), ("user", user)):
            with open(paths[name], "w") as f:
                f.write(text)
        cls.directory = os.path.join(root, "all")
        proc = subprocess.run([BACKUP_ALL, cls.directory], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
                                   "VESTRIL_SYSTEM_PROFILE": paths["system"],
                                   "VESTRIL_USER_PROFILE": paths["user"]})
        assert proc.returncode == 0, proc.stdout[-300:]
        assert proc.stdout.endswith(b"%d backed up, 0 failed\n" % PRINTERS)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def start(self, root, program=RESTORE, faults=None, trace=None):
        """Fresh old profiles under root, and a restore of the directory into
        them started; returns the process and the profiles' paths."""
        os.makedirs(root)
        paths = [os.path.join(root, "system.prf"), os.path.join(root, "home", "user.prf")]
        os.makedirs(os.path.dirname(paths[1]))
        for path, text in zip(paths, (OLD_SYSTEM, OLD_USER)):
            with open(path, "wb") as f:
                f.write(text)
            os.chmod(path, 0o640)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "VESTRIL_SYSTEM_PROFILE": paths[0], "VESTRIL_USER_PROFILE": paths[1]}
        if faults is not None:
            env["VESTRIL_FAULTS"] = faults
        if trace is not None:
            env["VESTRIL_FAULTS_TRACE"] = trace
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        process = subprocess.Popen([program, self.directory], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return process, paths

    def test_every_outcome_of_a_failed_call_is_whole(self):
        root = self.tmp.name
        trace = os.path.join(root, "trace")
        process, paths = self.start(os.path.join(root, "reference"), RESTORE_FAULTS, "", trace)
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr)
        texts = [read_file(p) for p in paths]
        self.assertNotIn(texts[0], (None, OLD_SYSTEM))
        self.assertNotIn(texts[1], (None, OLD_USER))
        calls = read_trace(trace)
        counts = {kind: sum(1 for call in calls if call[0] in names)
                  for kind, names in TRACED.items()}
        counts["new"] = next(int(c[2][0]) for c in calls if c[0] == "new-calls")
        jobs = [(kind, nth) for kind in KINDS for nth in calls_to_fail(counts[kind])]

        def one(job):
            kind, nth = job
            process, paths = self.start(os.path.join(root, f"{kind}-{nth}"), RESTORE_FAULTS,
                                        f"{kind}={nth}")
            out, err = process.communicate(timeout=120)
            after = [read_file(p) for p in paths]
            leftovers = [f for p in paths for f in os.listdir(os.path.dirname(p))
                         if ".new." in f or ".old." in f]
            if process.returncode == 0:
                ok = out == stdout and after == texts
                if b"could not be removed" in err:
                    leftovers = [f for f in leftovers if ".old." not in f]
                else:
                    ok = ok and err == b""
            else:
                ok = (process.returncode in (1, 2, 3, 4) and out == b"" and
                      after == [OLD_SYSTEM, OLD_USER] and err.startswith(b"vestril-restore: ") and
                      all(os.stat(p).st_mode & 0o777 == 0o640 for p in paths))
            return None if ok and not leftovers else (
                f"{kind}={nth}: status {process.returncode} {err[-200:]!r} leftovers={leftovers}")

        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            failures = [f for f in pool.map(one, jobs) if f]
        self.assertEqual(failures, [], "\n".join(failures[:10]))

    def test_a_run_killed_at_any_moment_leaves_each_profile_old_or_new(self):
        root = self.tmp.name

        def whole(number):
            process, paths = self.start(os.path.join(root, "whole%d" % number))
            start = time.monotonic()
            _, stderr = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, stderr)
            return time.monotonic() - start, [read_file(p) for p in paths]

        # A run's time as it is when runs go side by side, as the killed ones do.
        with ThreadPoolExecutor(max_workers=PARALLEL_KILLS) as pool:
            runs = list(pool.map(whole, range(PARALLEL_KILLS)))
        seconds, new = max(seconds for seconds, _ in runs), runs[0][1]
        rng = random.Random(20)
        delays = [rng.uniform(0, seconds * 1.3) for _ in range(KILLS)]

        def one(number):
            process, paths = self.start(os.path.join(root, "kill%d" % number))
            time.sleep(delays[number])
            process.send_signal(signal.SIGKILL)
            process.communicate()
            return tuple("old" if text == old else "new" if text == whole else "mix"
                         for text, old, whole in zip([read_file(p) for p in paths],
                                                     (OLD_SYSTEM, OLD_USER), new))

        with ThreadPoolExecutor(max_workers=PARALLEL_KILLS) as pool:
            states = list(pool.map(one, range(KILLS)))
        self.assertNotIn("mix", {part for state in states for part in state})
        # The kills fell before the change and after it.
        self.assertIn(("old", "old"), states)
        self.assertIn(("new", "new"), states)


if __name__ == "__main__":
    unittest.main()

"""The fault loop over a restore that changes both profiles: every call of
each kind through the host-call table fails in turn (the verification's
child, the temporary files, the renames and every flush, of the profiles and
of their directories, included) until the restore runs through. Each run
either restores exactly what the run without faults does, or fails with one
reason on standard error and both profiles byte-identical, mode and all, and
leaves no temporary file behind."""
import errno
import os
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import Sandbox, read_file, read_trace
from test_restore import SOURCE_SYSTEM, SOURCE_USER

RESTORE_FAULTS = os.environ.get("VESTRIL_RESTORE_FAULTS_BIN", "vestril-restore-faults")

SYSTEM_CALLS = ("open", "open-read", "read", "fstat", "stat", "lstat", "fcntl", "flock",
                "ftruncate", "fsync", "fchmod", "fchown", "rename", "link", "unlink", "mkdir",
                "readlink", "getrandom", "pipe", "fork", "write", "close", "mmap", "alloc")
TRACED = {**{kind: (kind,) for kind in SYSTEM_CALLS}, "shortwrite": ("write",),
          "profile": ("profile-size", "profile-item")}
KINDS = tuple(TRACED) + ("new",)

# Both profiles exist and both change (Draft's job and printer properties
# are the user's); or neither exists, in directories that do not either.
FIXTURES = [
    ("existing profiles", "# system\n[Other]\nKey = \"v\"\n", "# user\r\n[Mine]\r\nA = hex: 01\r\n",
     False),
    ("missing profiles", None, None, True),
]


class DraftBackup:
    """A backup of Plotter.Draft, made once for the class, in cls.backup."""

    @classmethod
    def setUpClass(cls):
        cls.source = Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER)
        cls.backup = os.path.join(cls.source.dir, "draft.bak")
        assert cls.source.run("Plotter.Draft", cls.backup).status == 0

    @classmethod
    def tearDownClass(cls):
        cls.source.close()


class RestoreFaultLoop(DraftBackup, unittest.TestCase):

    def run_restore(self, root, system, user, nested, faults="", trace=None):
        """A fresh pair of profiles under root, restored into; returns the
        result and the profiles' paths."""
        os.makedirs(root)
        where = os.path.join(root, "etc", "sub") if nested else root
        paths = [os.path.join(where, "system.prf"), os.path.join(where, "home", "user.prf")]
        for path, text in zip(paths, (system, user)):
            if text is not None:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(text.encode())
                os.chmod(path, 0o640)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "VESTRIL_SYSTEM_PROFILE": paths[0], "VESTRIL_USER_PROFILE": paths[1],
               "VESTRIL_FAULTS": faults}
        if trace:
            env["VESTRIL_FAULTS_TRACE"] = trace
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        proc = subprocess.run([RESTORE_FAULTS, self.backup], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return proc, paths

    def reference(self, root, fixture):
        """The run without faults: its output, the texts it leaves and how
        many calls of each kind it makes."""
        _, system, user, nested = fixture
        trace = os.path.join(root, "trace")
        proc, paths = self.run_restore(os.path.join(root, "reference"), system, user, nested,
                                       trace=trace)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        calls = read_trace(trace)
        counts = {kind: sum(1 for call in calls if call[0] in names)
                  for kind, names in TRACED.items()}
        counts["new"] = next(int(c[2][0]) for c in calls if c[0] == "new-calls")
        # The console's write and close of standard output, as kind=N.
        console = {(kind, sum(1 for c in calls[:i + 1] if c[0] == kind))
                   for i, (kind, _, fields) in enumerate(calls)
                   if kind in ("write", "close") and fields[0] == "1"}
        return proc.stdout, [read_file(p) for p in paths], counts, console

    def check_fixture(self, fixture):
        name, system, user, nested = fixture
        with tempfile.TemporaryDirectory(prefix="vestril-restore-faults-") as root:
            stdout, texts, counts, console = self.reference(root, fixture)
            before = [None if t is None else t.encode() for t in (system, user)]
            jobs = [(kind, nth) for kind in KINDS for nth in range(1, counts[kind] + 2)]

            def one(job):
                kind, nth = job
                run_root = os.path.join(root, f"{kind}-{nth}")
                proc, paths = self.run_restore(run_root, system, user, nested,
                                               faults=f"{kind}={nth}")
                where = f"{name}, {kind}={nth}: status {proc.returncode} {proc.stderr!r}"
                after = [read_file(p) for p in paths]
                leftovers = [f for p in paths if os.path.isdir(os.path.dirname(p))
                             for f in os.listdir(os.path.dirname(p))
                             if ".new." in f or ".old." in f]
                if (kind, nth) in console:
                    # The report lost after the change: it stands, the
                    # status stays, the loss is told.
                    reason = os.strerror(errno.ENOSPC if kind == "write" else errno.EIO)
                    ok = (proc.returncode == 0 and after == texts and
                          proc.stdout == (b"" if kind == "write" else stdout) and
                          proc.stderr == b"vestril-restore: write error: %s\n" % reason.encode())
                elif proc.returncode == 0:
                    ok = proc.stdout == stdout and after == texts
                else:
                    ok = (proc.returncode in (1, 2, 3, 4) and proc.stdout == b"" and
                          after == before and proc.stderr.startswith(b"vestril-restore: ") and
                          all(os.stat(p).st_mode & 0o777 == 0o640
                              for p, t in zip(paths, before) if t is not None))
                # Leftovers after the commit are told, and the change stands.
                if proc.returncode == 0 and b"could not be removed" in proc.stderr:
                    leftovers = [f for f in leftovers if ".old." not in f]
                elif proc.returncode == 0 and (kind, nth) not in console:
                    ok = ok and proc.stderr == b""
                changed = [p for p, a, b in zip(paths, after, before) if a != b]
                return None if ok and not leftovers else (
                    f"{where} leftovers={leftovers} changed={changed} stdout={proc.stdout[:80]!r}")

            with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                failures = [f for f in pool.map(one, jobs) if f]
            self.assertEqual(failures, [], "\n".join(failures[:10]))
            return len(jobs)

    def test_every_call_failed_in_turn(self):
        for fixture in FIXTURES:
            with self.subTest(fixture[0]):
                self.check_fixture(fixture)


if __name__ == "__main__":
    unittest.main()

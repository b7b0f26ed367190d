"""vestril-restore on directories and profile paths made to hurt it: a
manifest that is a pipe or a device, a listed file far larger than the
manifest says, a manifest with bytes behind its JSON, faults of reading and
of checking side by side, and two profile paths that name one file not yet
made. Each is refused at once, in little memory, with nothing changed."""
import hashlib
import json
import os
import subprocess
import tempfile
import threading
import unittest

from harness import VESTRIL_RESTORE, Sandbox
from test_restore import SOURCE_SYSTEM, SOURCE_USER, snapshot

# A run that reads without bound holds gigabytes; the restore's own memory,
# a sanitizer build's included, stays far below this.
MEMORY_LIMIT_KIB = 96 * 1024
TIMEOUT_SECONDS = 30


def run_measured(box, *args, env=None):
    """Runs vestril-restore; returns (status, stdout, stderr, peak RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([VESTRIL_RESTORE, *args], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=box.env(env))
        watchdog = threading.Timer(TIMEOUT_SECONDS, proc.kill)  # a run that waits fails
        watchdog.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            watchdog.cancel()
            proc.returncode = 0  # reaped here
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_maxrss


def entry(name, data, size=None):
    return {"printer": "P", "queue": "Q", "file": name, "status": "ok",
            "size": len(data) if size is None else size,
            "sha256": hashlib.sha256(data).hexdigest()}


def manifest_text(pairs):
    return json.dumps({"pairs": pairs})


class CraftedDirectoryTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER) as source:
            result = source.run("Plotter.PlotQ", source.out)
            assert result.status == 0
            cls.plot = result.output

    def directory(self, box, name, files, manifest):
        """box.dir/name holding files (name: bytes) and, unless manifest is
        None, manifest.json with the text given."""
        path = os.path.join(box.dir, name)
        os.mkdir(path)
        for file, data in files.items():
            with open(os.path.join(path, file), "wb") as f:
                f.write(data)
        if manifest is not None:
            with open(os.path.join(path, "manifest.json"), "wb") as f:
                f.write(manifest.encode() if isinstance(manifest, str) else manifest)
        return path

    def refused(self, box, args, status, reason):
        before = snapshot(box)
        got, out, err, peak = run_measured(box, *args)
        self.assertEqual((got, out), (status, b""), err)
        self.assertRegex(err, rb"^vestril-restore: [^\n]*\n$")
        self.assertIn(reason, err)
        self.assertLess(peak, MEMORY_LIMIT_KIB)
        self.assertEqual(snapshot(box), before)

    def test_a_manifest_that_is_no_regular_file_or_too_large_is_not_read(self):
        def sparse(path):
            with open(path, "wb") as f:
                f.write(manifest_text([entry("p.bak", self.plot)]).encode())
            os.truncate(path, 4 << 30)

        for name, make in (("a pipe", os.mkfifo),
                           ("a link to a device", lambda path: os.symlink("/dev/zero", path)),
                           ("larger than any manifest", sparse)):
            with self.subTest(name), Sandbox(system="# kept\n", user="; mine\n") as box:
                path = self.directory(box, "all", {"p.bak": self.plot}, None)
                make(os.path.join(path, "manifest.json"))
                self.refused(box, [path], 2, b"manifest.json: can't read the manifest: ")

    def test_a_listed_file_is_read_no_further_than_its_size(self):
        with Sandbox(system="# kept\n") as box:
            path = self.directory(box, "all", {}, manifest_text([entry("p.bak", self.plot)]))
            big = os.path.join(path, "p.bak")
            with open(big, "wb") as f:
                f.write(self.plot)
            os.truncate(big, 4 << 30)  # sparse: 4 GiB that take no room
            self.refused(box, [path], 1,
                         b"p.bak: holds more than the %d bytes the manifest says" % len(self.plot))

    def test_a_manifest_with_bytes_behind_its_object_is_damaged(self):
        for tail in (b"\0garbage", b"\0", b" {}"):
            with self.subTest(tail=tail), Sandbox(system="# kept\n") as box:
                text = manifest_text([entry("p.bak", self.plot)]).encode() + tail
                path = self.directory(box, "all", {"p.bak": self.plot}, text)
                self.refused(box, [path], 1, b"damaged manifest")

    def test_reading_every_argument_comes_before_checking_any(self):
        cases = [
            # name, arguments (damaged: a directory whose manifest is damaged), reason
            ("a missing file after", ["damaged", "missing.bak"], b"missing.bak: can't read"),
            ("a missing file before", ["missing.bak", "damaged"], b"missing.bak: can't read"),
            ("a directory without a manifest", ["damaged", "bare"], b"can't read the manifest"),
        ]
        for name, args, reason in cases:
            with self.subTest(name), Sandbox(system="# kept\n") as box:
                self.directory(box, "damaged", {"p.bak": self.plot}, "{")
                self.directory(box, "bare", {"p.bak": self.plot}, None)
                self.refused(box, [os.path.join(box.dir, a) for a in args], 2, reason)
        with Sandbox(system="# kept\n") as box:  # alone, the damaged manifest gives 1
            path = self.directory(box, "damaged", {"p.bak": self.plot}, "{")
            self.refused(box, [path], 1, b"damaged manifest")


class OneFileForBothProfilesTest(unittest.TestCase):

    def test_two_spellings_of_one_missing_file_make_nothing(self):
        with Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER) as source:
            result = source.run("Plotter.Draft", source.out)
            assert result.status == 0
            draft = result.output
        cases = [
            # system profile, user profile (under the sandbox), directory x made first
            ("x/./s.prf", "x/s.prf", False),
            ("x/./s.prf", "x/s.prf", True),
            ("x/y/../s.prf", "x//s.prf", False),
            ("x/s.prf", "link/s.prf", True),  # link: a symbolic link to x
        ]
        for system, user, made in cases:
            with self.subTest(system=system, user=user, made=made), Sandbox() as box:
                backup = os.path.join(box.dir, "d.bak")
                with open(backup, "wb") as f:
                    f.write(draft)
                if made:
                    os.mkdir(os.path.join(box.dir, "x"))
                os.symlink("x", os.path.join(box.dir, "link"))
                listing = sorted(os.walk(box.dir))
                env = {"VESTRIL_SYSTEM_PROFILE": os.path.join(box.dir, system),
                       "VESTRIL_USER_PROFILE": os.path.join(box.dir, user)}
                for options in (["--dry-run"], []):
                    status, out, err, _ = run_measured(box, *options, backup, env=env)
                    self.assertEqual((status, out), (4, b""), err)
                    self.assertIn(b"is the same file as the user profile", err)
                    self.assertEqual(sorted(os.walk(box.dir)), listing)
        # Two places: both made.
        with Sandbox() as box:
            backup = os.path.join(box.dir, "d.bak")
            with open(backup, "wb") as f:
                f.write(draft)
            env = {"VESTRIL_SYSTEM_PROFILE": os.path.join(box.dir, "x/./s.prf"),
                   "VESTRIL_USER_PROFILE": os.path.join(box.dir, "x/u.prf")}
            status, _, err, _ = run_measured(box, backup, env=env)
            self.assertEqual(status, 0, err)
            self.assertEqual(sorted(os.listdir(os.path.join(box.dir, "x"))), ["s.prf", "u.prf"])


if __name__ == "__main__":
    unittest.main()

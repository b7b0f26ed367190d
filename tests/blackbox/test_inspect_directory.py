"""vestril-inspect DIR: a directory of vestril-backup-all checked against its
manifest, entry by entry, then the backups it does not list, then the
counts; a damaged file is 1, a manifest that cannot be trusted 2."""
import hashlib
import json
import os
import subprocess
import tempfile
import unittest

from harness import Sandbox
from test_diff import SYSTEM, backup_all, run_diff

INSPECT = os.environ.get("VESTRIL_INSPECT_BIN", "vestril-inspect")

# Gone.Q fails at backup time: its queue has no descriptor.
WITH_FAILURE = SYSTEM.replace('Front = "', 'Gone = "L;X;Q;"\nFront = "')
FILES = ["Plotter.PlotQ.bak", "Plotter.Draft.bak", "Front.FrontQ.bak"]


def run_inspect(*args):
    proc = subprocess.run([INSPECT, *args], capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


# A read bounded by the listed size costs a few MiB; one bounded by the
# largest backup holds the whole file.
MEMORY_LIMIT_KIB = 96 * 1024


def run_measured(*args):
    """Runs vestril-inspect; returns (status, stdout, stderr, peak RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([INSPECT, *args], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0  # reaped here
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_maxrss


def counts_line(valid, damaged, failed, unlisted):
    return ("%d files: %d valid, %d damaged, %d failed at backup, %d unlisted\n"
            % (valid + damaged + failed + unlisted, valid, damaged, failed, unlisted)).encode()


class InspectDirectory(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=WITH_FAILURE)
        self.dir = os.path.join(self.box.dir, "all")
        backup_all(self.box, self.dir)
        self.manifest = os.path.join(self.dir, "manifest.json")
        with open(self.manifest, "rb") as f:
            failed = [p for p in json.load(f)["pairs"] if p["status"] == "failed"]
        # The text the backup gave, whatever its number.
        self.assertEqual(len(failed), 1)
        self.gone = failed[0]["text"]

    def tearDown(self):
        self.box.close()

    def lines(self, damaged=None, missing=None):
        """The entry lines in the manifest's order: Plotter's two, Gone, Front."""
        out = []
        for name in FILES[:2] + [None] + FILES[2:]:
            if name is None:
                out.append("failed\tGone.Q\t%s\n" % self.gone)
            elif name == damaged:
                out.append("damaged\t%s\t%s\n" % (name, missing))
            else:
                out.append("ok\t%s\n" % name)
        return "".join(out).encode()

    def test_a_whole_directory(self):
        self.assertEqual(run_inspect(self.dir), (0, self.lines() + counts_line(3, 0, 1, 0), b""))
        status, out, _ = run_inspect("--json", self.dir)
        self.assertEqual(status, 0)
        entries = [{"status": "ok", "file": name, "printer": name.split(".")[0],
                    "queue": name.split(".")[1], "reason": None} for name in FILES]
        entries.insert(2, {"status": "failed", "file": None, "printer": "Gone", "queue": "Q",
                           "reason": self.gone})
        self.assertEqual(json.loads(out), {
            "directory": self.dir, "entries": entries, "unlisted": [],
            "summary": {"files": 4, "valid": 3, "damaged": 0, "failed": 1, "unlisted": 0}})

    def test_damaged_and_missing_files(self):
        draft = os.path.join(self.dir, FILES[1])
        with open(draft, "rb") as f:
            data = f.read()
        with open(self.manifest, "rb") as f:
            manifest = f.read()
        text = b"[QX_SPOOLER_PRINTER]\nPlotter = \"LPT1\"\n"
        cases = [
            # name, the file's bytes (a size: sparse), whether the manifest lists them, reason
            ("changed", data[:-1] + bytes([data[-1] ^ 1]), False,
             "its SHA-256 differs from the manifest's"),
            ("shorter", data[:-1], False, "holds %d bytes, the manifest says %d"
             % (len(data) - 1, len(data))),
            ("longer", data + b"\0", False,
             "holds more than the %d bytes the manifest says" % len(data)),
            ("512 MiB, read no further than its size", 512 << 20, False,
             "holds more than the %d bytes the manifest says" % len(data)),
            ("no backup at all, as listed", text, True, "not a backup written by vestril"),
            ("missing", None, False, "can't read the file: No such file or directory"),
            ("a link", "link", False, "can't read the file: not a regular file "
             "(a symbolic link or a special file)"),
        ]
        for name, content, listed, reason in cases:
            with self.subTest(name):
                os.remove(draft)
                if content == "link":
                    os.symlink(os.path.join(self.dir, FILES[0]), draft)
                elif isinstance(content, int):
                    with open(draft, "wb") as f:
                        f.write(data)
                        f.truncate(content)  # sparse: no room for the zeros
                elif content is not None:
                    with open(draft, "wb") as f:
                        f.write(content)
                if listed:
                    document = json.loads(manifest)
                    document["pairs"][1].update(size=len(content),
                                                sha256=hashlib.sha256(content).hexdigest())
                    with open(self.manifest, "w") as f:
                        json.dump(document, f)
                status, out, err, peak = run_measured(self.dir)
                self.assertEqual((status, out, err), (
                    1, self.lines(FILES[1], reason) + counts_line(2, 1, 1, 0), b""))
                self.assertLess(peak, MEMORY_LIMIT_KIB)
                status, out, _ = run_inspect("--json", self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(json.loads(out)["entries"][1],
                                 {"status": "damaged", "file": FILES[1], "printer": "Plotter",
                                  "queue": "Draft", "reason": reason})
                if os.path.lexists(draft):
                    os.remove(draft)
                with open(draft, "wb") as f:
                    f.write(data)
                with open(self.manifest, "wb") as f:
                    f.write(manifest)

    def test_stale_files_are_listed_sorted_and_never_read(self):
        for name in ("b.bak", "a.bak", "Z.bak", "notes.txt", ".bak", ".hidden.bak"):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"not a backup")
        os.mkdir(os.path.join(self.dir, "dir.bak"))
        os.symlink("a.bak", os.path.join(self.dir, "link.bak"))
        unlisted = [b"Z.bak", b"a.bak", b"b.bak"]
        self.assertEqual(run_inspect(self.dir), (
            0, self.lines() + b"".join(b"unlisted\t%s\n" % n for n in unlisted)
            + counts_line(3, 0, 1, 3), b""))
        status, out, _ = run_inspect("--json", self.dir)
        document = json.loads(out)
        self.assertEqual((status, document["unlisted"], document["summary"]["files"]),
                         (0, ["Z.bak", "a.bak", "b.bak"], 7))

    def test_a_manifest_that_cannot_be_trusted_is_two(self):
        with open(self.manifest, "rb") as f:
            good = json.load(f)
        gone = dict(good["pairs"][2])
        del gone["text"]
        cases = [
            ("not JSON", "{", b"damaged manifest"),
            ("a NUL and more bytes behind the object",
             json.dumps(good) + "\0garbage", b"damaged manifest: not valid JSON"),
            ("an ok entry without a size", json.dumps(
                {"pairs": [dict(good["pairs"][0], size="1")]}), b"no integer size"),
            ("a failed entry without text", json.dumps({"pairs": [gone]}),
             b"a failed pair without a string printer and text"),
            ("missing", None, b"can't read the manifest"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                os.remove(self.manifest)
                if text is not None:
                    with open(self.manifest, "w") as f:
                        f.write(text)
                status, out, _ = run_inspect(self.dir)
                self.assertEqual(status, 2)
                self.assertIn(reason, out)
                self.assertEqual(out.count(b"\n"), 1)
                status, out, _ = run_inspect("--json", self.dir)
                self.assertEqual(status, 2)
                self.assertIn(reason.decode(), json.loads(out)["reason"])
        # With other files: each in turn, the highest status.
        status, out, _ = run_inspect(os.path.join(self.box.dir, "none.bak"), self.dir)
        self.assertEqual(status, 2)

    def test_pipes_never_hold_a_read(self):
        # A listed file that is a pipe is damaged; a manifest that is one
        # cannot be read, by either tool.
        draft = os.path.join(self.dir, FILES[1])
        os.remove(draft)
        os.mkfifo(draft)
        status, out, _ = run_inspect(self.dir)
        self.assertEqual(status, 1)
        self.assertIn(b"damaged\tPlotter.Draft.bak\tcan't read the file: not a regular file", out)
        os.remove(self.manifest)
        os.mkfifo(self.manifest)
        status, out, _ = run_inspect(self.dir)
        self.assertEqual((status, out.count(b"\n")), (2, 1))
        self.assertIn(b"can't read the manifest", out)
        status, out, err = run_diff(self.box, self.dir)
        self.assertEqual((status, out), (2, b""))
        self.assertIn(b"can't read the manifest", err)

    def test_a_directory_among_files(self):
        plot = os.path.join(self.dir, FILES[0])
        status, out, _ = run_inspect("--json", plot, self.dir)
        documents = json.loads(out)
        self.assertEqual((status, documents[0]["valid"], documents[1]["summary"]["valid"]),
                         (0, True, 3))
        with open(os.path.join(self.dir, FILES[2]), "ab") as f:
            f.write(b"\0")
        status, out, _ = run_inspect(self.dir, plot)
        self.assertEqual(status, 1)
        self.assertIn(b"\ndamaged\tFront.FrontQ.bak\tholds ", out)


if __name__ == "__main__":
    unittest.main()

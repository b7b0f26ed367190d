"""vestril-restore DIRECTORY: the files a hand-made manifest lists as ok,
each checked for size and SHA-256 before anything is planned; nothing else in
the directory is read, and a damaged manifest or file changes nothing."""
import hashlib
import json
import os
import unittest

from harness import Sandbox, read_file, run_restore
from test_restore import PLOT_LINES, PLOT_SYSTEM, SOURCE_SYSTEM, SOURCE_USER, output, snapshot


def entry(name, data, **changes):
    pair = {"printer": "P", "queue": "Q", "file": name, "status": "ok", "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest()}
    pair.update(changes)
    return pair


class RestoreDirectoryTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.source = Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER)
        cls.data = {}
        for name, argument in (("plot", "Plotter.PlotQ"), ("front", "Front.FrontQ")):
            result = cls.source.run(argument, cls.source.out)
            assert result.status == 0
            cls.data[name] = result.output

    @classmethod
    def tearDownClass(cls):
        cls.source.close()

    def directory(self, box, pairs, files, manifest=None):
        """A directory holding files (name: bytes) and a manifest of pairs
        (or the manifest text given)."""
        path = os.path.join(box.dir, "all")
        os.mkdir(path)
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        if manifest is None:
            manifest = json.dumps({"time": "2026-12-31T12:00:00Z",
                                   "profiles": {"system": "/x", "user": None}, "pairs": pairs})
        if manifest is not False:
            with open(os.path.join(path, "manifest.json"), "w") as f:
                f.write(manifest)
        return path

    def test_ok_files_in_manifest_order_and_nothing_else(self):
        plot, front = self.data["plot"], self.data["front"]
        pairs = [entry("Plotter.PlotQ.bak", plot),
                 {"printer": "Office", "queue": "OfficeBW", "file": None, "status": "failed",
                  "error": 20, "text": "Driver does not match for printer and queue"},
                 entry("Front.FrontQ.bak", front)]
        files = {"Plotter.PlotQ.bak": plot, "Front.FrontQ.bak": front,
                 "Stale.Q.bak": b"not a backup"}
        with Sandbox() as box:
            path = self.directory(box, pairs, files)
            status, out, err = run_restore(box, "--dry-run", path)
            self.assertEqual(status, 0, err)
            self.assertTrue(out.startswith(b"add\tsystem\tQX_SPOOLER_PRINTER\tPlotter\n"
                                           b"add\tsystem\tQX_SPOOLER_PRINTER\tFront\n"), out)
        with Sandbox() as box:
            path = self.directory(box, pairs[:1], {"Plotter.PlotQ.bak": plot})
            status, out, err = run_restore(box, path)
            self.assertEqual((status, out), (0, output(PLOT_LINES, 0, 2)), err)
            self.assertEqual(read_file(box.system), PLOT_SYSTEM.encode())
            # Under another name: a directory that stands for one file.
            os.remove(box.system)
            status, _, err = run_restore(box, "--as", "Big", path)
            self.assertEqual(status, 0, err)
            self.assertIn(b"Big = ", read_file(box.system))

    def test_refusals_change_nothing(self):
        plot, front = self.data["plot"], self.data["front"]
        good = entry("p.bak", plot)
        two = [good, entry("f.bak", front)]
        files = {"p.bak": plot, "f.bak": front}
        cases = [
            # name, pairs, files, manifest text (None: from pairs, False: none), status, reason
            ("checksum differs", [entry("p.bak", plot, sha256="0" * 64)], files, None, 1,
             b"SHA-256 differs"),
            ("size differs", [entry("p.bak", plot, size=len(plot) + 1)], files, None, 1,
             b"the manifest says"),
            ("a listed file is missing", [good, entry("gone.bak", front)], files, None, 1,
             b"gone.bak: can't read the file"),
            ("no manifest", [], files, False, 2, b"can't read the manifest"),
            ("not JSON", [], files, "{", 1, b"damaged manifest"),
            ("not an object", [], files, "[]", 1, b"damaged manifest"),
            ("pairs not an array", [], files, '{"pairs": {}}', 1, b"damaged manifest"),
            ("a file name with a slash", [entry("../p.bak", plot)], files, None, 1,
             b"no plain file name"),
            ("the manifest as a file", [entry("manifest.json", plot)], files, None, 1,
             b"no plain file name"),
            ("a size that is no integer", [entry("p.bak", plot, size="12")], files, None, 1,
             b"no integer size"),
            ("an upper-case checksum", [entry("p.bak", plot,
                                              sha256=hashlib.sha256(plot).hexdigest().upper())],
             files, None, 1, b"no sha256"),
            ("--as with a directory of two files", two, files, None, 2, b"exactly one file"),
        ]
        for name, pairs, given, manifest, status, reason in cases:
            with self.subTest(name):
                with Sandbox(system="# kept\n") as box:
                    path = self.directory(box, pairs, given, manifest)
                    before = snapshot(box)
                    args = ["--as", "X", path] if "--as" in name else [path]
                    got, out, err = run_restore(box, *args)
                    self.assertEqual((got, out), (status, b""), err)
                    self.assertIn(reason, err)
                    self.assertEqual(snapshot(box), before)

    def test_a_listed_link_is_damaged(self):
        with Sandbox() as box:
            path = self.directory(box, [entry("p.bak", self.data["plot"])], {})
            real = os.path.join(box.dir, "real.bak")
            with open(real, "wb") as f:
                f.write(self.data["plot"])
            os.symlink(real, os.path.join(path, "p.bak"))
            status, _, err = run_restore(box, path)
            self.assertEqual(status, 1, err)
            self.assertFalse(os.path.exists(box.system))

    def test_a_manifest_without_ok_entries_adds_nothing(self):
        with Sandbox() as box:
            failed = {"printer": "P", "queue": None, "file": None, "status": "failed",
                      "error": None, "text": "no"}
            path = self.directory(box, [failed], {})
            self.assertEqual(run_restore(box, path)[:2],
                             (0, b"nothing to change: 0 printer-properties keys\n"))


if __name__ == "__main__":
    unittest.main()

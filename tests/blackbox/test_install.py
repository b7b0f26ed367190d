"""cmake --install into a temporary prefix: the programs, the manual pages and
the sample profiles land in their places, and the installed programs run."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BANNER, SOURCE_DIR, Sandbox
from test_inspect import sample_backup

BUILD_DIR = os.environ.get("VESTRIL_BUILD_DIR", "")
CMAKE = os.environ.get("VESTRIL_CMAKE", "cmake")
# page: the sections it must have
COMMAND_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES",
                    "EXAMPLES")
PROGRAMS = ["vestril", "vestril-backup-all", "vestril-diff", "vestril-inspect", "vestril-restore"]
PAGES = {
    "vestril.1": COMMAND_SECTIONS,
    "vestril-inspect.1": COMMAND_SECTIONS,
    "vestril-restore.1": COMMAND_SECTIONS,
    "vestril-backup-all.1": COMMAND_SECTIONS,
    "vestril-diff.1": COMMAND_SECTIONS,
    "vestril-profile.5": ("NAME", "DESCRIPTION", "FORMAT", "WHAT A BACKUP NEEDS",
                          "SHELL QUOTING", "FILES", "EXAMPLES"),
}


def man_path(page):
    return os.path.join("share", "man", "man" + page.rsplit(".", 1)[1], page)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(BUILD_DIR and SOURCE_DIR, "needs VESTRIL_BUILD_DIR and VESTRIL_SOURCE_DIR")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._prefix = tempfile.TemporaryDirectory(prefix="vestril-install-")
        cls.prefix = cls._prefix.name
        proc = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        if proc.returncode != 0:
            cls._prefix.cleanup()
            raise AssertionError("cmake --install failed:\n" + proc.stdout.decode()
                                 + proc.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        cls._prefix.cleanup()

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_files_land_in_their_places(self):
        for program in PROGRAMS:
            path = self.installed("bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)
        for page in PAGES:
            self.assertEqual(read(self.installed(man_path(page))),
                             read(os.path.join(SOURCE_DIR, "docs", "man", page)))
        samples = sorted(os.path.basename(p)
                         for p in glob.glob(os.path.join(SOURCE_DIR, "examples", "*.prf")))
        examples = self.installed("share", "doc", "vestril", "examples")
        self.assertEqual(sorted(os.listdir(examples)) if os.path.isdir(examples) else [],
                         samples)
        for name in samples:
            self.assertEqual(read(os.path.join(examples, name)),
                             read(os.path.join(SOURCE_DIR, "examples", name)))
        self.assertEqual(sorted(os.listdir(self.installed("bin"))), PROGRAMS)

    def test_installed_programs_run(self):
        with Sandbox(system="") as box:
            # The installed sample configuration, when there is one.
            sample = self.installed("share", "doc", "vestril", "examples", "system.prf")
            env = box.env({"VESTRIL_SYSTEM_PROFILE": sample} if os.path.isfile(sample) else {})
            proc = subprocess.run([self.installed("bin", "vestril")], env=env,
                                  capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(proc.returncode, 0)
            self.assertTrue(proc.stdout.startswith(BANNER), proc.stdout)
            diff = subprocess.run([self.installed("bin", "vestril-diff"), "--version"],
                                  capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual((diff.returncode, diff.stdout), (0, b"vestril-diff 1.0\n"))
            inspect = self.installed("bin", "vestril-inspect")
            for data, status in ((sample_backup(), 0), (sample_backup()[:-1], 1)):
                with open(box.out, "wb") as f:
                    f.write(data)
                proc = subprocess.run([inspect, box.out], capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(proc.returncode, status, proc.stdout)

    def test_the_format_page_example_backs_up(self):
        # The page's sample profile, as its reader would copy it.
        page = read(os.path.join(SOURCE_DIR, "docs", "man", "vestril-profile.5")).decode()
        start = page.index("# Sample system profile")
        sample = page[start:page.index("\n.fi\n", start)].replace("\\e", "\\")
        with Sandbox(system=sample) as box:
            result = box.run("Plotter.PlotQ", box.out)
            self.assertEqual((result.status, result.stderr), (0, b""), result.stdout)

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_manual_pages_format_without_warnings(self):
        for page, sections in PAGES.items():
            with self.subTest(page=page):
                proc = subprocess.run(
                    ["groff", "-man", "-Tutf8", "-ww", "-P-cbou", self.installed(man_path(page))],
                    capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                text = proc.stdout.decode("utf-8")
                for section in sections:
                    self.assertIn("\n" + section + "\n", text)


if __name__ == "__main__":
    unittest.main()

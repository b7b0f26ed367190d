"""vestril-backup-all: every pair of the listing's walk backed up into one
directory, each file byte-identical to what `vestril PRINTER.QUEUE FILE`
writes, a manifest a script can check, files that never replace a good
backup with a partial one, and one snapshot of the profiles for the run."""
import hashlib
import json
import os
import pty
import random
import re
import resource
import shutil
import signal
import subprocess
import time
import unittest

from harness import SOURCE_DIR, Sandbox, error_line, read_terminal
from test_random_configs import make_case

BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")
BACKUP_ALL_FAULTS = os.environ.get("VESTRIL_BACKUP_ALL_FAULTS_BIN", "vestril-backup-all-faults")
TEMPORARY = re.compile(r"^\.vestril-[A-Za-z0-9]{12}\.tmp$")


def sample(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def every_pair_good():
    """The sample with Office.OfficeBW mended: every pair backs up."""
    return (sample("system.prf").replace(b'OfficeBW = "PCL5;"', b'OfficeBW = "PSCRIPT;"')
            + b"[QX_SPOOLER_QUEUE_DDDATA]\nOfficeBW = hex: 01\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_all(box, directory, *options, faults=None, env=None, fsize=None, timeout=120):
    """Runs vestril-backup-all (its faults build when faults is given); fsize
    limits the size of every file it writes, as a full disk would."""
    program = BACKUP_ALL if faults is None else BACKUP_ALL_FAULTS
    extra = dict(env or {})
    if faults is not None:
        extra["VESTRIL_FAULTS"] = faults

    def limit():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

    return subprocess.run([program, *options, directory], stdin=subprocess.DEVNULL,
                          capture_output=True, env=box.env(extra), preexec_fn=limit,
                          timeout=timeout)


def single_backup(box, printer, queue):
    """What `vestril PRINTER.QUEUE FILE` writes, or None when it fails."""
    if os.path.exists(box.out):
        os.remove(box.out)
    result = box.run(printer + b"." + queue, box.out)
    return result.output if result.status == 0 else None


def single_error(box, printer, queue):
    """The error line `vestril PRINTER.QUEUE FILE` ends with."""
    return box.run(printer + b"." + queue, box.out).stdout.splitlines()[-1].decode()


def manifest(directory):
    with open(os.path.join(directory, "manifest.json"), "rb") as f:
        return json.load(f)


def cp850(name):
    return name.decode("cp850")


SYSTEM = rb'''
[QX_SPOOLER_PRINTER]
"Front Desk" = "LPT1;DRV;Main Q,Back;front"
"Cost%Centre" = "LPT1;DRV;CostQ;"
"Caf\x82" = "LPT1;DRV;Caf\x82Q;"
"Front.Desk" = "LPT1;DRV;DotQ;"
"Back\\slash.Dot" = "LPT1;DRV;SlashQ;"
Twice = "LPT1;DRV;TwiceQ,,TwiceQ;"
Broken = "LPT1;DRV;BrokenQ"
NoDrv = "LPT1;DRV;NoDrvQ;"
Mismatch = "LPT1;DRV;OtherQ;"
LONGP = "LPT1;DRV;LONGQ;"
CUTP = "LPT1;DRV;CUTQ;"

[QX_SPOOLER_QUEUE]
"Main Q" = "main;2;;;;;"
Back = ""
CostQ = ""
"Caf\x82Q" = ""
DotQ = ""
SlashQ = ""
TwiceQ = ""
NoDrvQ = ""
OtherQ = ""
LONGQ = ""
CUTQ = ""

[QX_SPOOLER_QUEUE_DD]
"Main Q" = "DRV;"
Back = "DRV;"
CostQ = "DRV;"
"Caf\x82Q" = "DRV;"
DotQ = "DRV;"
SlashQ = "DRV;"
TwiceQ = "DRV;"
OtherQ = "ELSE;"
LONGQ = "DRV;"
CUTQ = "DRV;"

[QX_SPOOLER_QUEUE_DDDATA]
"Main Q" = hex: 01 02
Back = hex: 03
CostQ = hex: 04
"Caf\x82Q" = hex: 05
TwiceQ = hex: 06
LONGQ = hex: 07
CUTQ = hex: 08

["QX_DD_Front Desk,DRV"]
Tray = "upper"
'''
# Names long enough for the shortened form: one plain, one whose cut would
# fall inside an escape.
LONG_PRINTER, LONG_QUEUE = b"P" * 150, b"Q" * 150
CUT_PRINTER, CUT_QUEUE = b"C" * 198 + b" X", b"K" * 60
SYSTEM = (SYSTEM.replace(b"LONGP", LONG_PRINTER).replace(b"LONGQ", LONG_QUEUE)
          .replace(b"CUTP", b'"' + CUT_PRINTER + b'"').replace(b"CUTQ", CUT_QUEUE))


def short_name(printer, queue, kept):
    digest = hashlib.sha256(printer + b"." + queue).hexdigest()[:16]
    return kept + "~" + digest + ".bak"


# The walk's pairs, in order: (printer, queue, file or None, reason or None).
NAMED_PAIRS = [
    (b"Front Desk", b"Main Q", "Front%20Desk.Main%20Q.bak", None),
    (b"Front Desk", b"Back", "Front%20Desk.Back.bak", None),
    (b"Cost%Centre", b"CostQ", "Cost%25Centre.CostQ.bak", None),
    (b"Caf\x82", b"Caf\x82Q", "Caf%82.Caf%82Q.bak", None),
    (b"Front.Desk", b"DotQ", None, "dot"),
    (b"Back\\slash.Dot", b"SlashQ", None, "dot"),
    (b"Twice", b"TwiceQ", "Twice.TwiceQ.bak", None),
    (b"Broken", None, None, error_line(3).decode().strip()),
    (b"NoDrv", b"NoDrvQ", None, "vestril"),      # as the single backup fails
    (b"Mismatch", b"OtherQ", None, "vestril"),
    (LONG_PRINTER, LONG_QUEUE, short_name(LONG_PRINTER, LONG_QUEUE, "P" * 150 + "." + "Q" * 49),
     None),
    (CUT_PRINTER, CUT_QUEUE, short_name(CUT_PRINTER, CUT_QUEUE, "C" * 198), None),
]


def shown(name):
    return re.sub(rb"[\x00-\x1f\x7f\\]", lambda m: b"\\x%02x" % m.group(0)[0], name)


class BackupAllTest(unittest.TestCase):

    def assert_no_temporary(self, directory):
        self.assertEqual([n for n in os.listdir(directory) if TEMPORARY.match(n)], [])

    def assert_matches_single_backups(self, box, directory, pairs):
        """Every ok entry of the manifest is the file `vestril` writes, with
        the manifest's size and checksum."""
        entries = manifest(directory)["pairs"]
        self.assertEqual(len(entries), len(pairs))
        for entry, (printer, queue, file, reason) in zip(entries, pairs):
            with self.subTest(printer=printer, queue=queue):
                self.assertEqual(entry["printer"], cp850(printer))
                self.assertEqual(entry["queue"], None if queue is None else cp850(queue))
                self.assertEqual(entry["file"], file)
                if file is None:
                    self.assertEqual(entry["status"], "failed")
                    self.assertEqual(sorted(entry), ["error", "file", "printer", "queue",
                                                     "status", "text"])
                    continue
                self.assertEqual(entry["status"], "ok")
                data = read(os.path.join(directory, file))
                self.assertEqual(data, single_backup(box, printer, queue))
                self.assertEqual(entry["size"], len(data))
                self.assertEqual(entry["sha256"], hashlib.sha256(data).hexdigest())

    def test_sample_configuration(self):
        with Sandbox(system=sample("system.prf"), user=sample("user.prf")) as box:
            directory = os.path.join(box.dir, "made", "with", "parents")
            proc = run_all(box, directory)
            self.assertEqual(proc.stdout, (
                b"ok\tPlotter.PlotQ.bak\nok\tPlotter.Draft.bak\nok\tOffice.OfficeQ.bak\n"
                b"failed\tOffice.OfficeBW\t" + error_line(20) +
                b"ok\tLabel.LabelQ.bak\n4 backed up, 1 failed\n"))
            self.assertEqual(proc.stderr, b"")
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(sorted(os.listdir(directory)), sorted([
                "Plotter.PlotQ.bak", "Plotter.Draft.bak", "Office.OfficeQ.bak",
                "Label.LabelQ.bak", "manifest.json"]))
            document = manifest(directory)
            self.assertEqual(list(document), ["time", "profiles", "pairs"])
            self.assertRegex(document["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertEqual(document["profiles"], {"system": box.system, "user": box.user})
            self.assertEqual(document["pairs"][3], {
                "printer": "Office", "queue": "OfficeBW", "file": None, "status": "failed",
                "error": 20, "text": "Driver does not match for printer and queue"})
            pairs = [(b"Plotter", b"PlotQ", "Plotter.PlotQ.bak", None),
                     (b"Plotter", b"Draft", "Plotter.Draft.bak", None),
                     (b"Office", b"OfficeQ", "Office.OfficeQ.bak", None),
                     (b"Office", b"OfficeBW", None, "20"),
                     (b"Label", b"LabelQ", "Label.LabelQ.bak", None)]
            self.assert_matches_single_backups(box, directory, pairs)

    def test_names_failures_and_pairs_listed_twice(self):
        with Sandbox(system=SYSTEM, user=b"") as box:
            directory = os.path.join(box.dir, "all")
            for jobs in ("1", "7"):
                with self.subTest(jobs=jobs):
                    proc = run_all(box, directory, "--jobs", jobs)
                    self.assertEqual(proc.returncode, 1, proc.stderr)
                    expected = b""
                    for printer, queue, file, reason in NAMED_PAIRS:
                        if file is not None:
                            expected += b"ok\t" + file.encode() + b"\n"
                            continue
                        name = shown(printer) + (b"" if queue is None else b"." + shown(queue))
                        if reason == "vestril":
                            reason = single_error(box, printer, queue)
                        if reason == "dot":
                            line = proc.stdout.split(b"\n")[len(expected.split(b"\n")) - 1]
                            self.assertTrue(line.startswith(b"failed\t" + name + b"\t"), line)
                            expected += line + b"\n"
                        else:
                            expected += b"failed\t" + name + b"\t" + reason.encode() + b"\n"
                    expected += b"7 backed up, 5 failed\n"
                    self.assertEqual(proc.stdout, expected)
                    self.assert_matches_single_backups(box, directory, NAMED_PAIRS)
                    entries = manifest(directory)["pairs"]
                    for entry, (printer, queue, _, reason) in zip(entries, NAMED_PAIRS):
                        if reason == "vestril":
                            reason = single_error(box, printer, queue)
                        if reason == "dot":
                            self.assertIsNone(entry["error"])
                        elif reason is not None:
                            self.assertEqual(entry["error"], int(reason[7:9]))
                            self.assertEqual(reason, "Error #%02d: %s" % (entry["error"],
                                                                          entry["text"]))
                    self.assert_no_temporary(directory)
            # The escapes of the manifest's names, as the inspector writes them.
            text = read(os.path.join(directory, "manifest.json"))
            self.assertIn(b'"printer":"Caf\\u00e9"', text)

    def test_failed_pair_keeps_the_earlier_file(self):
        # An earlier run wrote every file; then one pair fails by its own
        # check, or its new file cannot be made, written or put in place.
        # Plotter's backups (both with the LASER driver) outgrow the file
        # size limit.
        system = every_pair_good() + b"[QX_DD_Plotter,LASER]\nBig = hex:" + b" 5a" * 8000 + b"\n"
        cases = [
            # what goes wrong, faults, file size limit, the failed pairs, their reason
            ("driver mismatch", None, None, [b"Office.OfficeBW"], error_line(20).strip()),
            ("no new file", "open=%d", None, [b"Office.OfficeBW"],
             b"can't create the backup file: Permission denied"),
            ("full disk", None, 4096, [b"Plotter.PlotQ", b"Plotter.Draft"],
             b"can't write the backup file: File too large"),
        ]
        for name, faults, fsize, pairs, reason in cases:
            with self.subTest(name), Sandbox(system=system, user=sample("user.prf")) as box:
                directory = os.path.join(box.dir, "all")
                self.assertEqual(run_all(box, directory).returncode, 0)
                earlier = {n: read(os.path.join(directory, n)) for n in os.listdir(directory)}
                if name == "driver mismatch":
                    with open(box.system, "wb") as f:
                        f.write(sample("system.prf"))
                elif faults and "%d" in faults:
                    faults = faults % self.create_number(box, 4)
                proc = run_all(box, directory, "--jobs", "1", faults=faults, fsize=fsize)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                failed = [line for line in proc.stdout.split(b"\n") if line.startswith(b"failed")]
                self.assertEqual(failed, [b"failed\t" + pair + b"\t" + reason for pair in pairs])
                entries = {"%s.%s" % (e["printer"], e["queue"]): e
                           for e in manifest(directory)["pairs"]}
                for pair in pairs:
                    kept = pair.decode() + ".bak"
                    self.assertEqual(read(os.path.join(directory, kept)), earlier[kept])
                    self.assertEqual((entries[pair.decode()]["status"],
                                      entries[pair.decode()]["file"]), ("failed", None))
                self.assert_no_temporary(directory)

    def create_number(self, box, ordinal):
        """The N of open=N that fails the creation of the ordinal-th backup
        file of a one-job run. Its worker counts from the opens the run made
        before forking it, then its own: one for each finished backup."""
        trace = os.path.join(box.dir, "trace")
        run_all(box, os.path.join(box.dir, "traced"), "--jobs", "1", faults="",
                env={"VESTRIL_FAULTS_TRACE": trace})
        calls = [line.split("\t")[0] for line in read(trace).decode("latin-1").splitlines()]
        return calls[:calls.index("fork")].count("open") + ordinal

    def test_flush_and_manifest_failures(self):
        cases = [
            # faults, status, pairs that fail, files renamed, manifest replaced
            ("syncfs=1", 1, 5, 0, True),   # no file is known to be on disk: none replaces
            ("fsync=1", 2, 0, 0, False),   # the manifest's own flush: nothing is renamed
        ]
        for faults, status, failed, renamed, replaced in cases:
            with self.subTest(faults), Sandbox(system=every_pair_good(),
                                               user=sample("user.prf")) as box:
                directory = os.path.join(box.dir, "all")
                os.mkdir(directory)
                with open(os.path.join(directory, "manifest.json"), "w") as f:
                    f.write("earlier")
                proc = run_all(box, directory, faults=faults)
                self.assertEqual(proc.returncode, status, proc.stderr)
                if status == 2:
                    # No line tells of a file that is not in place.
                    self.assertEqual(proc.stdout, b"")
                    self.assertRegex(proc.stderr, rb"^vestril-backup-all: can't write the manifest")
                else:
                    self.assertTrue(proc.stdout.endswith(b"%d backed up, %d failed\n"
                                                         % (5 - failed, failed)))
                kept = read(os.path.join(directory, "manifest.json")) == b"earlier"
                self.assertEqual(kept, not replaced)
                self.assertEqual(len([n for n in os.listdir(directory) if n.endswith(".bak")]),
                                 renamed)
                self.assert_no_temporary(directory)

    def test_command_line(self):
        with Sandbox(system=sample("system.prf"), user=b"") as box:
            directory = os.path.join(box.dir, "d")
            usage = b"Usage: vestril-backup-all [--jobs N] DIRECTORY\n"
            for args in ([], ["--jobs", "0", directory], ["--jobs", "x", directory],
                         ["--jobs", "-1", directory], ["--jobs", "1.5", directory], ["--jobs"],
                         [directory, directory], ["--bogus", directory]):
                with self.subTest(args=args):
                    proc = subprocess.run([BACKUP_ALL, *args], capture_output=True,
                                          stdin=subprocess.DEVNULL, env=box.env(), timeout=60)
                    self.assertEqual(proc.returncode, 2)
                    self.assertEqual(proc.stdout, b"")
                    self.assertTrue(proc.stderr.endswith(usage), proc.stderr)
                    self.assertFalse(os.path.exists(directory))
            proc = subprocess.run([BACKUP_ALL, "--help"], capture_output=True, env=box.env())
            self.assertEqual((proc.returncode, proc.stdout), (0, usage))
            proc = subprocess.run([BACKUP_ALL, "--version"], capture_output=True, env=box.env())
            self.assertRegex(proc.stdout, rb"^vestril-backup-all \d+\.\d+\n$")
            # After "--" a name that starts with '-' is the directory.
            proc = subprocess.run([BACKUP_ALL, "--jobs", "02", "--", "-d"], capture_output=True,
                                  env=box.env(), cwd=box.dir)
            self.assertEqual(proc.returncode, 1)
            self.assertTrue(os.path.isfile(os.path.join(box.dir, "-d", "manifest.json")))

    def test_cannot_run(self):
        cases = [
            # system profile, directory under the sandbox, stderr
            (b"[QX_SPOOLER_PRINTER\n", "d", rb"^vestril-backup-all: .*system\.prf:1: "),
            (sample("system.prf"), "file/d", rb"^vestril-backup-all: can't make the directory "),
        ]
        for system, where, message in cases:
            with self.subTest(where=where), Sandbox(system=system, user=b"") as box:
                with open(os.path.join(box.dir, "file"), "w"):
                    pass
                proc = run_all(box, os.path.join(box.dir, where))
                self.assertEqual((proc.returncode, proc.stdout), (2, b""))
                self.assertRegex(proc.stderr, message)

    def test_manifest_profile_paths(self):
        with Sandbox(system=sample("system.prf")) as box:
            cases = [
                # user profile setting, the manifest's user path
                (os.path.join(box.dir, "u\xff.prf").encode("latin-1"),
                 os.path.join(box.dir, "u\ufffd.prf")),
                (None, None),  # no setting and no home: none can be located
            ]
            for setting, shown_path in cases:
                with self.subTest(setting=setting):
                    env = box.env()
                    del env["VESTRIL_USER_PROFILE"], env["HOME"]
                    if setting is not None:
                        env["VESTRIL_USER_PROFILE"] = setting
                    directory = os.path.join(box.dir, "d")
                    proc = subprocess.run([BACKUP_ALL, directory], capture_output=True,
                                          stdin=subprocess.DEVNULL, env=env, timeout=60)
                    self.assertEqual(proc.returncode, 1, proc.stderr)
                    self.assertEqual(manifest(directory)["profiles"],
                                     {"system": box.system, "user": shown_path})

    def test_progress_line_on_a_terminal_only(self):
        with Sandbox(system=sample("system.prf"), user=sample("user.prf")) as box:
            leader, follower = pty.openpty()
            proc = subprocess.run([BACKUP_ALL, os.path.join(box.dir, "d")], stdout=subprocess.PIPE,
                                  stderr=follower, stdin=subprocess.DEVNULL, env=box.env())
            os.close(follower)
            shown_text = read_terminal(leader)
            self.assertIn(b"\r5 of 5 done, 1 failed", shown_text)
            self.assertTrue(proc.stdout.endswith(b"4 backed up, 1 failed\n"))
            piped = run_all(box, os.path.join(box.dir, "e"))
            self.assertEqual(piped.stderr, b"")
            self.assertEqual(piped.stdout, proc.stdout)


class RandomConfigurationTest(unittest.TestCase):
    """On the random-configuration generator's profiles, every pair of the
    manifest is what `vestril PRINTER.QUEUE FILE` gives: the same file, or
    the same error line."""

    def test_every_pair_as_the_single_backup_gives_it(self):
        compared = 0
        for index in range(150):
            system, user, _, version = make_case(index)
            with self.subTest(case=index), Sandbox(system=system, user=user) as box:
                env = {} if version is None else {"VESTRIL_OS_VERSION": version}
                directory = os.path.join(box.dir, "all")
                proc = run_all(box, directory, "--jobs", "3", env=env)
                if proc.returncode == 2:  # an unusable profile
                    self.assertRegex(proc.stderr, rb"^vestril-backup-all: ")
                    continue
                lines = proc.stdout.splitlines()
                entries = manifest(directory)["pairs"]
                self.assertEqual(len(lines), len(entries) + 1)
                for entry, line in zip(entries, lines):
                    printer = entry["printer"].encode("cp850")
                    if entry["queue"] is None or b"." in printer:
                        self.assertEqual(entry["status"], "failed")
                        continue
                    queue = entry["queue"].encode("cp850")
                    single = box.run(printer + b"." + queue, box.out, env=env)
                    if single.status == 0:
                        self.assertEqual(line, b"ok\t" + entry["file"].encode())
                        self.assertEqual(read(os.path.join(directory, entry["file"])),
                                         single.output)
                    else:
                        self.assertEqual(line.split(b"\t")[-1], single.stdout.splitlines()[-1])
                    compared += 1
        self.assertGreater(compared, 100)


def many_printers(count, variant):
    """count printers of two queues each; variant changes every file's bytes."""
    lines = ["[QX_SPOOLER_PRINTER]"]
    lines += ["P%04d = \"LPT1;DRV;A%04d,B%04d;v%d\"" % (i, i, i, variant) for i in range(count)]
    lines.append("[QX_SPOOLER_QUEUE]")
    for i in range(count):
        lines += ["A%04d = \"\"" % i, "B%04d = \"\"" % i]
    lines.append("[QX_SPOOLER_QUEUE_DD]")
    for i in range(count):
        lines += ["A%04d = \"DRV;\"" % i, "B%04d = \"DRV;\"" % i]
    lines.append("[QX_SPOOLER_QUEUE_DDDATA]")
    for i in range(count):
        lines += ["A%04d = hex: %02x" % (i, variant), "B%04d = hex: %02x 00" % (i, variant)]
    return ("\n".join(lines) + "\n").encode()


class SnapshotAndKillTest(unittest.TestCase):

    def versions(self, box, count):
        """The files of each of two versions of the profiles, by name."""
        files = []
        for variant in (1, 2):
            with open(box.system, "wb") as f:
                f.write(many_printers(count, variant))
            directory = os.path.join(box.dir, "v%d" % variant)
            self.assertEqual(run_all(box, directory).returncode, 0)
            files.append({n: read(os.path.join(directory, n))
                          for n in os.listdir(directory) if n.endswith(".bak")})
        self.assertEqual(len(files[0]), 2 * count)
        return files

    def test_killed_run_never_leaves_a_partial_file(self):
        rng = random.Random(7)
        with Sandbox(system=b"", user=b"") as box:
            first, second = self.versions(box, 150)
            directory = os.path.join(box.dir, "all")
            shutil.copytree(os.path.join(box.dir, "v1"), directory)
            started = time.monotonic()
            run_all(box, os.path.join(box.dir, "timed"), "--jobs", "2")
            whole = time.monotonic() - started
            for run in range(50):
                proc = subprocess.Popen([BACKUP_ALL, "--jobs", "2", directory],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=box.env())
                time.sleep(rng.uniform(0, whole))
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                for name in os.listdir(directory):
                    if name.endswith(".bak"):
                        data = read(os.path.join(directory, name))
                        self.assertIn(data, (first[name], second[name]), (run, name))
                    elif name == "manifest.json":
                        json.loads(read(os.path.join(directory, name)))
                    else:
                        self.assertRegex(name, TEMPORARY)

    def test_profiles_replaced_during_the_run(self):
        with Sandbox(system=b"", user=b"") as box:
            first, second = self.versions(box, 400)
            with open(box.system, "wb") as f:
                f.write(many_printers(400, 1))
            directory = os.path.join(box.dir, "all")
            proc = subprocess.Popen([BACKUP_ALL, "--jobs", "1", directory],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=box.env())
            # The manifest's new file shows that the run has taken its
            # snapshot; from then on the profiles change under it.
            while not (os.path.isdir(directory) and os.listdir(directory)):
                time.sleep(0.001)
            swaps = 0
            replacement = box.system + ".new"
            while proc.poll() is None:
                with open(replacement, "wb") as f:
                    f.write(many_printers(400, 2 - swaps % 2))
                os.replace(replacement, box.system)
                swaps += 1
            self.assertEqual(proc.returncode, 0)
            self.assertGreater(swaps, 1)
            written = {n: read(os.path.join(directory, n))
                       for n in os.listdir(directory) if n.endswith(".bak")}
            self.assertEqual(written, first)


if __name__ == "__main__":
    unittest.main()

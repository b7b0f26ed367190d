"""vestril-diff: a backup against the profiles it came from and after each
kind of edit, two directories of vestril-backup-all, and input it must refuse.
Every expected line is built from the fields that must differ, never taken
from a run."""
import hashlib
import json
import os
import subprocess
import tempfile
import unittest

from harness import Sandbox, backup_file, device_record, error_line, queue_record, write_profile

DIFF = os.environ.get("VESTRIL_DIFF_BIN", "vestril-diff")
BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")

SYSTEM = r'''[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4"
Front = "LPT2;DOT;FrontQ;"

[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"
Draft = ""
FrontQ = ""

[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
Draft = "INKJET;"
FrontQ = "DOT;"

[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01 a0 ff 0a
Draft = hex: 09
FrontQ = hex: 07

[QX_DD_Plotter,LASER]
Resolution = hex: 58 02 58 02
"Tray,A" = "upper"
'''

RESOLUTION = b"\x58\x02\x58\x02"
UPPER = b"upper\0"
PLOT_DATA = b"\x00\x01\xa0\xff\x0a"

# Field name: how its values read (see the table of fields).
KINDS = {
    "device.port": "text", "device.comment": "text", "device.drivers": "text",
    "queue_record.comment": "text", "queue_record.driver": "text", "driver": "text",
    "queue_record.priority": "number", "queue_record.start_time": "number",
    "queue_record.driver_data": "bytes", "job_properties": "job",
    "printer_properties.source": "source", "printer_properties.order": "order",
    "key": "key", "pair": "pair",
}


def escaped(text):
    """A name or text as the output lines show it."""
    out = ""
    for c in text:
        out += "\\x%02x" % ord(c) if ord(c) < 0x20 or c in "\x7f\t\\" else c
    return out


def spaced_hex(data):
    return "hex:" + "".join(" %02x" % b for b in data)


def text_value(kind, value):
    if kind == "text":
        return "(none)" if value is None else escaped(value)
    if kind == "number":
        return str(value)
    if kind == "bytes":
        return spaced_hex(value)
    if kind == "job":
        return "source %d %s" % (value[0], spaced_hex(value[1]))
    if kind == "source":
        return "(none)" if value is None else str(value)
    if kind == "order":
        return ",".join(escaped(name).replace(",", "\\x2c") for name in value)
    if kind == "key":
        return "-" if value is None else spaced_hex(value)
    if value is None:
        return "-"
    if value == "present":
        return value
    return "failed: " + value[1]


def name(text):
    """A name or text as the JSON document holds it."""
    return text.encode("latin-1").decode("cp850")


def json_value(kind, value):
    if kind == "text" and value is not None:
        return name(value)
    if kind in ("bytes", "key"):
        return None if value is None else value.hex()
    if kind == "job":
        return {"source": value[0], "data": value[1].hex()}
    if kind == "pair" and isinstance(value, tuple):
        line = value[1]
        return {"error": value[0], "text": line.split(": ", 1)[1] if value[0] else line}
    return value


def expected_text(pairs, counts):
    """pairs: (printer, queue or None, [(field, key, first, second)])."""
    lines = []
    for printer, queue, differences in pairs:
        name = escaped(printer) + ("" if queue is None else "." + escaped(queue))
        for field, key, first, second in differences:
            shown = "key " + escaped(key) if field == "key" else field
            kind = KINDS[field]
            lines.append("%s\t%s\t%s\t%s\n" % (name, shown, text_value(kind, first),
                                                 text_value(kind, second)))
    lines.append("%d pairs: %d same, %d differ, %d only in the first, %d only in the second\n"
                 % (sum(counts), *counts))
    return "".join(lines).encode("latin-1")


def expected_json(first, second, pairs, counts):
    elements = []
    for printer, queue, differences in pairs:
        status = "differ"
        if differences[0][0] == "pair":
            status = "only_first" if differences[0][2] == "present" else "only_second"
        items = []
        for field, key, a, b in differences:
            item = {"field": field}
            if field == "key":
                item["key"] = name(key)
            item["first"] = json_value(KINDS[field], a)
            item["second"] = json_value(KINDS[field], b)
            items.append(item)
        elements.append({"printer": printer, "queue": queue, "status": status,
                         "differences": items})
    names = ("same", "differ", "only_first", "only_second")
    summary = {"pairs": sum(counts), **dict(zip(names, counts))}
    return {"first": first, "second": second, "pairs": elements, "summary": summary}


def run_diff(box, *args, stdin=subprocess.DEVNULL):
    proc = subprocess.run([DIFF, *args], stdin=stdin, capture_output=True, env=box.env(),
                          timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


def edited(*changes):
    text = SYSTEM
    for old, new in changes:
        assert old in text, old
        text = text.replace(old, new)
    return text


FAILED_PLOTTER = (1, error_line(1).decode().rstrip("\n"))

# name, edits of the system profile, differences of Plotter.PlotQ
EDITS = [
    ("port", [("LPT1;", "LPT9;")], [("device.port", None, "LPT1", "LPT9")]),
    ("comment", [("room 4", r"room\x09 4\\")],
     [("device.comment", None, "Plotter in room 4", "Plotter in room\t 4\\")]),
    ("several fields, in the order of the table",
     [("LPT1;", "LPT9;"), ("room 4", "room 5"), ("Plot queue;3", "Plot queue;4"),
      ("hex: 58 02 58 02", "hex: 58")],
     [("device.port", None, "LPT1", "LPT9"),
      ("device.comment", None, "Plotter in room 4", "Plotter in room 5"),
      ("queue_record.priority", None, 3, 4), ("key", "Resolution", RESOLUTION, b"\x58")]),
    ("a queue number", [("Plot queue;3;60", "Plot queue;4;61")],
     [("queue_record.priority", None, 3, 4), ("queue_record.start_time", None, 60, 61)]),
    ("the queue driver", [('PlotQ = "LASER;"', 'PlotQ = "INKJET;"')],
     [("queue_record.driver", None, "LASER", "INKJET"), ("driver", None, "LASER", "INKJET"),
      ("printer_properties.source", None, 2, None), ("key", "Resolution", RESOLUTION, None),
      ("key", "Tray,A", UPPER, None)]),
    ("job properties", [("PlotQ = hex: 00 01 a0 ff 0a", "PlotQ = hex: 00 01")],
     [("queue_record.driver_data", None, PLOT_DATA, b"\x00\x01"),
      ("job_properties", None, (2, PLOT_DATA), (2, b"\x00\x01"))]),
    ("a key changed", [('"upper"', '"lower"')], [("key", "Tray,A", UPPER, b"lower\0")]),
    ("a key added", [('"Tray,A" = "upper"\n', '"Tray,A" = "upper"\nMode = hex: 01\n')],
     [("key", "Mode", None, b"\x01")]),
    ("a key named in code page 850 added",
     [('"Tray,A" = "upper"\n', '"Tray,A" = "upper"\n"Caf\\x82" = hex: 01\n')],
     [("key", "Caf\x82", None, b"\x01")]),
    ("a key removed", [('"Tray,A" = "upper"\n', "")], [("key", "Tray,A", UPPER, None)]),
    ("keys reordered",
     [('Resolution = hex: 58 02 58 02\n"Tray,A" = "upper"\n',
       '"Tray,A" = "upper"\nResolution = hex: 58 02 58 02\n')],
     [("printer_properties.order", None, ["Resolution", "Tray,A"], ["Tray,A", "Resolution"])]),
    ("a key changed, one added and the order moved",
     [('Resolution = hex: 58 02 58 02\n"Tray,A" = "upper"\n',
       '"Tray,A" = "lower"\nNew = hex: 02\nResolution = hex: 58 02 58 02\n')],
     [("key", "Tray,A", UPPER, b"lower\0"), ("key", "New", None, b"\x02")]),
    ("the printer removed", [('Plotter = "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4"\n', "")],
     [("pair", None, "present", FAILED_PLOTTER)]),
]


class AgainstTheLiveProfiles(unittest.TestCase):
    def test_a_backup_against_its_own_profiles_and_after_each_edit(self):
        with Sandbox(system=SYSTEM) as box:
            self.assertEqual(box.run("Plotter.PlotQ", box.out).status, 0)
            backup = os.path.join(box.dir, "plot.bak")
            os.rename(box.out, backup)
            self.assertEqual(run_diff(box, backup),
                             (0, expected_text([], (1, 0, 0, 0)), b""))
            for name, changes, differences in EDITS:
                with self.subTest(name):
                    write_profile(box.system, edited(*changes))
                    only = differences[0][0] == "pair"
                    counts = (0, 0, 1, 0) if only else (0, 1, 0, 0)
                    pairs = [("Plotter", "PlotQ", differences)]
                    self.assertEqual(run_diff(box, backup),
                                     (1, expected_text(pairs, counts), b""))
                    status, out, err = run_diff(box, "--json", backup)
                    self.assertEqual((status, err), (1, b""))
                    self.assertEqual(json.loads(out),
                                     expected_json(backup, None, pairs, counts))
            # Standard input and the options after the operand.
            with open(backup, "rb") as f:
                self.assertEqual(run_diff(box, "-", "--js", stdin=f)[0], 1)

    def test_paths_in_the_document_take_one_replacement_per_ill_formed_byte(self):
        cases = [
            (b"p\xe2\x82x.bak", "p\ufffd\ufffdx.bak"),
            (b"\xc3\xa9\xed\xa0\x80.bak", "\u00e9\ufffd\ufffd\ufffd.bak"),
        ]
        with Sandbox(system=SYSTEM) as box:
            self.assertEqual(box.run("Plotter.PlotQ", box.out).status, 0)
            for raw, shown in cases:
                with self.subTest(shown):
                    path = os.path.join(box.dir.encode(), raw)
                    os.link(box.out, path)
                    status, out, _ = run_diff(box, "--json", path, box.out)
                    self.assertEqual((status, json.loads(out)["first"]),
                                     (0, os.path.join(box.dir, shown)))
                    os.remove(path)

    def test_nothing_is_written_and_no_write_access_is_needed(self):
        with Sandbox(system=SYSTEM) as box:
            self.assertEqual(box.run("Plotter.PlotQ", box.out).status, 0)
            os.chmod(box.system, 0o444)
            os.chmod(box.dir, 0o555)
            try:
                before = sorted(os.listdir(box.dir))
                self.assertEqual(run_diff(box, box.out)[0], 0)
                self.assertEqual(sorted(os.listdir(box.dir)), before)
            finally:
                os.chmod(box.dir, 0o755)


def backup_all(box, directory):
    proc = subprocess.run([BACKUP_ALL, directory], stdin=subprocess.DEVNULL,
                          capture_output=True, env=box.env(), timeout=120)
    assert proc.returncode in (0, 1), proc.stderr


class Directories(unittest.TestCase):
    def test_before_and_after_adding_removing_and_changing_printers(self):
        after = edited(
            ('Front = "LPT2;DOT;FrontQ;"\n', 'Side = "LPT3;DOT;SideQ;"\n'),
            ("Draft = hex: 09", "Draft = hex: 0a"),
            ('FrontQ = ""', 'FrontQ = ""\nSideQ = ""'),
            ('FrontQ = "DOT;"', 'FrontQ = "DOT;"\nSideQ = "DOT;"'),
            ("FrontQ = hex: 07", "FrontQ = hex: 07\nSideQ = hex: 08"),
            # Failed then and fails now: not counted.
            ('Plotter = "LPT1', 'Gone = "L;X;Q;"\nPlotter = "LPT1'))
        with Sandbox(system=SYSTEM.replace('Front = "', 'Gone = "L;X;Q;"\nFront = "')) as box:
            before_dir = os.path.join(box.dir, "before")
            after_dir = os.path.join(box.dir, "after")
            backup_all(box, before_dir)
            write_profile(box.system, after)
            backup_all(box, after_dir)
            draft = [("queue_record.driver_data", None, b"\x09", b"\x0a"),
                     ("job_properties", None, (2, b"\x09"), (2, b"\x0a"))]
            pairs = [("Plotter", "Draft", draft),
                     ("Front", "FrontQ", [("pair", None, "present", None)]),
                     ("Side", "SideQ", [("pair", None, None, "present")])]
            counts = (1, 1, 1, 1)
            self.assertEqual(run_diff(box, before_dir, after_dir),
                             (1, expected_text(pairs, counts), b""))
            status, out, _ = run_diff(box, "--json", before_dir, after_dir)
            self.assertEqual((status, json.loads(out)),
                             (1, expected_json(before_dir, after_dir, pairs, counts)))
            # Against the live profiles: the same pairs; Front fails there.
            live = [pairs[0], ("Front", "FrontQ", [("pair", None, "present", FAILED_FRONT)]),
                    pairs[2]]
            self.assertEqual(run_diff(box, before_dir), (1, expected_text(live, counts), b""))
            status, out, _ = run_diff(box, "--json", before_dir)
            self.assertEqual((status, json.loads(out)),
                             (1, expected_json(before_dir, None, live, counts)))
            self.assertEqual(run_diff(box, after_dir), (0, expected_text([], (3, 0, 0, 0)), b""))

    def test_live_pairs_that_fail_now(self):
        # A printer whose definition cannot be read fails as a whole; one whose
        # name holds '.' cannot be named to the backup. A printer that fails as
        # a whole while the directory holds its pairs is told of by those alone.
        broken = (2, error_line(2).decode().strip())
        cases = [
            ("new printers",
             ('Front = "LPT2;DOT;FrontQ;"\n',
              'Dot.Ted = "LPT2;DOT;FrontQ;"\nFront = "LPT2;DOT;FrontQ;"\nBroken = "LPT5"\n'),
             [("Dot.Ted", "FrontQ", [("pair", None, None, FAILED_DOT)]),
              ("Broken", None, [("pair", None, None, broken)])], (3, 0, 0, 2)),
            ("a held printer broken as a whole",
             ('Front = "LPT2;DOT;FrontQ;"\n', 'Front = "LPT5"\n'),
             [("Front", "FrontQ", [("pair", None, "present", broken)])], (2, 0, 1, 0)),
        ]
        for name, change, pairs, counts in cases:
            with self.subTest(name), Sandbox(system=SYSTEM) as box:
                directory = os.path.join(box.dir, "all")
                backup_all(box, directory)
                write_profile(box.system, edited(change))
                status, out, err = run_diff(box, directory)
                self.assertEqual((status, out, err), (1, expected_text(pairs, counts), b""))
                self.assertEqual(json.loads(run_diff(box, "--json", directory)[1]),
                                 expected_json(directory, None, pairs, counts))


FAILED_FRONT = (1, error_line(1).decode().rstrip("\n"))
FAILED_DOT = (None, "a printer whose name holds '.' cannot be named to the backup")


def entry(name, data):
    return {"printer": "P", "queue": "Q", "file": name, "status": "ok", "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest()}


# A profile's text: a record-level check would name the offset of its fault.
NOT_A_BACKUP = b"[QX_SPOOLER_PRINTER]\nP = \"L;D;Q;\"\n"

# A read bounded by the listed size costs a few MiB; one bounded by the
# largest backup holds the whole file.
MEMORY_LIMIT_KIB = 96 * 1024


def run_measured(box, *args):
    """Runs vestril-diff; returns (status, stdout, stderr, peak RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([DIFF, *args], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=box.env())
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0  # reaped here
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), usage.ru_maxrss


def write_directory(path, files, pairs=None, manifest=None):
    os.mkdir(path)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            if isinstance(data, tuple):
                data, size = data
                f.write(data)
                f.truncate(size)  # sparse: no room for the zeros
            else:
                f.write(data)
    if manifest is None:
        manifest = json.dumps({"pairs": pairs})
    with open(os.path.join(path, "manifest.json"), "w") as f:
        f.write(manifest)
    return path


class Refusals(unittest.TestCase):
    def test_trouble_is_two_with_nothing_on_standard_output_and_one_line(self):
        good = backup_file([(0, b"P"), (0, device_record("P", port="L")), (0, b"Q"),
                            (0, queue_record("Q", driver="D", driver_data=b"\x01")),
                            (0, b"D"), (2, b"\x01")])
        other = good.replace(b"\x00L\x00", b"\x00M\x00")
        assert other != good
        cases = [
            # name, files, manifest pairs or text (None: the first operand is a file), reason
            ("damaged", {"a.bak": good[:-1] + bytes([good[-1] ^ 0xFF])}, None, b"a.bak: offset "),
            ("cut", {"a.bak": good[:-3]}, None, b"a.bak: offset "),
            ("not a backup", {"a.bak": b"[QX_SPOOLER_PRINTER]\n"}, None,
             b"a.bak: not a backup written by vestril"),
            ("a listed file that is not a backup", {"a.bak": NOT_A_BACKUP},
             [entry("a.bak", NOT_A_BACKUP)], b"a.bak: not a backup written by vestril"),
            ("a listed file longer than listed", {"a.bak": good + b"\0"}, [entry("a.bak", good)],
             b"a.bak: holds more than the %d bytes the manifest says" % len(good)),
            ("a listed file of 512 MiB, read no further than its size",
             {"a.bak": (good, 512 << 20)}, [entry("a.bak", good)],
             b"a.bak: holds more than the %d bytes the manifest says" % len(good)),
            ("damaged manifest", {"a.bak": good}, "{", b"damaged manifest"),
            ("a manifest with a NUL and more bytes behind it", {"a.bak": good},
             json.dumps({"pairs": [entry("a.bak", good)]}) + "\0garbage",
             b"damaged manifest: not valid JSON"),
            ("checksum differs", {"a.bak": good},
             [dict(entry("a.bak", good), sha256="0" * 64)], b"SHA-256 differs"),
            ("a listed file missing", {}, [entry("a.bak", good)], b"a.bak: can't read"),
            ("one pair in two files", {"a.bak": good, "b.bak": other},
             [entry("a.bak", good), entry("b.bak", other)], b"holds the pair P.Q"),
        ]
        for name, files, manifest, reason in cases:
            with self.subTest(name):
                with Sandbox(system=SYSTEM) as box:
                    if manifest is None:
                        write_directory(os.path.join(box.dir, "d"), files, [])
                        operand = os.path.join(box.dir, "d", "a.bak")
                    else:
                        text = manifest if isinstance(manifest, str) else None
                        operand = write_directory(os.path.join(box.dir, "d"), files,
                                                  manifest, text)
                    for args in ([operand], [operand, operand], ["--json", operand]):
                        status, out, err, peak = run_measured(box, *args)
                        self.assertEqual((status, out), (2, b""), err)
                        self.assertLess(peak, MEMORY_LIMIT_KIB)
                        self.assertTrue(err.startswith(b"vestril-diff: ")
                                        and err.count(b"\n") == 1, err)
                        self.assertIn(reason, err)

    def test_standard_input_that_is_not_a_backup(self):
        with Sandbox(system=SYSTEM) as box, tempfile.TemporaryFile() as f:
            f.write(NOT_A_BACKUP)
            f.seek(0)
            self.assertEqual(run_diff(box, "-", stdin=f),
                             (2, b"", b"vestril-diff: -: not a backup written by vestril\n"))

    def test_an_unusable_profile_and_wrong_command_lines(self):
        with Sandbox(system=SYSTEM) as box:
            self.assertEqual(box.run("Plotter.PlotQ", box.out).status, 0)
            write_profile(box.system, SYSTEM + "[broken\n")
            status, out, err = run_diff(box, box.out)
            self.assertEqual((status, out), (2, b""))
            self.assertTrue(err.startswith(b"vestril-diff: " + box.system.encode() + b":"), err)
            self.assertEqual(err.count(b"\n"), 1)
            for args in ([], [box.out, box.out, box.out], ["--jsn", box.out], ["-", "-"],
                         ["--json=yes", box.out]):
                with self.subTest(args=args):
                    status, out, err = run_diff(box, *args)
                    self.assertEqual((status, out, err.count(b"\n")), (2, b"", 1), err)
                    self.assertTrue(err.startswith(b"vestril-diff: "))
            self.assertEqual(run_diff(box, "-h")[:2],
                             (0, b"Usage: vestril-diff [--json] FIRST [SECOND]\n"))
            self.assertEqual(run_diff(box, "--vers")[:2], (0, b"vestril-diff 1.0\n"))


if __name__ == "__main__":
    unittest.main()

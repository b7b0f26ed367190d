"""vestril-restore on small fixtures: the resulting profile texts, output
lines and exit status of each case, the refusals of damaged backups and
unusable profiles with nothing changed, and the command line. The backups
restored are written by vestril from a source configuration; damaged ones are
built record by record."""
import os
import struct
import unittest

from harness import (Sandbox, backup_file, device_record, parse_records, queue_record,
                     read_file, run_restore)

SOURCE_SYSTEM = r'''[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4"
Front = "LPT2;DOT;FrontQ;"
Cust = "L;X;Q;"

[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"
Draft = ""
FrontQ = ""
Q = ""

[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
Draft = "INKJET;"
FrontQ = "DOT;"
Q = "D;"

[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01 a0 ff 0a
Draft = hex:
FrontQ = hex: 07
Q = hex: 08

[QX_DD_Plotter,LASER]
Resolution = hex: 58 02 58 02
Tray = "upper"

[LASER]
Form = "A4"
'''

# Draft's job properties and printer properties come from the user profile
# (source 1); Cust's driver D only from the user's definition.
SOURCE_USER = r'''[QX_SPOOLER_PRINTER]
Cust = "L;D;Q;"

[QX_SPOOLER_QUEUE_DDDATA]
Draft = hex: 05 06

[QX_DD_Plotter,INKJET]
Mode = hex: 01
'''

# The backups of the source: name, argument, environment, source changes.
BACKUPS = [
    ("plot", "Plotter.PlotQ", None, None),
    ("draft", "Plotter.Draft", None, None),
    ("front", "Front.FrontQ", None, None),
    ("cust", "Cust.Q", None, None),
    ("plot15", "Plotter.PlotQ", {"VESTRIL_OS_VERSION": "15"}, None),
    ("draft9", "Plotter.Draft", None, ("LPT1;", "LPT9;")),  # another port
]

PLOT_PRINTER = 'Plotter = "LPT1;LASER,INKJET;PlotQ;Plotter in room 4"\n'
PLOT_QUEUE = 'PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"\n'
PLOT_PROPERTIES = '[QX_DD_Plotter,LASER]\nResolution = hex: 58 02 58 02\nTray = "upper"\n'


def sections(*parts):
    """Sections as the restore appends them: one blank line between."""
    return "\n".join(parts)


def plot_system(printer=PLOT_PRINTER, properties=PLOT_PROPERTIES):
    return sections("[QX_SPOOLER_PRINTER]\n" + printer, "[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE,
                    '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n',
                    "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n",
                    *([properties] if properties else []))


PLOT_SYSTEM = plot_system()
PLOT_SYSTEM_NO_PRINTER = PLOT_SYSTEM.replace("[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER + "\n", "")
PLOT_LINES = ["add system QX_SPOOLER_PRINTER Plotter", "add system QX_SPOOLER_QUEUE PlotQ",
              "add system QX_SPOOLER_QUEUE_DD PlotQ", "add system QX_SPOOLER_QUEUE_DDDATA PlotQ",
              "add system QX_DD_Plotter,LASER Resolution", "add system QX_DD_Plotter,LASER Tray"]
DRAFT_USER = "[QX_SPOOLER_QUEUE_DDDATA]\nDraft = hex: 05 06\n\n[QX_DD_Plotter,INKJET]\nMode = hex: 01\n"
DRAFT_SYSTEM_ADDED = sections(
    '[QX_SPOOLER_PRINTER]\nPlotter = "LPT1;LASER,INKJET;Draft;Plotter in room 4"\n',
    '[QX_SPOOLER_QUEUE]\nDraft = ";5;0;0;;;"\n', '[QX_SPOOLER_QUEUE_DD]\nDraft = "INKJET;"\n')
DRAFT_LINES = ["add user QX_SPOOLER_QUEUE_DDDATA Draft", "add user QX_DD_Plotter,INKJET Mode",
               "add system QX_SPOOLER_PRINTER Plotter", "add system QX_SPOOLER_QUEUE Draft",
               "add system QX_SPOOLER_QUEUE_DD Draft"]
CUST_SYSTEM = sections('[QX_SPOOLER_PRINTER]\nCust = "L;X;Q;"\n', '[QX_SPOOLER_QUEUE]\nQ = ";5;0;0;;;"\n',
                       '[QX_SPOOLER_QUEUE_DD]\nQ = "D;"\n', "[QX_SPOOLER_QUEUE_DDDATA]\nQ = hex: 08\n")
CUST_LINES = ["add system QX_SPOOLER_PRINTER Cust", "add system QX_SPOOLER_QUEUE Q",
              "add system QX_SPOOLER_QUEUE_DD Q", "add system QX_SPOOLER_QUEUE_DDDATA Q"]

SOURCE_NO_PLOTTER = SOURCE_SYSTEM.replace(
    'Plotter = "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4"\n', "")

# name, arguments, system before, user before, environment,
# status, system after, user after (None: no such file), output lines
# (the last line is added from the status).
GOLDEN = [
    ("into missing profiles", ["plot"], None, None, None, 0, PLOT_SYSTEM, None, PLOT_LINES),
    ("two printers as one change", ["plot", "front"], None, None, None, 0,
     PLOT_SYSTEM.replace(PLOT_PRINTER, PLOT_PRINTER + 'Front = "LPT2;DOT;FrontQ;"\n')
     .replace(PLOT_QUEUE, PLOT_QUEUE + 'FrontQ = ";5;0;0;;;"\n')
     .replace('PlotQ = "LASER;"\n', 'PlotQ = "LASER;"\nFrontQ = "DOT;"\n')
     .replace("0a\n", "0a\nFrontQ = hex: 07\n"), None,
     ["add system QX_SPOOLER_PRINTER Plotter", "add system QX_SPOOLER_PRINTER Front",
      "add system QX_SPOOLER_QUEUE PlotQ", "add system QX_SPOOLER_QUEUE FrontQ",
      "add system QX_SPOOLER_QUEUE_DD PlotQ", "add system QX_SPOOLER_QUEUE_DD FrontQ",
      "add system QX_SPOOLER_QUEUE_DDDATA PlotQ", "add system QX_SPOOLER_QUEUE_DDDATA FrontQ",
      "add system QX_DD_Plotter,LASER Resolution", "add system QX_DD_Plotter,LASER Tray"]),
    ("two queues of one printer merge their lists", ["plot", "draft"], None, None, None, 0,
     PLOT_SYSTEM.replace("PlotQ;Plotter", "PlotQ,Draft;Plotter")
     .replace(PLOT_QUEUE, PLOT_QUEUE + 'Draft = ";5;0;0;;;"\n')
     .replace('PlotQ = "LASER;"\n', 'PlotQ = "LASER;"\nDraft = "INKJET;"\n'), DRAFT_USER,
     DRAFT_LINES[:2] + PLOT_LINES[:2] + ["add system QX_SPOOLER_QUEUE Draft"] + PLOT_LINES[2:3] +
     ["add system QX_SPOOLER_QUEUE_DD Draft"] + PLOT_LINES[3:]),
    ("two backups give one item different values", ["plot", "draft9"], None, None, None, 3,
     None, None, None),
    ("after the printer was removed", ["plot"], SOURCE_NO_PLOTTER, SOURCE_USER, None, 0,
     SOURCE_NO_PLOTTER.replace('Cust = "L;X;Q;"\n', 'Cust = "L;X;Q;"\n' + PLOT_PRINTER),
     SOURCE_USER, ["add system QX_SPOOLER_PRINTER Plotter"]),
    ("a driver from a user definition", ["cust"], None, None, None, 0, CUST_SYSTEM,
     '[QX_SPOOLER_PRINTER]\nCust = "L;X,D;Q;"\n', ["add user QX_SPOOLER_PRINTER Cust"] + CUST_LINES),
    ("job and printer properties of the user profile", ["draft"], None, None, None, 0,
     DRAFT_SYSTEM_ADDED, DRAFT_USER, DRAFT_LINES),
    ("a backup without printer properties", ["front"], None, None, None, 0,
     sections('[QX_SPOOLER_PRINTER]\nFront = "LPT2;DOT;FrontQ;"\n',
              '[QX_SPOOLER_QUEUE]\nFrontQ = ";5;0;0;;;"\n', '[QX_SPOOLER_QUEUE_DD]\nFrontQ = "DOT;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nFrontQ = hex: 07\n"), None,
     ["add system QX_SPOOLER_PRINTER Front", "add system QX_SPOOLER_QUEUE FrontQ",
      "add system QX_SPOOLER_QUEUE_DD FrontQ", "add system QX_SPOOLER_QUEUE_DDDATA FrontQ"]),
    ("version 10 to 19 names the application by the driver", ["plot15"], None, None,
     {"VESTRIL_OS_VERSION": "15"}, 0, plot_system(properties='[LASER]\nForm = "A4"\n'), None,
     PLOT_LINES[:4] + ["add system LASER Form"]),
    ("dry run", ["--dry-run", "plot"], None, None, None, 0, None, None, PLOT_LINES),
    ("under a new printer name", ["--as", "Big", "plot"], None, None, None, 0,
     plot_system(printer='Big = "LPT1;LASER,INKJET;PlotQ;Plotter in room 4"\n',
                 properties=PLOT_PROPERTIES.replace("Plotter", "Big")), None,
     [line.replace("Plotter", "Big") for line in PLOT_LINES]),
    ("under a new printer and queue name", ["--as", "Big.Q.1", "plot"], None, None, None, 0,
     plot_system(printer='Big = "LPT1;LASER,INKJET;Q.1;Plotter in room 4"\n',
                 properties=PLOT_PROPERTIES.replace("Plotter", "Big"))
     .replace("PlotQ =", "Q.1 ="), None,
     [line.replace("Plotter", "Big").replace("PlotQ", "Q.1") for line in PLOT_LINES]),
    ("a present definition gets the queue, its comment's tail kept", ["plot"],
     '[QX_SPOOLER_PRINTER]\nPlotter = "LPT1;LASER,INKJET;Draft;Plotter in room 4;x"\n', None, None,
     0, PLOT_SYSTEM.replace('"LPT1;LASER,INKJET;PlotQ;Plotter in room 4"',
                            '"LPT1;LASER,INKJET;Draft,PlotQ;Plotter in room 4;x"'), None,
     ["change system QX_SPOOLER_PRINTER Plotter"] + PLOT_LINES[1:]),
    ("a descriptor of the same fields is left alone", ["front"], '[QX_SPOOLER_QUEUE]\nFrontQ = ""\n',
     None, None, 0,
     sections('[QX_SPOOLER_QUEUE]\nFrontQ = ""\n', '[QX_SPOOLER_PRINTER]\nFront = "LPT2;DOT;FrontQ;"\n',
              '[QX_SPOOLER_QUEUE_DD]\nFrontQ = "DOT;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nFrontQ = hex: 07\n"), None,
     ["add system QX_SPOOLER_PRINTER Front", "add system QX_SPOOLER_QUEUE_DD FrontQ",
      "add system QX_SPOOLER_QUEUE_DDDATA FrontQ"]),
    ("keys from an empty key name on are never backed up, so never in the way", ["front"],
     '[QX_DD_Front,DOT]\n"" = "x"\nK = "v"\n', None, None, 0,
     sections('[QX_DD_Front,DOT]\n"" = "x"\nK = "v"\n',
              '[QX_SPOOLER_PRINTER]\nFront = "LPT2;DOT;FrontQ;"\n',
              '[QX_SPOOLER_QUEUE]\nFrontQ = ";5;0;0;;;"\n', '[QX_SPOOLER_QUEUE_DD]\nFrontQ = "DOT;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nFrontQ = hex: 07\n"), None,
     ["add system QX_SPOOLER_PRINTER Front", "add system QX_SPOOLER_QUEUE FrontQ",
      "add system QX_SPOOLER_QUEUE_DD FrontQ", "add system QX_SPOOLER_QUEUE_DDDATA FrontQ"]),
    ("keys in another order are written in the backup's", ["plot"],
     '[QX_DD_Plotter,LASER]\nTray = "upper"\nResolution = hex: 58 02 58 02\n', None, None, 0,
     sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES[:4] + ["change system QX_DD_Plotter,LASER Resolution",
                       "change system QX_DD_Plotter,LASER Tray"]),
]

# Each conflict of what is written: backup, system before, user before; then
# with --replace the texts after and the output lines.
CONFLICTS = [
    ("system definition's port", "plot",
     '[QX_SPOOLER_PRINTER]\nPlotter = "LPT9;LASER,INKJET;Draft;Plotter in room 4;x"\n', None,
     PLOT_SYSTEM.replace('"LPT1;LASER,INKJET;PlotQ;Plotter in room 4"',
                         '"LPT1;LASER,INKJET;Draft,PlotQ;Plotter in room 4;x"'), None,
     ["change system QX_SPOOLER_PRINTER Plotter"] + PLOT_LINES[1:]),
    ("user definition without the driver", "plot", None,
     '[QX_SPOOLER_PRINTER]\nPlotter = "LPT1;DOT;PlotQ;"\n', PLOT_SYSTEM, "[QX_SPOOLER_PRINTER]\n",
     ["remove user QX_SPOOLER_PRINTER Plotter"] + PLOT_LINES),
    ("needed user definition without the driver", "cust", None,
     '[QX_SPOOLER_PRINTER]\nCust = "L;Y;Q;"\n', CUST_SYSTEM,
     '[QX_SPOOLER_PRINTER]\nCust = "L;X,D;Q;"\n', ["change user QX_SPOOLER_PRINTER Cust"] + CUST_LINES),
    ("queue descriptor", "plot", '[QX_SPOOLER_QUEUE]\nPlotQ = "other"\n', None,
     sections("[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE, "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER,
              '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n", PLOT_PROPERTIES), None,
     PLOT_LINES[:1] + ["change system QX_SPOOLER_QUEUE PlotQ"] + PLOT_LINES[2:]),
    ("system queue driver", "plot", '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "DOT;"\n', None,
     sections('[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n', "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER,
              "[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE,
              "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n", PLOT_PROPERTIES), None,
     PLOT_LINES[:2] + ["change system QX_SPOOLER_QUEUE_DD PlotQ"] + PLOT_LINES[3:]),
    ("user queue driver", "plot", None, '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "DOT;"\n', PLOT_SYSTEM,
     "[QX_SPOOLER_QUEUE_DD]\n", ["remove user QX_SPOOLER_QUEUE_DD PlotQ"] + PLOT_LINES),
    ("job properties", "plot", "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 01\n", None,
     sections("[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n",
              "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER, "[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE,
              '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n', PLOT_PROPERTIES), None,
     PLOT_LINES[:3] + ["change system QX_SPOOLER_QUEUE_DDDATA PlotQ"] + PLOT_LINES[4:]),
    ("system job properties before the user's", "draft",
     "[QX_SPOOLER_QUEUE_DDDATA]\nDraft = hex: 09\n", None,
     sections("[QX_SPOOLER_QUEUE_DDDATA]\n", DRAFT_SYSTEM_ADDED), DRAFT_USER,
     DRAFT_LINES + ["remove system QX_SPOOLER_QUEUE_DDDATA Draft"]),
    ("a printer-properties key the backup lacks", "plot", '[QX_DD_Plotter,LASER]\nExtra = "x"\n',
     None, sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES + ["remove system QX_DD_Plotter,LASER Extra"]),
    ("system printer properties before the user's", "draft",
     "[QX_DD_Plotter,INKJET]\nMode = hex: 02\n", None,
     sections("[QX_DD_Plotter,INKJET]\n", DRAFT_SYSTEM_ADDED), DRAFT_USER,
     DRAFT_LINES + ["remove system QX_DD_Plotter,INKJET Mode"]),
    ("printer properties the backup does not hold", "front", None, '[QX_DD_Front,DOT]\nK = "v"\n',
     sections('[QX_SPOOLER_PRINTER]\nFront = "LPT2;DOT;FrontQ;"\n',
              '[QX_SPOOLER_QUEUE]\nFrontQ = ";5;0;0;;;"\n', '[QX_SPOOLER_QUEUE_DD]\nFrontQ = "DOT;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nFrontQ = hex: 07\n"), "[QX_DD_Front,DOT]\n",
     ["remove user QX_DD_Front,DOT K", "add system QX_SPOOLER_PRINTER Front",
      "add system QX_SPOOLER_QUEUE FrontQ", "add system QX_SPOOLER_QUEUE_DD FrontQ",
      "add system QX_SPOOLER_QUEUE_DDDATA FrontQ"]),
]


def output(lines, status, keys, dry_run=False):
    if status != 0:
        return b""
    text = "".join(line.replace(" ", "\t") + "\n" for line in lines)
    if dry_run:
        text += "would restore: %d items, %d printer-properties keys\n" % (len(lines), keys)
    elif lines:
        text += "restored: %d items, %d printer-properties keys\n" % (len(lines), keys)
    else:
        text += "nothing to change: %d printer-properties keys\n" % keys
    return text.encode("latin-1")


def key_count(backup):
    records, _ = parse_records(backup)
    return (len(records) - 6) // 2


def snapshot(box):
    """Each profile's bytes, mode, inode and modification time (None when
    missing), and the names in their directory but the backups a test puts
    there: a file the restore left there shows."""
    state = []
    for path in (box.system, box.user):
        if os.path.exists(path):
            info = os.stat(path)
            state.append((read_file(path), info.st_mode, info.st_ino, info.st_mtime_ns))
        else:
            state.append(None)
    state.append(sorted(name for name in os.listdir(box.dir) if not name.endswith(".bak")))
    return state


def valid_records():
    """A small valid backup built record by record: printer P, queue Q, driver DRV."""
    return [(0, b"P"), (0, device_record("P", "LPT1", "c", "DRV")), (0, b"Q"),
            (0, queue_record("Q", driver="DRV", driver_data=b"\x01", printers="P")), (0, b"DRV"),
            (2, b"\x01"), (2, b"K"), (2, b"v\0"), (2, b"L"), (2, b"w\0")]


class RestoreTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.boxes = []
        cls.backups = {}
        for name, argument, env, change in BACKUPS:
            system = SOURCE_SYSTEM if change is None else SOURCE_SYSTEM.replace(*change)
            box = Sandbox(system=system, user=SOURCE_USER)
            cls.boxes.append(box)
            path = os.path.join(box.dir, name + ".bak")
            result = box.run(argument, path, env=env)
            assert result.status == 0, result.stdout
            cls.backups[name] = path

    @classmethod
    def tearDownClass(cls):
        for box in cls.boxes:
            box.close()

    def restore(self, box, args, env=None):
        return run_restore(box, *[self.backups.get(a, a) for a in args], env=env)

    def keys(self, names):
        return sum(key_count(read_file(self.backups[n])) for n in names if n in self.backups)

    def check_case(self, args, system, user, env, status, system_after, user_after, lines):
        with Sandbox(system=system, user=user) as box:
            before = snapshot(box)
            got_status, out, err = self.restore(box, args, env)
            self.assertEqual(got_status, status, err)
            self.assertEqual(out, output(lines, status, self.keys(args), "--dry-run" in args))
            if status != 0 or "--dry-run" in args:
                self.assertEqual(snapshot(box), before)
                if status != 0:
                    self.assertRegex(err, rb"^(vestril-restore: [^\n]*\n)+$")
                return
            self.assertEqual(err, b"")
            self.assertEqual(read_file(box.system), system_after.encode("latin-1"))
            self.assertEqual(read_file(box.user),
                             None if user_after is None else user_after.encode("latin-1"))

    def test_golden_table(self):
        for name, args, system, user, env, status, system_after, user_after, lines in GOLDEN:
            with self.subTest(name):
                self.check_case(args, system, user, env, status, system_after, user_after, lines)

    def test_each_conflict_refused_then_settled_by_replace(self):
        for name, backup, system, user, system_after, user_after, lines in CONFLICTS:
            with self.subTest(name):
                with Sandbox(system=system, user=user) as box:
                    before = snapshot(box)
                    status, out, err = self.restore(box, [backup])
                    self.assertEqual((status, out), (3, b""))
                    self.assertRegex(err, rb"^(vestril-restore: conflict: [^\n]*\n)+$")
                    self.assertEqual(snapshot(box), before)
                self.check_case(["--replace", backup], system, user, None, 0, system_after,
                                user_after, lines)

    def test_onto_its_own_source_nothing_is_written(self):
        with Sandbox(system=SOURCE_SYSTEM, user=SOURCE_USER) as box:
            before = snapshot(box)
            for backup in ("plot", "draft", "front", "cust"):
                status, out, err = self.restore(box, [backup])
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, output([], 0, self.keys([backup])))
            self.assertEqual(snapshot(box), before)

    def test_restored_profiles_back_up_to_the_same_records(self):
        with Sandbox() as box:
            status, _, err = self.restore(box, ["plot", "draft", "cust"])
            self.assertEqual(status, 0, err)
            for name, argument in (("plot", "Plotter.PlotQ"), ("draft", "Plotter.Draft"),
                                   ("cust", "Cust.Q")):
                result = box.run(argument, box.out)
                self.assertEqual(result.status, 0, result.stdout)
                self.assertEqual(result.output, read_file(self.backups[name]), name)

    def test_damaged_backups_are_refused_with_offset_and_reason(self):
        plot = read_file(self.backups["plot"])
        records, _ = parse_records(plot)
        ends = []  # file offset behind each record
        for _, data, position in records:
            ends.append(position + 4)
        good = valid_records()

        def with_record(index, source=None, data=None):
            changed = list(good)
            old_source, old_data = changed[index]
            changed[index] = (old_source if source is None else source,
                              old_data if data is None else data)
            return backup_file(changed)

        def word(record, at, value):
            record = bytearray(record)
            struct.pack_into("<I", record, at, value)
            return bytes(record)

        device = good[1][1]
        queue = good[3][1]
        device_at = 8 + len(good[0][1]) + 4  # the device record's data
        queue_start = len(backup_file(good[:3]))
        wrong_position = bytearray(plot)
        struct.pack_into("<I", wrong_position, ends[0] - 4, 99)
        cases = [
            # name, bytes, offset, reason
            ("cut inside a record", plot[:-3], len(plot) - 4, b"position field"),
            ("cut between a key name and its data", plot[:ends[6]], ends[6], b"key-data"),
            ("wrong position", bytes(wrong_position), ends[0] - 4, b"position field holds 99"),
            ("wrong source", with_record(0, source=1), 0, b"source 1"),
            ("device address outside", with_record(1, data=word(device, 8, 4000)),
             device_at + 8, b"past the end"),
            ("queue address outside", with_record(3, data=word(queue, 24, 4000)),
             queue_start + 4 + 24, b"past the end"),
            ("printer-name record differs from the device record",
             with_record(0, data=b"R"), device_at, b"printer name differs"),
            ("queue-name record differs from the queue record",
             backup_file(good[:2] + [(0, b"Z")] + good[3:]), queue_start + 4, b"queue name"),
            ("priority out of range", with_record(3, data=queue[:4] + b"\x0a\x00" + queue[6:]),
             queue_start + 4 + 4, b"priority 10"),
            ("job properties differ from the driver data", with_record(5, data=b"\x02"),
             len(backup_file(good[:5])), b"driver data"),
            ("a key twice", backup_file(good[:8] + good[6:8]), len(backup_file(good[:8])),
             b"repeats an earlier key"),
        ]
        with Sandbox() as box:
            self.assertEqual(self.restore_bytes(box, backup_file(good))[0], 0)
        for name, data, offset, reason in cases:
            with self.subTest(name):
                with Sandbox(system="# kept\n") as box:
                    before = snapshot(box)
                    status, out, err = self.restore_bytes(box, data)
                    self.assertEqual((status, out), (1, b""))
                    self.assertIn(b": offset %d: " % offset, err)
                    self.assertIn(reason, err)
                    self.assertEqual(snapshot(box), before)

    def test_verification_refuses_what_the_profiles_cannot_give_back(self):
        good = valid_records()
        device = bytearray(good[1][1])
        struct.pack_into("<H", device, 30, 30)  # a timeout the spooler never reports
        cases = [
            # name, records, reason
            ("a device field no profile holds", good[:1] + [(0, bytes(device))] + good[2:],
             b"P.Q: the device record differs (job id, status, time or timeout)"),
            ("a key of size 0 fails the backup", good[:7] + [(2, b"")] + good[8:],
             b"P.Q: the backup of the new profiles failed: Error #05: Can't allocate memory"
             b" ([QX_DD_P,DRV] \"K\" at "),
        ]
        for name, records, reason in cases:
            with self.subTest(name):
                with Sandbox(system="# kept\n") as box:
                    before = snapshot(box)
                    status, out, err = self.restore_bytes(box, backup_file(records))
                    self.assertEqual((status, out), (1, b""))
                    self.assertIn(b"vestril-restore: verification failed: " + reason, err)
                    # One line, the backup's own explanation in it where it gave one.
                    self.assertEqual(err.count(b"\n"), 1, err)
                    self.assertEqual(snapshot(box), before)

    def restore_bytes(self, box, data, *options):
        path = os.path.join(box.dir, "given.bak")
        with open(path, "wb") as f:
            f.write(data)
        return run_restore(box, *options, path)

    def test_unusable_profiles_refuse_with_status_4(self):
        cases = [
            ("malformed system profile", "[A]\nbroken\n", None, b"system.prf:2: "),
            ("malformed user profile", None, "x = 1\n", b"user.prf:1: "),
        ]
        for name, system, user, reason in cases:
            with self.subTest(name):
                with Sandbox(system=system, user=user) as box:
                    before = snapshot(box)
                    status, out, err = self.restore(box, ["plot"])
                    self.assertEqual((status, out), (4, b""))
                    self.assertIn(reason, err)
                    self.assertEqual(snapshot(box), before)

    def test_the_first_step_that_fails_decides(self):
        plot = read_file(self.backups["plot"])
        conflict = '[QX_SPOOLER_QUEUE]\nPlotQ = "other"\n'
        cases = [
            # name, backup bytes, system profile, status
            ("a damaged backup before a malformed profile", plot[:-1], "broken\n", 1),
            ("a malformed profile before a conflict", plot, conflict + "broken\n", 4),
            # The device record's timeout (its data begins at 19) no profile can give.
            ("a conflict before the verification", plot[:49] + b"\x1e" + plot[50:], conflict, 3),
            ("a failed verification", plot[:49] + b"\x1e" + plot[50:], None, 1),
        ]
        for name, data, system, status in cases:
            with self.subTest(name):
                with Sandbox(system=system) as box:
                    self.assertEqual(self.restore_bytes(box, data)[0], status)

    def test_a_profile_that_cannot_be_written_fails_the_dry_run_too(self):
        with Sandbox() as box:
            blocker = os.path.join(box.dir, "file")
            with open(blocker, "wb") as f:
                f.write(b"not a directory")
            env = {"VESTRIL_SYSTEM_PROFILE": os.path.join(blocker, "system.prf")}
            for options in ([], ["--dry-run"]):
                with self.subTest(options=options):
                    status, out, err = self.restore(box, options + ["plot"], env)
                    self.assertEqual((status, out), (4, b""), err)
                    self.assertIn(b"system.prf", err)
            self.assertEqual(read_file(blocker), b"not a directory")

    def test_user_profile_that_cannot_be_located(self):
        with Sandbox() as box:
            env = {"VESTRIL_USER_PROFILE": "", "HOME": "", "XDG_CONFIG_HOME": ""}
            self.assertEqual(self.restore(box, ["plot"], env)[0], 0)  # needs no user profile
            status, _, err = self.restore(box, ["draft"], env)
            self.assertEqual(status, 4, err)
            self.assertIn(b"user profile cannot be located", err)

    def test_command_line(self):
        cases = [
            # arguments, status, standard output
            (["--help"], 0, b"Usage: vestril-restore [--dry-run] [--replace] "
                            b"[--as PRINTER[.QUEUE]] BACKUP...\n"),
            (["--version"], 0, b"vestril-restore 1.0\n"),
            ([], 2, b""),
            (["--bogus", "plot"], 2, b""),
            (["plot", "--dry-run"], 2, b""),
            (["--as", "A", "plot", "front"], 2, b""),
            (["--as", "", "plot"], 2, b""),
            (["--as", "A;B", "plot"], 2, b""),
            (["--as", "A,B", "plot"], 2, b""),
            (["--as", "A.", "plot"], 2, b""),
            (["--as"], 2, b""),
            (["missing.bak"], 2, b""),
        ]
        with Sandbox() as box:
            for args, status, out in cases:
                with self.subTest(args=args):
                    got_status, got_out, err = self.restore(box, args)
                    self.assertEqual((got_status, got_out), (status, out), err)
                    if status != 0:
                        self.assertTrue(err.startswith(b"vestril-restore: "), err)
            self.assertFalse(os.path.exists(box.system))
            # Options in any order; -- ends them, after it a name may start with -.
            os.symlink(self.backups["plot"], os.path.join(box.dir, "-p.bak"))
            status, _, err = run_restore(box, "--dry-run", "--replace", "--",
                                         os.path.join(box.dir, "-p.bak"))
            self.assertEqual(status, 0, err)

    def test_inspector_prints_its_version(self):
        import subprocess
        from harness import VESTRIL_INSPECT
        proc = subprocess.run([VESTRIL_INSPECT, "--version"], capture_output=True)
        self.assertEqual((proc.returncode, proc.stdout), (0, b"vestril-inspect 1.0\n"))


if __name__ == "__main__":
    unittest.main()

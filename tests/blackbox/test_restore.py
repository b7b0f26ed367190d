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
    ("plot_tray", "Plotter.PlotQ", None, ('Tray = "upper"', 'Tray = "lower"')),
    ("plot_more", "Plotter.PlotQ", None, ('Tray = "upper"\n', 'Tray = "upper"\nMore = hex: 01\n')),
    ("plot_first", "Plotter.PlotQ", None, ("LASER]\nResolution", "LASER]\nMore = hex: 01\nResolution")),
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


def conflict(profile, item, what, held, given):
    """One conflict line with the profiles, as standard error gives it."""
    return (f"vestril-restore: conflict: {profile} profile {item}: {what}: "
            f"the profile holds {held}; the backup gives {given}")


LONG_TEXT_SHOWN = '"q\\x22\\x5c\\x09' + "x" * 60 + '" \u2026 (74 bytes)'
LONG_DATA = bytes(range(65))
LONG_DATA_SHOWN = "hex: " + " ".join("%02x" % b for b in LONG_DATA[:64]) + " \u2026 (65 bytes)"
PLOT_RESOLUTION = "QX_DD_Plotter,LASER Resolution"

# Each conflict of what is written: backup, system before, user before; the
# conflict lines it gives; then with --replace the texts after and the output
# lines.
CONFLICTS = [
    ("system definition's port", "plot",
     '[QX_SPOOLER_PRINTER]\nPlotter = "LPT9;LASER,INKJET;Draft;Plotter in room 4;x"\n', None,
     [conflict("system", "QX_SPOOLER_PRINTER Plotter", "holds another port, driver list or comment",
               '"LPT9;LASER,INKJET;Draft;Plotter in room 4;x"',
               '"LPT1;LASER,INKJET;Draft,PlotQ;Plotter in room 4;x"')],
     PLOT_SYSTEM.replace('"LPT1;LASER,INKJET;PlotQ;Plotter in room 4"',
                         '"LPT1;LASER,INKJET;Draft,PlotQ;Plotter in room 4;x"'), None,
     ["change system QX_SPOOLER_PRINTER Plotter"] + PLOT_LINES[1:]),
    ("user definition without the driver", "plot", None,
     '[QX_SPOOLER_PRINTER]\nPlotter = "LPT1;DOT;PlotQ;"\n',
     [conflict("user", "QX_SPOOLER_PRINTER Plotter", "its driver list lacks a driver",
               '"LPT1;DOT;PlotQ;"', "(none)")],
     PLOT_SYSTEM, "[QX_SPOOLER_PRINTER]\n",
     ["remove user QX_SPOOLER_PRINTER Plotter"] + PLOT_LINES),
    ("needed user definition without the driver", "cust", None,
     '[QX_SPOOLER_PRINTER]\nCust = "L;Y;Q;"\n',
     [conflict("user", "QX_SPOOLER_PRINTER Cust", "its driver list lacks a driver", '"L;Y;Q;"',
               '"L;X,D;Q;"')],
     CUST_SYSTEM, '[QX_SPOOLER_PRINTER]\nCust = "L;X,D;Q;"\n',
     ["change user QX_SPOOLER_PRINTER Cust"] + CUST_LINES),
    ("queue descriptor", "plot", '[QX_SPOOLER_QUEUE]\nPlotQ = "other"\n', None,
     [conflict("system", "QX_SPOOLER_QUEUE PlotQ", "holds another descriptor", '"other"',
               '"Plot queue;3;60;1200;sep.txt;PROC;copies=2"')],
     sections("[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE, "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER,
              '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n", PLOT_PROPERTIES), None,
     PLOT_LINES[:1] + ["change system QX_SPOOLER_QUEUE PlotQ"] + PLOT_LINES[2:]),
    ("system queue driver", "plot", '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "DOT;"\n', None,
     [conflict("system", "QX_SPOOLER_QUEUE_DD PlotQ", "names another driver", '"DOT;"',
               '"LASER;"')],
     sections('[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n', "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER,
              "[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE,
              "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n", PLOT_PROPERTIES), None,
     PLOT_LINES[:2] + ["change system QX_SPOOLER_QUEUE_DD PlotQ"] + PLOT_LINES[3:]),
    ("user queue driver", "plot", None, '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "DOT;"\n',
     [conflict("user", "QX_SPOOLER_QUEUE_DD PlotQ", "names another driver", '"DOT;"', "(none)")],
     PLOT_SYSTEM, "[QX_SPOOLER_QUEUE_DD]\n", ["remove user QX_SPOOLER_QUEUE_DD PlotQ"] + PLOT_LINES),
    ("job properties", "plot", "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 01\n", None,
     [conflict("system", "QX_SPOOLER_QUEUE_DDDATA PlotQ", "holds other job properties", "hex: 01",
               "hex: 00 01 a0 ff 0a")],
     sections("[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n",
              "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER, "[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE,
              '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n', PLOT_PROPERTIES), None,
     PLOT_LINES[:3] + ["change system QX_SPOOLER_QUEUE_DDDATA PlotQ"] + PLOT_LINES[4:]),
    ("system job properties before the user's", "draft",
     "[QX_SPOOLER_QUEUE_DDDATA]\nDraft = hex: 09\n", None,
     [conflict("system", "QX_SPOOLER_QUEUE_DDDATA Draft",
               "holds job properties, which would hide the user profile's", "hex: 09", "(none)")],
     sections("[QX_SPOOLER_QUEUE_DDDATA]\n", DRAFT_SYSTEM_ADDED), DRAFT_USER,
     DRAFT_LINES + ["remove system QX_SPOOLER_QUEUE_DDDATA Draft"]),
    ("a printer-properties key the backup lacks", "plot", '[QX_DD_Plotter,LASER]\nExtra = "x"\n',
     None, [conflict("system", "QX_DD_Plotter,LASER Extra", "a key the backup does not hold",
                     '"x"', "(none)")],
     sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES + ["remove system QX_DD_Plotter,LASER Extra"]),
    ("a changed key alone", "plot",
     '[QX_DD_Plotter,LASER]\nResolution = hex: 58 02 58 03\nTray = "upper"\n', None,
     [conflict("system", PLOT_RESOLUTION, "holds other data", "hex: 58 02 58 03",
               "hex: 58 02 58 02")],
     sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES[:4] + ["change system " + PLOT_RESOLUTION]),
    ("a changed key beside an extra key", "plot",
     '[QX_DD_Plotter,LASER]\nResolution = "600"\nExtra = hex:\nTray = "upper"\n', None,
     [conflict("system", PLOT_RESOLUTION, "holds other data", '"600"', "hex: 58 02 58 02"),
      conflict("system", "QX_DD_Plotter,LASER Extra", "a key the backup does not hold", "hex:",
               "(none)")],
     sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES[:4] + ["change system " + PLOT_RESOLUTION,
                       "remove system QX_DD_Plotter,LASER Extra"]),
    ("changed keys out of order, shown shortened", "plot",
     '[QX_DD_Plotter,LASER]\nTray = "q\\"\\\\\\x09' + "x" * 70 + '"\nResolution = hex: ' +
     " ".join("%02x" % b for b in LONG_DATA) + "\n", None,
     [conflict("system", PLOT_RESOLUTION, "holds other data", LONG_DATA_SHOWN,
               "hex: 58 02 58 02"),
      conflict("system", "QX_DD_Plotter,LASER Tray", "holds other data", LONG_TEXT_SHOWN,
               '"upper"')],
     sections(PLOT_PROPERTIES, plot_system(properties=None)), None,
     PLOT_LINES[:4] + ["change system " + PLOT_RESOLUTION,
                       "change system QX_DD_Plotter,LASER Tray"]),
    ("a changed key of the user profile", "draft", None, "[QX_DD_Plotter,INKJET]\nMode = hex: 02\n",
     [conflict("user", "QX_DD_Plotter,INKJET Mode", "holds other data", "hex: 02", "hex: 01")],
     DRAFT_SYSTEM_ADDED, sections("[QX_DD_Plotter,INKJET]\nMode = hex: 01\n",
                                  "[QX_SPOOLER_QUEUE_DDDATA]\nDraft = hex: 05 06\n"),
     ["add user QX_SPOOLER_QUEUE_DDDATA Draft", "change user QX_DD_Plotter,INKJET Mode"] +
     DRAFT_LINES[2:]),
    ("system printer properties before the user's", "draft",
     "[QX_DD_Plotter,INKJET]\nMode = hex: 02\n", None,
     [conflict("system", "QX_DD_Plotter,INKJET Mode",
               "the system profile's printer properties would hide the user profile's", "hex: 02",
               "(none)")],
     sections("[QX_DD_Plotter,INKJET]\n", DRAFT_SYSTEM_ADDED), DRAFT_USER,
     DRAFT_LINES + ["remove system QX_DD_Plotter,INKJET Mode"]),
    ("printer properties the backup does not hold", "front", None, '[QX_DD_Front,DOT]\nK = "v"\n',
     [conflict("user", "QX_DD_Front,DOT K", "the backup holds no printer properties", '"v"',
               "(none)")],
     sections('[QX_SPOOLER_PRINTER]\nFront = "LPT2;DOT;FrontQ;"\n',
              '[QX_SPOOLER_QUEUE]\nFrontQ = ";5;0;0;;;"\n', '[QX_SPOOLER_QUEUE_DD]\nFrontQ = "DOT;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nFrontQ = hex: 07\n"), "[QX_DD_Front,DOT]\n",
     ["remove user QX_DD_Front,DOT K", "add system QX_SPOOLER_PRINTER Front",
      "add system QX_SPOOLER_QUEUE FrontQ", "add system QX_SPOOLER_QUEUE_DD FrontQ",
      "add system QX_SPOOLER_QUEUE_DDDATA FrontQ"]),
]

# A descriptor that differs in any one field is another descriptor.
CONFLICTS += [
    ("queue descriptor differing in " + what, "plot", '[QX_SPOOLER_QUEUE]\nPlotQ = "%s"\n' % present,
     None,
     [conflict("system", "QX_SPOOLER_QUEUE PlotQ", "holds another descriptor", '"%s"' % present,
               '"Plot queue;3;60;1200;sep.txt;PROC;copies=2"')],
     sections("[QX_SPOOLER_QUEUE]\n" + PLOT_QUEUE, "[QX_SPOOLER_PRINTER]\n" + PLOT_PRINTER,
              '[QX_SPOOLER_QUEUE_DD]\nPlotQ = "LASER;"\n',
              "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: 00 01 a0 ff 0a\n", PLOT_PROPERTIES), None,
     PLOT_LINES[:1] + ["change system QX_SPOOLER_QUEUE PlotQ"] + PLOT_LINES[2:])
    for what, present in (("its until time", "Plot queue;3;60;1201;sep.txt;PROC;copies=2"),
                          ("its parameters", "Plot queue;3;60;1200;sep.txt;PROC;copies=3"))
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
        for name, backup, system, user, lines, system_after, user_after, changes in CONFLICTS:
            want = "".join(line + "\n" for line in lines)
            want += "vestril-restore: --replace changes these %d items\n" % len(lines)
            for dry_run in ([], ["--dry-run"]):
                with self.subTest(name, dry_run=dry_run):
                    with Sandbox(system=system, user=user) as box:
                        before = snapshot(box)
                        status, out, err = self.restore(box, dry_run + [backup])
                        self.assertEqual((status, out), (3, b""))
                        self.assertEqual(err, want.encode())
                        self.assertEqual(snapshot(box), before)
                    self.check_case(dry_run + ["--replace", backup], system, user, None, 0,
                                    system_after, user_after, changes)

    def test_conflicts_between_backups_name_the_item_and_both_values(self):
        conflict_with_profile = '[QX_SPOOLER_QUEUE]\nPlotQ = "other"\n'
        cases = [
            # name, backups, system before, lines ({name} for a backup's path)
            ("another port", ["plot", "draft9"], None,
             ["{plot} and {draft9} give QX_SPOOLER_PRINTER Plotter different values: "
              '{plot} gives "LPT1;LASER,INKJET;PlotQ;Plotter in room 4"; '
              '{draft9} gives "LPT9;LASER,INKJET;Draft;Plotter in room 4"']),
            # No --replace line: it would not settle this.
            ("another key, beside a conflict with the profile", ["plot", "plot_tray"],
             conflict_with_profile,
             [conflict("system", "QX_SPOOLER_QUEUE PlotQ", "holds another descriptor", '"other"',
                       '"Plot queue;3;60;1200;sep.txt;PROC;copies=2"'),
              '{plot} and {plot_tray} give QX_DD_Plotter,LASER Tray different values: '
              '{plot} gives "upper"; {plot_tray} gives "lower"']),
            ("a key more", ["plot_more", "plot"], None,
             ['{plot_more} and {plot} give QX_DD_Plotter,LASER More different values: '
              '{plot_more} gives hex: 01; {plot} gives (none)']),
            # Named by the key that differs, not by the first place the lists part.
            ("a key more before the others", ["plot", "plot_first"], None,
             ['{plot} and {plot_first} give QX_DD_Plotter,LASER More different values: '
              '{plot} gives (none); {plot_first} gives hex: 01']),
        ]
        for name, backups, system, lines in cases:
            with self.subTest(name):
                with Sandbox(system=system) as box:
                    before = snapshot(box)
                    status, out, err = self.restore(box, backups)
                    self.assertEqual((status, out), (3, b""))
                    paths = {n: self.backups[n] for n in backups}
                    want = "".join(
                        (line if line.startswith("vestril") else
                         "vestril-restore: conflict between backups: " + line.format(**paths))
                        + "\n" for line in lines)
                    self.assertEqual(err, want.encode())
                    self.assertEqual(snapshot(box), before)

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
        struct.pack_into("<I", wrong_position, ends[1] - 4, 99)
        cases = [
            # name, bytes, offset, reason
            ("cut inside a record", plot[:-3], len(plot) - 4, b"position field"),
            ("cut between a key name and its data", plot[:ends[6]], ends[6], b"key-data"),
            ("wrong position", bytes(wrong_position), ends[1] - 4, b"position field holds 99"),
            ("wrong source", with_record(2, source=1), len(backup_file(good[:2])), b"source 1"),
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

    def test_a_file_that_does_not_begin_as_a_backup_is_none(self):
        plot = read_file(self.backups["plot"])
        first = backup_file([(0, b"P")])  # 9 bytes: a whole first record
        cases = [
            # name, bytes
            ("empty", b""),
            ("shorter than a record", first[:7]),
            ("cut inside the first record", first[:8]),
            ("text", b"Plotter.PlotQ backed up\n"),
            ("a manifest", b'{"pairs": []}'),
            ("a compressed file", b"\x1f\x8b\x08\x00" + bytes(20)),
            ("a first record of source 2", backup_file([(2, b"P")]) + plot[9:]),
            ("a first record of no bytes", backup_file([(0, b"")]) + plot),
            ("a first position field one off", first[:5] + b"\x06" + first[6:] + plot[9:]),
        ]
        for name, data in cases:
            with self.subTest(name):
                with Sandbox(system="# kept\n") as box:
                    before = snapshot(box)
                    status, out, err = self.restore_bytes(box, data)
                    self.assertEqual((status, out, err), (
                        1, b"", b"vestril-restore: " + os.path.join(box.dir, "given.bak").encode()
                        + b": not a backup written by vestril\n"))
                    self.assertEqual(snapshot(box), before)
        with Sandbox() as box:  # what begins as a backup is checked record by record
            status, _, err = self.restore_bytes(box, first)
            self.assertEqual(status, 1)
            self.assertIn(b": offset 9: ", err)

    def test_standard_input_as_a_backup(self):
        import subprocess
        from harness import VESTRIL_RESTORE
        plot = read_file(self.backups["plot"])
        with Sandbox() as box:
            def restore(data, *args):
                proc = subprocess.run([VESTRIL_RESTORE, *args], input=data, capture_output=True,
                                      env=box.env())
                return proc.returncode, proc.stdout, proc.stderr
            self.assertEqual(restore(b"", "-"),
                             (1, b"", b"vestril-restore: -: not a backup written by vestril\n"))
            self.assertEqual(restore(plot[:-1], "--dry-run", "-")[0], 1)
            status, out, err = restore(plot, "--dry-run", self.backups["front"], "-")
            self.assertEqual((status, err), (0, b""))
            self.assertIn(b"\tQX_SPOOLER_PRINTER\tPlotter\n", out)
            self.assertFalse(os.path.exists(box.system))
            status, out, err = restore(plot, "-")
            self.assertEqual((status, out, err), (0, output(PLOT_LINES, 0, 2), b""))
            self.assertEqual(read_file(box.system), PLOT_SYSTEM.encode())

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
        usage = b"Usage: vestril-restore [--dry-run] [--replace] [--as PRINTER[.QUEUE]] BACKUP...\n"
        cases = [
            # arguments, status, standard output
            (["--help"], 0, usage),
            (["-h"], 0, usage),
            (["--he"], 0, usage),
            (["--version"], 0, b"vestril-restore 1.0\n"),
            (["--vers"], 0, b"vestril-restore 1.0\n"),
            (["--dry-run=yes", "plot"], 2, b""),
            (["-x", "plot"], 2, b""),
            (["-", "-"], 2, b""),
            (["plot", "--", "front"], 2, b""),
            (["plot", "-x"], 2, b""),
            (["--as=A", "--as=B", "plot"], 2, b""),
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
            # Abbreviations and --as=NAME; "--" as the value of --as ends nothing.
            for args in (["--dry", "--rep", "--as=Big", "plot"], ["--dry", "--as", "--", "plot"]):
                with self.subTest(args=args):
                    status, out, err = self.restore(box, args)
                    self.assertEqual(status, 0, err)
                    self.assertIn(b"\tQX_SPOOLER_PRINTER\t" + args[-2].split("=")[-1].encode()
                                  + b"\n", out)
            self.assertEqual(self.restore(box, ["--dry", "--as", "--", "plot", "-x"])[0], 2)
            self.assertFalse(os.path.exists(box.system))

    def test_inspector_prints_its_version(self):
        import subprocess
        from harness import VESTRIL_INSPECT
        proc = subprocess.run([VESTRIL_INSPECT, "--version"], capture_output=True)
        self.assertEqual((proc.returncode, proc.stdout), (0, b"vestril-inspect 1.0\n"))


if __name__ == "__main__":
    unittest.main()

"""Every error line is followed by one line on standard error that names what
failed and where; standard output stays as it always was. One row per error
number that a fixture or a real fault produces."""
import unittest

from harness import (BANNER, NO_PRINTERS, USAGE, Sandbox, error_line, fault_number, is_call,
                     progress)

SYSTEM = r'''
[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER,INKJET;PlotQ,Draft,NoJob,Wrong,Prio,Lost;Plotter in room 4"
Short = "LPT2;DOT"
Over = "LPT3;DOT;OverQ;"

[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"
Draft = ""
NoJob = ""
Wrong = ""
Prio = "Urgent;12"
OverQ = ""

[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
Draft = "INKJET;"
NoJob = "LASER;"
Wrong = "DOT;"
Prio = "LASER;"
OverQ = "DOT;"

[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01
Draft = hex: 05
Wrong = hex: 01
Prio = hex: 01
OverQ = hex: 01

[QX_DD_Plotter,INKJET]
Empty = hex:
'''
LASER_KEYS = "[QX_DD_Plotter,LASER]\nResolution = hex: 58 02\n"

USER = r'''
[QX_SPOOLER_PRINTER]
Mine = "LPT9;LASER;MineQ;"
Over = "LPT3;DOT"
'''

# Listings that fail at their first printer.
LIST_NO_SEMICOLON = '[QX_SPOOLER_PRINTER]\nNone = "LPT1"\n'
LIST_TWO_SEMICOLONS = '[QX_SPOOLER_PRINTER]\nTwo = "LPT1;DRV;Q"\n'
LIST_LONG = '[QX_SPOOLER_PRINTER]\nBig = "LPT1;DRV;Q;%s"\n' % ("x" * 600)
LIST_NO_DRIVER_VALUE = '[QX_SPOOLER_PRINTER]\nR = "LPT1;DRV;Missing;"\n'

TOO_LARGE = 65536
PLOT = progress("Plotter", "PlotQ", "LASER")
LIST = BANNER + USAGE


def backup_failed(number, names=("Plotter", "PlotQ", "LASER")):
    return BANNER + progress(*names) + error_line(number)


def hex_bytes(count):
    return " ".join(["01"] * count)


ROWS = [
    # error, arguments, faults (kind@call/field... names the call to fail),
    # the system profile (or system and user), stdout, the detail ({sys},
    # {user}, {out}, {dir}: the sandbox's). A listing has an empty user profile.
    (1, ("Mine.MineQ",), None, SYSTEM, BANNER + error_line(1),
     'printer "Mine": [QX_SPOOLER_PRINTER] "Mine" is not in {sys}; {user}:3 defines it, but printers must be '
     'defined in the system profile'),
    (1, ("plotter.PlotQ",), None, SYSTEM, BANNER + error_line(1),
     'printer "plotter": [QX_SPOOLER_PRINTER] "plotter" is not in {sys}; did you mean "Plotter"?'),
    (1, ("Plotter.Lost",), None, SYSTEM, BANNER + error_line(1),
     'printer "Plotter", queue "Lost": [QX_SPOOLER_QUEUE_DD] "Lost" is not in {user} or {sys}'),
    (1, ('Pl"o\x1bt\\',), None, SYSTEM, BANNER + error_line(1),
     'printer "Pl\\"o\\x1bt\\\\": [QX_SPOOLER_PRINTER] "Pl\\"o\\x1bt\\\\" is not in {sys}'),
    (2, ("Short.X",), None, SYSTEM, BANNER + error_line(2),
     'printer "Short": [QX_SPOOLER_PRINTER] "Short" at {sys}:4 holds 1 of the 3 \';\' it needs: '
     'a printer definition is "port;drivers;queues;comment"'),
    (2, (), None, LIST_NO_SEMICOLON, LIST + error_line(2),
     'printer "None": [QX_SPOOLER_PRINTER] "None" at {sys}:2 holds 0 of the 3 \';\' it needs: '
     'a printer definition is "port;drivers;queues;comment"'),
    (3, ("Over.OverQ",), None, SYSTEM, BANNER + error_line(3),
     'printer "Over": [QX_SPOOLER_PRINTER] "Over" at {user}:4 holds 1 of the 2 \';\' it needs: '
     'a printer definition is "port;drivers;queues;comment"'),
    (3, (), None, LIST_TWO_SEMICOLONS, LIST + error_line(3),
     'printer "Two": [QX_SPOOLER_PRINTER] "Two" at {sys}:2 holds 2 of the 3 \';\' it needs: '
     'a printer definition is "port;drivers;queues;comment"'),
    (4, (), "profile=1", SYSTEM, LIST + error_line(4),
     'the read of the key list of [QX_SPOOLER_PRINTER] from {user} or {sys} failed'),
    (5, ("Plotter.Draft",), None, SYSTEM, backup_failed(5, ("Plotter", "Draft", "INKJET")),
     '[QX_DD_Plotter,INKJET] "Empty" at {sys}:31 holds no bytes, and a backup needs at least one'),
    (5, ("Plotter.PlotQ",), "alloc@profile-size/-2/QX_SPOOLER_QUEUE_DDDATA", SYSTEM + LASER_KEYS,
     backup_failed(5), 'queue "PlotQ": no memory for the job properties (2 bytes)'),
    (6, ("Plotter.Prio",), None, SYSTEM, backup_failed(6, ("Plotter", "Prio", "LASER")),
     'queue "Prio": no queue record: the queue descriptor [QX_SPOOLER_QUEUE] "Prio" at {sys}:12 '
     'is malformed: its priority (field 2) is "12", not a number from 1 to 9'),
    (6, (), "profile=2", SYSTEM, LIST + error_line(6),
     'the read of the key list of [QX_SPOOLER_PRINTER] from {user} or {sys} failed'),
    (7, ("Plotter.PlotQ", "{dir}/no/such/dir/out.bin"), None, SYSTEM + LASER_KEYS,
     backup_failed(7), '{dir}/no/such/dir/out.bin: cannot open the backup file: '
     'No such file or directory'),
    (8, ("Plotter.PlotQ",), "write=2", SYSTEM + LASER_KEYS, backup_failed(8),
     '{out}: cannot write the length of record 1: No space left on device'),
    (9, ("Plotter.PlotQ",), "shortwrite=7", SYSTEM + LASER_KEYS, backup_failed(9),
     '{out}: cannot write the data of record 2: the file took 75 of 76 bytes'),
    (10, ("Plotter.PlotQ",), "write=4", SYSTEM + LASER_KEYS, backup_failed(10),
     '{out}: cannot write the position of record 1: No space left on device'),
    (11, ("Plotter.NoJob",), None, SYSTEM, backup_failed(11, ("Plotter", "NoJob", "LASER")),
     'queue "NoJob": [QX_SPOOLER_QUEUE_DDDATA] "NoJob", the job properties, must hold at least '
     'one byte in the system or the user profile: {sys} does not hold it; {user} does not hold it'),
    # Job properties too large for a record, from the user profile (in the
    # system profile they would not fit the queue record either: error 6).
    (12, ("Plotter.PlotQ",), None,
     (SYSTEM.replace("PlotQ = hex: 00 01\n", ""),
      USER + "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: %s\n" % hex_bytes(TOO_LARGE)),
     backup_failed(12), 'queue "PlotQ": [QX_SPOOLER_QUEUE_DDDATA] "PlotQ" at {user}:6 holds '
     '65536 bytes, more than a backup record holds (65535)'),
    (13, ("Plotter.PlotQ",), None, SYSTEM + "[QX_DD_Plotter,LASER]\n%s = hex: 01\n" % ("K" * TOO_LARGE),
     backup_failed(13), 'the name of this key of [QX_DD_Plotter,LASER] at {sys}:33 is 65536 bytes '
     'long, more than a backup record holds (65535)'),
    (14, ("Plotter.PlotQ",), "profile@profile-size/-2/QX_DD_Plotter,LASER/Resolution",
     SYSTEM + LASER_KEYS, backup_failed(14),
     'the read of [QX_DD_Plotter,LASER] "Resolution" at {sys}:33 failed'),
    (15, ("Plotter.PlotQ",), None,
     SYSTEM + "[QX_DD_Plotter,LASER]\nHuge = hex: %s\n" % hex_bytes(TOO_LARGE), backup_failed(15),
     '[QX_DD_Plotter,LASER] "Huge" at {sys}:33 holds 65536 bytes, more than a backup record '
     'holds (65535)'),
    (16, ("Plotter.PlotQ",), "close=1", SYSTEM + LASER_KEYS, backup_failed(16),
     '{out}: cannot close the backup file: Input/output error'),
    (17, ("Plotter.PlotQ",), "spooler=1", SYSTEM + LASER_KEYS, backup_failed(17),
     'printer "Plotter": no device record: the spooler answered status 87'),
    (17, (), None, LIST_LONG, LIST + error_line(17),
     'printer "Big": [QX_SPOOLER_PRINTER] "Big" at {sys}:2 holds 612 bytes, more than the 512 '
     'that are read'),
    (18, (), None, LIST_NO_DRIVER_VALUE, LIST + error_line(18),
     'printer "R", queue "Missing": [QX_SPOOLER_QUEUE_DD] "Missing" is not in {user} or {sys}'),
    (19, ("Plotter.plotq",), None, SYSTEM, BANNER + error_line(19),
     'printer "Plotter", queue "plotq": not in the queue list of [QX_SPOOLER_PRINTER] "Plotter" '
     'at {sys}:3, which holds "PlotQ", "Draft", "NoJob", "Wrong", "Prio", "Lost"; '
     'did you mean "PlotQ"?'),
    # Empty entries of a queue list are passed over, those of a driver list shown.
    (19, ("Gaps.plotq",), None, '[QX_SPOOLER_PRINTER]\nGaps = "LPT1;LASER;,PlotQ,,Draft,;"\n',
     BANNER + error_line(19),
     'printer "Gaps", queue "plotq": not in the queue list of [QX_SPOOLER_PRINTER] "Gaps" at '
     '{sys}:2, which holds "PlotQ", "Draft"; did you mean "PlotQ"?'),
    (20, ("Gaps.Q",), None,
     '[QX_SPOOLER_PRINTER]\nGaps = "LPT1;,LASER,;Q;"\n[QX_SPOOLER_QUEUE_DD]\nQ = "DOT;"\n',
     BANNER + error_line(20),
     'printer "Gaps", queue "Q", driver "DOT": not in the driver list of [QX_SPOOLER_PRINTER] '
     '"Gaps" at {sys}:2, which holds "", "LASER", ""; the driver is [QX_SPOOLER_QUEUE_DD] "Q" at '
     '{sys}:4 less its last character'),
    (20, ("Plotter.Wrong",), None, SYSTEM, BANNER + error_line(20),
     'printer "Plotter", queue "Wrong", driver "DOT": not in the driver list of '
     '[QX_SPOOLER_PRINTER] "Plotter" at {sys}:3, which holds "LASER", "INKJET"; the driver is '
     '[QX_SPOOLER_QUEUE_DD] "Wrong" at {sys}:19 less its last character'),
    (21, ("Plotter.PlotQ",), "write=1", SYSTEM + LASER_KEYS, backup_failed(21),
     '{out}: cannot write the source of record 1: No space left on device'),
]


def resolve_fault(box, args, faults):
    """A fault given as kind@call/field/...: its number, from a reference run
    that traces its calls."""
    if faults is None or "@" not in faults:
        return faults
    kind, call = faults.split("@")
    name, *fields = call.split("/")
    _, calls = box.traced(*args, name="reference")
    names = ("alloc",) if kind == "alloc" else ("profile-size", "profile-item")
    if kind == "alloc":
        # The first allocation behind the call.
        n = fault_number(calls, names, lambda c: c[0] == "alloc", after=is_call(name, *fields))
    else:
        n = fault_number(calls, names, is_call(name, *fields))
    return "%s=%d" % (kind, n)


class ErrorDetails(unittest.TestCase):
    def test_each_error_explains_itself(self):
        for number, args, faults, system, stdout, detail in ROWS:
            system, user = system if isinstance(system, tuple) else (system, USER if args else "")
            with self.subTest(error=number, args=args, faults=faults), \
                    Sandbox(system=system, user=user) as box:
                args = [a.format(dir=box.dir) for a in args]
                if len(args) == 1:
                    args.append(box.out)
                faults = resolve_fault(box, args, faults)
                result = box.run(*args, faults=faults)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.status, 1)
                line = "vestril: " + detail.format(sys=box.system, user=box.user, out=box.out,
                                                   dir=box.dir)
                self.assertEqual(result.stderr, line.encode("latin-1") + b"\n")

    def test_a_missing_system_profile_is_noted_once(self):
        with Sandbox() as box:
            note = b"vestril: %s: no such file: no printers are defined\n" % box.system.encode()
            result = box.run()
            self.assertEqual((result.stdout, result.status), (LIST + NO_PRINTERS, 0))
            self.assertEqual(result.stderr, note)
            result = box.run("Plotter.PlotQ", box.out)
            self.assertEqual((result.stdout, result.status), (BANNER + error_line(1), 1))
            self.assertEqual(result.stderr, note + b'vestril: printer "Plotter": '
                             b'[QX_SPOOLER_PRINTER] "Plotter" is not in %s (no such file)\n'
                             % box.system.encode())


if __name__ == "__main__":
    unittest.main()

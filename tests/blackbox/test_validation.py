"""The check of printer, queue and driver before a backup begins."""
import unittest

from harness import (BANNER, WARNING, Sandbox, error_line, fault_number, is_call, parse_records,
                     progress, success)

# Every queue named in the cases below has a descriptor, a queue driver value
# of D and job properties, so that a failed check is the check's own doing.
QUEUES = ["Q", "", "A", "B", "PlotQ", "plotq", " PlotQ", "PlotQ ", "Plot", "PlotQQ", "Q1"]
LONG_QUEUE = "q" * 200
LONG_DRIVER = "d" * 200


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def value(text):
    """A string item, or a binary item when text begins with hex:."""
    return text if text.startswith("hex:") else quoted(text)


def hex_item(text):
    return "hex: " + text.encode("latin-1").hex(" ")


def profiles(definition, drivers, user_definition):
    """The system and user profile of printer P with the given printer
    definitions (None: none) and queue driver values (queue: value)."""
    system = "[QX_SPOOLER_PRINTER]\n"
    if definition is not None:
        system += "P = %s\n" % value(definition)
    system += "[QX_SPOOLER_QUEUE]\n" + "".join(
        "%s = \"\"\n" % quoted(q) for q in QUEUES + [LONG_QUEUE])
    system += "[QX_SPOOLER_QUEUE_DD]\n" + "".join(
        "%s = %s\n" % (quoted(q), value(v)) for q, v in drivers.items())
    system += "[QX_SPOOLER_QUEUE_DDDATA]\n" + "".join(
        "%s = hex: 01\n" % quoted(q) for q in QUEUES + [LONG_QUEUE])
    user = None
    if user_definition is not None:
        user = "[QX_SPOOLER_PRINTER]\nP = %s\n" % quoted(user_definition)
    return system, user


D = {q: "D;" for q in QUEUES}


def drivers(**values):
    """D with the queue driver value of Q replaced (None: no value)."""
    table = dict(D)
    for queue, value in values.items():
        if value is None:
            del table[queue]
        else:
            table[queue] = value
    return table


CASES = [
    # what, definition in the system profile, argument 1, queue driver values,
    # definition in the user profile, error or (queue, driver)
    ("definition in the user profile only", None, "P.Q", D, "L;D;Q;", 1),
    ("unknown printer", "L;D;Q;", "X.Q", D, None, 1),
    ("no queue driver value", "L;D;Q;", "P.Q", drivers(Q=None), None, 1),
    ("definition of 512 characters", "L;D;Q;" + "x" * 506, "P.Q", D, None, 1),
    ("definition of 511 characters", "L;D;Q;" + "x" * 505, "P.Q", D, None, ("Q", "D")),

    ("binary definition of 512 bytes", hex_item("L;D;Q;" + "x" * 506), "P.Q", D, None,
     ("Q", "D")),
    ("definition ends at its first NUL", hex_item("L;D;Q\0;"), "P.Q", D, None, 2),

    ("no ';'", "LDQ", "P.Q", D, None, 2),
    ("one ';'", "L;DQ", "P", D, None, 2),
    ("two ';'", "L;D;Q", "P.Q", D, None, 2),
    ("two ';', default queue", "L;D;Q", "P", D, None, 2),
    ("exactly three ';'", "L;D;Q;", "P.Q", D, None, ("Q", "D")),
    ("text behind the third ';' unread", "L;D;Q;;x,y;", "P.Q", D, None, ("Q", "D")),
    ("second read without ';'", "L;D;Q;", "P.Q", D, "LDQ", 2),
    ("second read with one ';'", "L;D;Q;", "P.Q", D, "L;DQ", 3),
    ("second read with two ';'", "L;D;Q;", "P.Q", D, "L;D;", ("Q", "D")),

    ("case differs", "L;D;PlotQ;", "P.plotq", D, None, 19),
    ("blank before the name", "L;D;PlotQ;", "P. PlotQ", D, None, 19),
    ("blank after the name", "L;D;PlotQ;", "P.PlotQ ", D, None, 19),
    ("blank after the entry", "L;D;PlotQ ,A;", "P.PlotQ", D, None, 19),
    ("name a prefix of the entry", "L;D;PlotQ;", "P.Plot", D, None, 19),
    ("entry a prefix of the name", "L;D;PlotQ;", "P.PlotQQ", D, None, 19),
    ("queue only in field 1", "Q1;D;PlotQ;", "P.Q1", D, None, 19),
    ("queue only in the driver list", "L;Q1;PlotQ;", "P.Q1", D, None, 19),
    ("queue only behind the third ';'", "L;D;PlotQ;Q1", "P.Q1", D, None, 19),
    ("empty queue list", "L;D;;", "P.Q", D, None, 19),
    ("queue list of ',' only", "L;D;,,;", "P.Q", D, None, 19),
    ("empty queue entries skipped", "L;D;,A,,B,;", "P.B", D, None, ("B", "D")),
    ("first of several queues", "L;D;A,B;", "P.A", D, None, ("A", "D")),

    ("default queue", "L;D;Q;", "P", D, None, ("Q", "D")),
    ("default queue of several", "L;D;B,A;", "P", D, None, ("B", "D")),
    ("default queue empty", "L;D;,A;", "P", D, None, ("", "D")),
    ("default of an empty list", "L;D;;", "P", D, None, ("", "D")),
    ("empty default without driver value", "L;D;,A;", "P", drivers(**{"": None}), None, 1),
    ("long default queue", "L;D;%s;" % LONG_QUEUE, "P",
     dict(D, **{LONG_QUEUE: "D;"}), None, (LONG_QUEUE, "D")),

    ("driver case differs", "L;LASER;Q;", "P.Q", drivers(Q="laser;"), None, 20),
    ("driver a prefix", "L;LASER;Q;", "P.Q", drivers(Q="LASE;"), None, 20),
    ("second driver", "L;A,B;Q;", "P.Q", drivers(Q="B;"), None, ("Q", "B")),
    ("last character dropped unread", "L;A,B;Q;", "P.Q", drivers(Q="A\x82"), None, ("Q", "A")),
    ("driver not in the list", "L;A,,B;Q;", "P.Q", drivers(Q="C;"), None, 20),
    ("one-character value", "L;A,B;Q;", "P.Q", drivers(Q="X"), None, 20),
    ("one-character value, empty entry", "L;A,,B;Q;", "P.Q", drivers(Q="X"), None, ("Q", "")),
    ("one-character value, trailing ','", "L;A,;Q;", "P.Q", drivers(Q="X"), None, ("Q", "")),
    ("one-character value, empty list", "L;;Q;", "P.Q", drivers(Q="X"), None, ("Q", "")),
    ("binary value", "L;A,B;Q;", "P.Q", drivers(Q=hex_item("B;")), None, ("Q", "B")),
    ("value ends at its first NUL", "L;A,;Q;", "P.Q", drivers(Q=hex_item("A\0BC")), None,
     ("Q", "")),
    ("empty value", "L;A;Q;", "P.Q", drivers(Q=""), None, 20),
    ("empty value, leading ','", "L;,A;Q;", "P.Q", drivers(Q=""), None, ("Q", "")),
    ("drivers from the user profile", "L;X;Q;", "P.Q", D, "L;D;Q;", ("Q", "D")),
    ("user profile without the driver", "L;D;Q;", "P.Q", D, "L;X;Q;", 20),
    ("long driver name", "L;%s;Q;" % LONG_DRIVER, "P.Q", drivers(Q=LONG_DRIVER + ";"), None,
     ("Q", LONG_DRIVER)),
]


class ValidationTest(unittest.TestCase):

    def check(self, result, path, expected):
        if isinstance(expected, int):
            self.assertEqual(result.stdout, BANNER + error_line(expected))
            self.assertEqual(result.status, 1)
            self.assertIsNone(result.output)
            return
        queue, driver = expected
        self.assertEqual(result.stdout,
                         BANNER + progress("P", queue, driver) + WARNING + success(path))
        self.assertEqual(result.status, 0)
        records, _ = parse_records(result.output)
        self.assertEqual([data for _, data, _ in records[0:5:2]],
                         [b"P", queue.encode(), driver.encode()])

    def test_printer_queue_and_driver(self):
        for what, definition, argument, values, user_definition, expected in CASES:
            with self.subTest(what):
                system, user = profiles(definition, values, user_definition)
                with Sandbox(system=system, user=user) as box:
                    self.check(box.run(argument, box.out), box.out, expected)

    def test_failed_profile_read(self):
        # The reads of the definition, the queue driver value, the definition.
        system, _ = profiles("L;D;Q;", D, None)
        reads = [("-2", "QX_SPOOLER_PRINTER", "P"), ("0", "QX_SPOOLER_QUEUE_DD", "Q"),
                 ("0", "QX_SPOOLER_PRINTER", "P")]
        with Sandbox(system=system) as box:
            _, calls = box.traced("P.Q", box.out)
        for read in reads:
            n = fault_number(calls, ("profile-size", "profile-item"),
                             is_call("profile-item", *read))
            with self.subTest(read=read), Sandbox(system=system) as box:
                self.check(box.run("P.Q", box.out, faults="profile=%d" % n), box.out, 1)


if __name__ == "__main__":
    unittest.main()

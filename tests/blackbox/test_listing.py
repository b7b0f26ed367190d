"""The usage text and the printer listing: every queue of every printer with
its driver, compared byte for byte, and the errors that stop the walk."""
import unittest

from harness import (BANNER, NO_PRINTERS, USAGE, Sandbox, assert_stderr, error_line,
                     fault_number, is_call)


def quoted(text):
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def value(item):
    """A string item in quotes; bytes are written as a binary item (no NUL)."""
    if isinstance(item, bytes):
        return "hex: " + item.hex(" ")
    return quoted(item)


def profile(printers=(), drivers=()):
    """A profile with the printer definitions and queue driver values given as
    (key, value) pairs, in this order."""
    text = ""
    if printers:
        text += "[QX_SPOOLER_PRINTER]\n"
        text += "".join(f"{quoted(k)} = {value(v)}\n" for k, v in printers)
    if drivers:
        text += "[QX_SPOOLER_QUEUE_DD]\n"
        text += "".join(f"{quoted(k)} = {value(v)}\n" for k, v in drivers)
    return text


def row(printer, queue, driver=None):
    """A listing row; driver None is the unmatched driver."""
    driver = b"---------" if driver is None else driver.encode("latin-1")
    return b"%-8s\t%-8s\t%s\n" % (printer.encode("latin-1"), queue.encode("latin-1"), driver)


Q127 = "q" * 127
Q200 = "r" * 200
D126 = "d" * 126
D127 = "d" * 127

# (case, system profile, user profile, stdout after the usage text, status)
CASES = [
    ("printer list of size 0", profile(drivers=[("Q", "D.")]), None, NO_PRINTERS, 0),
    ("first printer name empty",
     profile([("", "L;D;Q;"), ("P", "L;D;Q;")], [("Q", "D.")]), None, b"", 0),
    ("empty and ','-only queue lists give no row",
     profile([("Empty", "L;D;;"), ("Commas", "L;D;,,,;"), ("P", "L;D;Q;")], [("Q", "D.")]),
     None, row("P", "Q", "D"), 0),
    ("leading, doubled and trailing ',' are skipped",
     profile([("P", "L;D;,A,,B,;")], [("A", "D."), ("B", "D.")]),
     None, row("P", "A", "D") + row("P", "B", "D"), 0),
    ("',' outside the field does not split one entry",
     profile([("P", "L;D;Q;room 4, left"), ("R", "L;D;Q,S;")], [("Q", "D."), ("S", "D.")]),
     None, row("P", "Q", "D") + row("R", "Q", "D") + row("R", "S", "D"), 0),
    ("unmatched, case-different and empty drivers",
     profile([("P", "L;D1,D2;Un,Case,Two;"), ("E", "L;;One,Null;"), ("F", "L;D,;One;"),
              ("G", "L;D;One;")],
             [("Un", "X."), ("Case", "d1."), ("Two", "D2."), ("One", "."), ("Null", "")]),
     None,
     row("P", "Un") + row("P", "Case") + row("P", "Two", "D2") + row("E", "One", "")
     + row("E", "Null", "") + row("F", "One", "") + row("G", "One"), 0),
    ("long names are printed and compared whole",
     profile([("LongPrinterName", f"L;D;LongQueueName,{Q127},{Q200};"),
              ("P", f"L;{D127},{D126};Wide;")],
             [("LongQueueName", "D."), (Q127, "D."), (Q200, "D."), ("Wide", D126 + ".")]),
     None,
     row("LongPrinterName", "LongQueueName", "D") + row("LongPrinterName", Q127, "D")
     + row("LongPrinterName", Q200, "D") + row("P", "Wide", D126), 0),
    ("repeated queue gets a row each time",
     profile([("P", "L;D;Q,Q;"), ("R", "L;D;Q;")], [("Q", "D.")]),
     None, row("P", "Q", "D") * 2 + row("R", "Q", "D"), 0),
    ("definition of 511 characters is listed",
     profile([("P", "L;D;Q;" + "x" * 505)], [("Q", "D.")]), None, row("P", "Q", "D"), 0),
    ("values end within the bytes read",
     profile([("P", "L;D;Q;")], [("Q", b"DX")]), None, row("P", "Q", "D"), 0),
    ("queue without a driver value: error 18 after earlier rows",
     profile([("P", "L;D;Q;"), ("R", "L;D;Q,Missing,Q;")], [("Q", "D.")]),
     None, row("P", "Q", "D") + row("R", "Q", "D") + error_line(18), 1),
    ("driver value beyond 128 bytes: error 18",
     profile([("P", "L;D;Q,Long;")], [("Q", "D."), ("Long", "x" * 128)]),
     None, row("P", "Q", "D") + error_line(18), 1),
    ("definition beyond 512 bytes: error 17 after earlier rows",
     profile([("P", "L;D;Q;"), ("Big", "L;D;Q;" + "x" * 506)], [("Q", "D.")]),
     None, row("P", "Q", "D") + error_line(17), 1),
    ("definition with one ';': error 2",
     profile([("P", "L;D;Q;"), ("One", "L;D")], [("Q", "D.")]),
     None, row("P", "Q", "D") + error_line(2), 1),
    ("definition without ';': error 2",
     profile([("None", "LPT1")]), None, error_line(2), 1),
    ("definition with two ';': error 3",
     profile([("P", "L;D;Q;"), ("Two", "L;D;Q")], [("Q", "D.")]),
     None, row("P", "Q", "D") + error_line(3), 1),
    ("shorter definition does not take ';' left by the one before",
     profile([("A", "A;D;Q;xx"), ("B", b"B;D;Q")], [("Q", "D.")]),
     None, row("A", "Q", "D") + error_line(3), 1),
    ("printer list merged from both profiles, user keys first",
     profile([("S1", "L;D;SysQ;"), ("S2", "L;D;SQ;")], [("SQ", "D."), ("UserQ", "U.")]),
     profile([("U", "L;D;UQ;"), ("S1", "L;U;UserQ;")], [("UQ", "D.")]),
     row("U", "UQ", "D") + row("S1", "UserQ", "U") + row("S2", "SQ", "D"), 0),
]

SAMPLE = profile([("Plotter", "LPT1;LASER,INKJET;PlotQ,Draft;Plotter in room 4"),
                  ("Front Desk", "LPT2;LASER;FrontQ;")],
                 [("PlotQ", "LASER;"), ("Draft", "INKJET."), ("FrontQ", "laser.")])
SAMPLE_LISTING = (row("Plotter", "PlotQ", "LASER") + row("Plotter", "Draft", "INKJET")
                  + row("Front Desk", "FrontQ"))

# Two printers of one queue each; the profile reads in their order, and the
# error that a failure of each gives.
FAULT_FIXTURE = profile([("P", "L;D;Q;"), ("R", "L;E;S;")], [("Q", "D."), ("S", "E.")])
FAULT_ROWS = [row("P", "Q", "D"), row("R", "S", "E")]
PRINTER, QUEUE_DD = "QX_SPOOLER_PRINTER", "QX_SPOOLER_QUEUE_DD"
PROFILE_CALLS = ("profile-size", "profile-item")
PROFILE_READ_ERRORS = [
    # the read (call, application, key), error, rows printed before it
    (("profile-size", PRINTER, "-"), 4, 0),
    (("profile-item", PRINTER, "-"), 6, 0),
    (("profile-item", PRINTER, "P"), 17, 0),
    (("profile-item", QUEUE_DD, "Q"), 18, 0),
    (("profile-item", PRINTER, "R"), 17, 1),
    (("profile-item", QUEUE_DD, "S"), 18, 1),
]


class Listing(unittest.TestCase):
    def test_golden_listings(self):
        for case, system, user, body, status in CASES:
            with self.subTest(case), Sandbox(system=system, user=user) as box:
                result = box.run()
                self.assertEqual(result.stdout, BANNER + USAGE + body)
                self.assertEqual(result.status, status)
                assert_stderr(self, result.stderr, b"", status == 1)

    def test_every_short_command_line_lists(self):
        with Sandbox(system=SAMPLE) as box:
            for args in [(), ("?",), ("Plotter",), ("Plotter.PlotQ",)]:
                with self.subTest(args=args):
                    result = box.run(*args)
                    self.assertEqual(result.stdout, BANNER + USAGE + SAMPLE_LISTING)
                    self.assertEqual(result.status, 0)
                    self.assertIsNone(result.output)

    def test_each_failed_profile_read(self):
        with Sandbox(system=FAULT_FIXTURE) as box:
            _, calls = box.traced()
            self.assertEqual(sum(1 for c in calls if c[0] in PROFILE_CALLS),
                             len(PROFILE_READ_ERRORS))
            for (call, application, key), number, rows in PROFILE_READ_ERRORS:
                n = fault_number(calls, PROFILE_CALLS, is_call(call, "0", application, key))
                with self.subTest(call=call, key=key):
                    result = box.run(faults=f"profile={n}")
                    expected = b"".join(FAULT_ROWS[:rows]) + error_line(number)
                    self.assertEqual(result.stdout, BANNER + USAGE + expected)
                    self.assertEqual(result.status, 1)
            result = box.run(faults=f"profile={len(PROFILE_READ_ERRORS) + 1}")
            self.assertEqual(result.stdout, BANNER + USAGE + b"".join(FAULT_ROWS))
            self.assertEqual(result.status, 0)

    def test_printer_list_allocation_fails(self):
        with Sandbox(system=FAULT_FIXTURE) as box:
            _, calls = box.traced()
            # The allocation behind the size query of the printer list.
            n = fault_number(calls, ("alloc",), lambda call: True,
                             after=is_call("profile-size", "0", PRINTER, "-"))
            result = box.run(faults=f"alloc={n}")
            self.assertEqual(result.stdout, BANNER + USAGE + error_line(5))
            self.assertEqual(result.status, 1)
            result = box.run(faults=f"alloc={n + 1}")
            self.assertEqual(result.stdout, BANNER + USAGE + b"".join(FAULT_ROWS))
            self.assertEqual(result.status, 0)

    def test_two_semicolons_are_error_3_here_and_error_2_for_a_backup(self):
        with Sandbox(system=profile([("P", "L;D;Q")], [("Q", "D.")])) as box:
            listing = box.run()
            backup = box.run("P.Q", box.out)
        self.assertEqual(listing.stdout, BANNER + USAGE + error_line(3))
        self.assertEqual(backup.stdout, BANNER + error_line(2))
        self.assertEqual((listing.status, backup.status), (1, 1))
        self.assertIsNone(backup.output)


if __name__ == "__main__":
    unittest.main()

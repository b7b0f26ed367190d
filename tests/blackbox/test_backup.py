"""A backup run end to end: the records it writes, its output and its status."""
import functools
import struct
import unittest

from harness import (BANNER, WARNING, Sandbox, backup_file, device_record, error_line,
                     fault_number, is_call, parse_records, progress, queue_record, record_text,
                     success, whole_records)

# Two printers share LASER; Plotter has three queues, the printer named ""
# one. Job properties and printer properties are in the system profile.
SYSTEM = r'''
[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER,INKJET;PlotQ,Draft,Plot.Q;Plotter in room 4"
"" = "LPT3;DOT;Q;"

[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"
Draft = ""
"Plot.Q" = "Dotted"
Q = ""

[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
Draft = "INKJET;"
"Plot.Q" = "LASER;"
Q = "DOT;"

[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01 A0 FF 0a
Draft = hex: 05
"Plot.Q" = hex: 07 0A
Q = hex: 09
'''

PROPERTIES = r'''
[QX_DD_Plotter,LASER]
Resolution = hex: 58 02 58 02
"Tray \"A\"" = "upper\x82"

[QX_DD_Plotter,INKJET]
Mode = hex: 01
'''

PLOTTER = device_record("Plotter", port="LPT1", comment="Plotter in room 4",
                        drivers="LASER,INKJET")


def plotq(driver_data):
    """The queue record of PlotQ with the given job properties."""
    return queue_record("PlotQ", priority=3, start=60, until=1200, separator="sep.txt",
                        processor="PROC", parameters="copies=2", comment="Plot queue",
                        printers="Plotter", driver="LASER", driver_data=driver_data)


PLOTQ = plotq(b"\x00\x01\xa0\xff\x0a")
JOB = [(2, b"\x00\x01\xa0\xff\x0a")]
PLOTQ_DATA = "PlotQ = hex: 00 01 A0 FF 0a"
EARLIER = b"the last good backup"
DDDATA, LASER_PROPERTIES = "QX_SPOOLER_QUEUE_DDDATA", "QX_DD_Plotter,LASER"
PROFILE_CALLS = ("profile-size", "profile-item")
LASER_KEYS = [(2, "Resolution"), (2, b"\x58\x02\x58\x02"),
              (2, 'Tray "A"'), (2, b"upper\x82\x00")]


def head(printer, device, queue, queue_rec, driver):
    """The five records that every backup begins with."""
    return [(0, printer), (0, device), (0, queue), (0, queue_rec), (0, driver)]


PLOTQ_HEAD = head("Plotter", PLOTTER, "PlotQ", PLOTQ, "LASER")


@functools.cache
def reference_calls():
    """The calls of the full backup of Plotter.PlotQ, in order."""
    with Sandbox(system=SYSTEM + PROPERTIES) as box:
        return box.traced("Plotter.PlotQ", box.out)[1]


def spooler_call(record, query):
    """The call for the device or queue record that asks its size (no
    buffer), or the one that fetches it."""
    return lambda call: call[0] == record and (call[2][1] == "0") == query


class BackupTest(unittest.TestCase):

    def run_backup(self, argument, system=SYSTEM + PROPERTIES, user=None, **options):
        """The backup into a file that holds EARLIER, and into a pipe."""
        with Sandbox(system=system, user=user) as box:
            return box.run_both(argument, box.out, old=EARLIER, **options), box.out

    def assert_backup(self, result, path, names, records, warning=False):
        self.assertEqual(result.stdout, BANNER + progress(*names)
                         + (WARNING if warning else b"") + success(path))
        self.assertEqual(result.status, 0)
        self.assertEqual(result.output, backup_file(records))
        self.assertEqual(result.piped, backup_file(records))

    def assert_failed(self, result, names, number, records):
        """A failed backup: the file keeps what it held, a pipe has the
        records written before the error."""
        self.assertEqual(result.stdout, BANNER + progress(*names) + error_line(number))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.output, EARLIER)
        self.assertEqual(result.piped, backup_file(records))

    def test_full_backup_holds_every_record_in_order(self):
        result, path = self.run_backup("Plotter.PlotQ")
        self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                           PLOTQ_HEAD + JOB + LASER_KEYS)
        self.assertEqual(len(whole_records(result.output)), 6 + 2 * 2)

    def test_spooler_records_decode_to_the_fixture(self):
        result, _ = self.run_backup("Plotter.PlotQ")
        records, _ = parse_records(result.output)
        device, queue = records[1][1], records[3][1]
        self.assertEqual([record_text(device, at) for at in (0, 4, 8, 16, 20, 24)],
                         [b"Plotter", None, b"LPT1", None, b"Plotter in room 4",
                          b"LASER,INKJET"])
        self.assertEqual(struct.unpack_from("<HHH", queue, 4), (3, 60, 1200))
        self.assertEqual([record_text(queue, at) for at in (0, 12, 16, 20, 24, 32, 36)],
                         [b"PlotQ", b"sep.txt", b"PROC", b"copies=2", b"Plot queue",
                          b"Plotter", b"LASER"])
        (data_at,) = struct.unpack_from("<I", queue, 40)
        self.assertEqual(queue[data_at:], b"\x00\x01\xa0\xff\x0a")

    def test_queue_from_the_printer_argument(self):
        plot_dot_q = queue_record("Plot.Q", comment="Dotted", printers="Plotter",
                                  driver="LASER", driver_data=b"\x07\x0a")
        draft = queue_record("Draft", printers="Plotter", driver="INKJET",
                             driver_data=b"\x05")
        cases = [
            # argument 1, printer, queue, driver, records behind the driver name
            ("Plotter", PLOTQ_HEAD, JOB + LASER_KEYS),
            ("Plotter.", PLOTQ_HEAD, JOB + LASER_KEYS),
            ("Plotter.Draft", head("Plotter", PLOTTER, "Draft", draft, "INKJET"),
             [(2, b"\x05"), (2, "Mode"), (2, b"\x01")]),
            ("Plotter.Plot.Q", head("Plotter", PLOTTER, "Plot.Q", plot_dot_q, "LASER"),
             [(2, b"\x07\x0a")] + LASER_KEYS),
            (".Q", head("", device_record("", port="LPT3", drivers="DOT"), "Q",
                        queue_record("Q", driver="DOT", driver_data=b"\x09"), "DOT"),
             [(2, b"\x09")]),
        ]
        for argument, first, rest in cases:
            with self.subTest(argument=argument):
                result, path = self.run_backup(argument)
                names = (first[0][1], first[2][1], first[4][1])
                self.assert_backup(result, path, names, first + rest,
                                   warning=argument == ".Q")

    def test_arguments_behind_the_second_are_ignored(self):
        with Sandbox(system=SYSTEM + PROPERTIES) as box:
            result = box.run_both("Plotter.PlotQ", box.out, "Other.Q", "/no/such/dir/x")
            self.assert_backup(result, box.out, ("Plotter", "PlotQ", "LASER"),
                               PLOTQ_HEAD + JOB + LASER_KEYS)

    def test_question_mark_with_a_second_argument_names_a_printer(self):
        with Sandbox(system=SYSTEM) as box:
            result = box.run("?", box.out)
        self.assertEqual(result.stdout, BANNER + error_line(1))
        self.assertEqual(result.status, 1)
        self.assertIsNone(result.output)
        system = SYSTEM.replace("[QX_SPOOLER_PRINTER]\n",
                                '[QX_SPOOLER_PRINTER]\n"?" = "LPT9;DOT;Q;"\n')
        result, path = self.run_backup("?", system)
        first = head("?", device_record("?", port="LPT9", drivers="DOT"), "Q",
                     queue_record("Q", printers="?,", driver="DOT", driver_data=b"\x09"), "DOT")
        self.assert_backup(result, path, ("?", "Q", "DOT"), first + [(2, b"\x09")],
                           warning=True)

    def test_job_properties_by_profile(self):
        cases = [
            # system item, user item, queue record, job-properties record
            ("01 02", "03", plotq(b"\x01\x02"),
             (2, b"\x01\x02")),
            ("", "03 04", plotq(b""), (1, b"\x03\x04")),
            (None, "05", plotq(b""), (1, b"\x05")),
        ]
        for system_item, user_item, queue, job in cases:
            with self.subTest(system=system_item, user=user_item):
                system = SYSTEM.replace(PLOTQ_DATA,
                                        "" if system_item is None
                                        else "PlotQ = hex: " + system_item)
                user = "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex: %s\n" % user_item
                result, path = self.run_backup("Plotter.PlotQ", system + PROPERTIES, user)
                self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                                   head("Plotter", PLOTTER, "PlotQ", queue, "LASER")
                                   + [job] + LASER_KEYS)

    def test_job_properties_in_neither_profile(self):
        for system_item in ("", None):
            with self.subTest(system=system_item):
                system = SYSTEM.replace(PLOTQ_DATA,
                                        "" if system_item is None else "PlotQ = hex:")
                result, _ = self.run_backup("Plotter.PlotQ", system + PROPERTIES,
                                            "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = hex:\n")
                self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), 11,
                                   head("Plotter", PLOTTER, "PlotQ", plotq(b""), "LASER"))

    def test_printer_properties_application_by_version(self):
        by_driver = "\n[LASER]\nByDriver = hex: 0b\n"
        named_by_driver = [(2, "ByDriver"), (2, b"\x0b")]
        cases = [
            ("10", named_by_driver), ("19", named_by_driver),
            ("9", LASER_KEYS), ("20", LASER_KEYS), ("200", LASER_KEYS),
            ("ten", LASER_KEYS), ("015", named_by_driver), ("+15", LASER_KEYS),
            ("15 ", LASER_KEYS), ("4294967311", LASER_KEYS),  # 2^32 + 15 is no version
        ]
        for version, keys in cases:
            with self.subTest(version=version):
                result, path = self.run_backup("Plotter.PlotQ", SYSTEM + PROPERTIES + by_driver,
                                               env={"VESTRIL_OS_VERSION": version})
                self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                                   PLOTQ_HEAD + JOB + keys)

    def test_printer_properties_by_profile(self):
        laser = "[QX_DD_Plotter,LASER]\n"
        cases = [
            # system profile's part, user profile, records behind the job properties
            ("", laser + "Mine = hex: 0c\n", [(1, "Mine"), (1, b"\x0c")]),
            (laser + "Ours = hex: 0d\n", laser + "Mine = hex: 0c\n", [(2, "Ours"), (2, b"\x0d")]),
            (laser + '"" = hex: 01\nLater = hex: 02\n', None, []),
            # a key that runs to a line feed is a key like any other
            (laser + '"a\\x0Ab" = "\\x0A"\n', None, [(2, "a\nb"), (2, b"\n\0")]),
        ]
        for system_part, user, keys in cases:
            with self.subTest(system=system_part, user=user):
                result, path = self.run_backup("Plotter.PlotQ", SYSTEM + system_part, user)
                self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                                   PLOTQ_HEAD + JOB + keys)

    def test_no_printer_properties_is_a_warning(self):
        for user in (None, "[QX_DD_Plotter,INKJET]\nMode = hex: 01\n"):
            with self.subTest(user=user):
                result, path = self.run_backup("Plotter.PlotQ", SYSTEM, user)
                self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                                   PLOTQ_HEAD + JOB, warning=True)

    def test_item_that_no_record_can_hold(self):
        big = "hex: " + "41" * 65536
        just = "hex: " + "42" * 65535
        laser = "[QX_DD_Plotter,LASER]\n"
        cases = [
            # system profile, user profile, error (None: finished), records
            (SYSTEM.replace(PLOTQ_DATA, "PlotQ = hex:"),
             "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = " + just + "\n", None,
             head("Plotter", PLOTTER, "PlotQ", plotq(b""), "LASER") + [(1, b"\x42" * 65535)]),
            (SYSTEM.replace(PLOTQ_DATA, "PlotQ = hex:"),
             "[QX_SPOOLER_QUEUE_DDDATA]\nPlotQ = " + big + "\n", 12,
             head("Plotter", PLOTTER, "PlotQ", plotq(b""), "LASER")),
            (SYSTEM + laser + "Big = " + big + "\nAfter = hex: 01\n", None, 15,
             PLOTQ_HEAD + JOB + [(2, "Big")]),
            (SYSTEM + laser + '"%s" = hex: 01\n' % ("k" * 65536), None, 13, PLOTQ_HEAD + JOB),
            # the queue record carries the job properties of the system profile
            (SYSTEM.replace(PLOTQ_DATA, "PlotQ = " + big), None, 6,
             [(0, "Plotter"), (0, PLOTTER)]),
        ]
        for system, user, error, records in cases:
            with self.subTest(error=error, records=len(records)):
                result, path = self.run_backup("Plotter.PlotQ", system, user)
                if error is None:
                    self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"), records,
                                       warning=True)
                else:
                    self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), error, records)

    def test_key_of_size_zero_stops_after_its_name(self):
        system = SYSTEM + "[QX_DD_Plotter,LASER]\nFirst = hex: 01\nEmpty = hex:\nLast = hex: 02\n"
        result, _ = self.run_backup("Plotter.PlotQ", system)
        self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), 5,
                           PLOTQ_HEAD + [(2, b"\x00\x01\xa0\xff\x0a"), (2, "First"),
                                         (2, b"\x01"), (2, "Empty")])

    def test_spooler_failures(self):
        device_only = [(0, "Plotter"), (0, PLOTTER)]
        cases = [
            # the call that fails, error, records written
            (spooler_call("device", query=True), 17, []),
            (spooler_call("device", query=False), 17, []),
            (spooler_call("queue", query=True), 6, device_only),
            (spooler_call("queue", query=False), 6, device_only),
        ]
        for where, error, records in cases:
            n = fault_number(reference_calls(), ("device", "queue"), where)
            # A status of the spooler's own failures, or success with a
            # needed size of 0.
            for fault in ("spooler=%d" % n, "spooler-empty=%d" % n):
                with self.subTest(fault=fault):
                    result, _ = self.run_backup("Plotter.PlotQ", faults=fault)
                    self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), error, records)

    def test_profile_read_failures(self):
        cases = [
            # the read that fails (the printer's checks aside), error, records
            ("profile-size", DDDATA, "PlotQ", 11, PLOTQ_HEAD),  # the user profile has none
            ("profile-item", DDDATA, "PlotQ", 12, PLOTQ_HEAD),
            ("profile-item", LASER_PROPERTIES, "-", 13, PLOTQ_HEAD + JOB),
            ("profile-size", LASER_PROPERTIES, "Resolution", 14,
             PLOTQ_HEAD + JOB + LASER_KEYS[:1]),
            ("profile-item", LASER_PROPERTIES, "Resolution", 15,
             PLOTQ_HEAD + JOB + LASER_KEYS[:1]),
            ("profile-size", LASER_PROPERTIES, 'Tray "A"', 14, PLOTQ_HEAD + JOB + LASER_KEYS[:3]),
            ("profile-item", LASER_PROPERTIES, 'Tray "A"', 15, PLOTQ_HEAD + JOB + LASER_KEYS[:3]),
        ]
        for call, application, key, error, records in cases:
            n = fault_number(reference_calls(), PROFILE_CALLS,
                             is_call(call, "-2", application, key))
            with self.subTest(call=call, key=key):
                result, _ = self.run_backup("Plotter.PlotQ", faults="profile=%d" % n)
                self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), error, records)
        # The key list's size unknown in the system profile, and the user
        # profile without it: no printer properties.
        n = fault_number(reference_calls(), PROFILE_CALLS,
                         is_call("profile-size", "-2", LASER_PROPERTIES, "-"))
        result, path = self.run_backup("Plotter.PlotQ", faults="profile=%d" % n)
        self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"), PLOTQ_HEAD + JOB,
                           warning=True)
        # One more than the reads of a backup: nothing fails.
        n = sum(1 for call in reference_calls() if call[0] in PROFILE_CALLS) + 1
        result, path = self.run_backup("Plotter.PlotQ", faults="profile=%d" % n)
        self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                           PLOTQ_HEAD + JOB + LASER_KEYS)

    def test_allocation_failures(self):
        cases = [
            # the allocation that fails, the first behind this call: the
            # device record, the queue record, the job properties, the
            # application name, the key list, the first key, the second key
            (spooler_call("device", query=True), 17, []),
            (spooler_call("queue", query=True), 6, [(0, "Plotter"), (0, PLOTTER)]),
            (is_call("profile-size", "-2", DDDATA), 5, PLOTQ_HEAD),
            (is_call("profile-item", "-2", DDDATA), 5, PLOTQ_HEAD + JOB),
            (is_call("profile-size", "-2", LASER_PROPERTIES, "-"), 5, PLOTQ_HEAD + JOB),
            (is_call("profile-size", "-2", LASER_PROPERTIES, "Resolution"), 5,
             PLOTQ_HEAD + JOB + LASER_KEYS[:1]),
            (is_call("profile-size", "-2", LASER_PROPERTIES, 'Tray "A"'), 5,
             PLOTQ_HEAD + JOB + LASER_KEYS[:3]),
        ]
        for after, error, records in cases:
            n = fault_number(reference_calls(), ("alloc",), lambda call: True, after=after)
            with self.subTest(alloc=n):
                result, _ = self.run_backup("Plotter.PlotQ", faults="alloc=%d" % n)
                self.assert_failed(result, ("Plotter", "PlotQ", "LASER"), error, records)
        n = sum(1 for call in reference_calls() if call[0] == "alloc") + 1
        result, path = self.run_backup("Plotter.PlotQ", faults="alloc=%d" % n)
        self.assert_backup(result, path, ("Plotter", "PlotQ", "LASER"),
                           PLOTQ_HEAD + JOB + LASER_KEYS)


if __name__ == "__main__":
    unittest.main()

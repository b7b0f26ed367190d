"""Backups of the sample configuration in examples/, as the demo runs them."""
import os
import unittest

from harness import (BANNER, SOURCE_DIR, WARNING, Sandbox, backup_file, device_record,
                     error_line, progress, queue_record, success)


def sample(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


PLOTTER = device_record("Plotter", port="LPT1", comment="Large-format plotter, room 4",
                        drivers="LASER,INKJET")
PLOTQ_JOB = bytes.fromhex("4A 50 02 00 B4 00 00 00 01 00 58 02 58 02 00 00")
LASER_KEYS = [
    ("Resolution", b"\x58\x02\x58\x02"), ("Paper Size", b"A1\0"), ("Orientation", b"\x01\x00"),
    ('Tray "A"', b"upper\x82\0"), ("Fonts", b"Courier;Helvetica;Times Roman\0"),
    ("Calibration", bytes.fromhex("00 01 A0 FF 0A 7F 80 C4")),
]


class SampleBackupTest(unittest.TestCase):

    def run_sample(self, argument):
        with Sandbox(system=sample("system.prf"), user=sample("user.prf")) as box:
            return box.run(argument, box.out), box.out

    def test_plotter_and_its_default_queue(self):
        plotq = queue_record("PlotQ", priority=3, processor="QXPRINT", parameters="COPIES=1",
                             comment="Large-format plots", printers="Plotter", driver="LASER",
                             driver_data=PLOTQ_JOB)
        records = [(0, "Plotter"), (0, PLOTTER), (0, "PlotQ"), (0, plotq), (0, "LASER"),
                   (2, PLOTQ_JOB)]
        for key, data in LASER_KEYS:
            records += [(2, key), (2, data)]
        for argument in ("Plotter.PlotQ", "Plotter"):
            with self.subTest(argument=argument):
                result, path = self.run_sample(argument)
                self.assertEqual(result.stdout, BANNER + progress("Plotter", "PlotQ", "LASER")
                                 + success(path))
                self.assertEqual(result.status, 0)
                self.assertEqual(result.output, backup_file(records))

    def test_user_profile_drives_the_draft_queue(self):
        # The user's queue driver value and job properties; the spooler's
        # record still shows the system profile's driver.
        draft = queue_record("Draft", priority=7, start=1200, until=360, processor="QXPRINT",
                             comment="Draft plots, nights only", printers="Plotter",
                             driver="INKJET")
        job = bytes.fromhex("4A 50 02 00 B4 00 00 00 02 00 2C 01 2C 01 00 00")
        records = [(0, "Plotter"), (0, PLOTTER), (0, "Draft"), (0, draft), (0, "LASER"),
                   (1, job)]
        for key, data in LASER_KEYS:
            records += [(2, key), (2, data)]
        result, path = self.run_sample("Plotter.Draft")
        self.assertEqual(result.stdout, BANNER + progress("Plotter", "Draft", "LASER")
                         + success(path))
        self.assertEqual(result.output, backup_file(records))

    def test_other_sample_printers(self):
        label = device_record("Label", port="COM1", comment="Label printer at shipping",
                              drivers="THERMAL")
        job = bytes.fromhex("4A 50 01 00 10 00 00 00 CB 00")
        labelq = queue_record("LabelQ", priority=1, comment="Shipping labels", printers="Label",
                              driver="THERMAL", driver_data=job)
        result, path = self.run_sample("Label")
        self.assertEqual(result.stdout, BANNER + progress("Label", "LabelQ", "THERMAL")
                         + WARNING + success(path))
        self.assertEqual(result.output, backup_file(
            [(0, "Label"), (0, label), (0, "LabelQ"), (0, labelq), (0, "THERMAL"),
             (2, job)]))
        result, _ = self.run_sample("Office.OfficeBW")
        self.assertEqual(result.stdout, BANNER + error_line(20))
        self.assertEqual(result.status, 1)


if __name__ == "__main__":
    unittest.main()

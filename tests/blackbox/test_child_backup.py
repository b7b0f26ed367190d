"""A backup run in a forked child hands back exactly what vestril prints and
writes for the same profiles: its text (less the banner, which the program
prints before the backup steps), its status and the backup bytes, a partial
file after an error included."""
import os
import subprocess
import unittest

from harness import BANNER, SOURCE_DIR, Sandbox

CHILD_BACKUP = os.environ.get("VESTRIL_CHILD_BACKUP_BIN", "vestril-child-backup")

SYSTEM = r'''
[QX_SPOOLER_PRINTER]
Plotter = "LPT1;LASER,INKJET;PlotQ,Draft,NoJob,Wrong;Plotter in room 4"
Bare = "LPT2;DOT;BareQ;"
Lone = "LPT3;DOT;LoneQ;"

[QX_SPOOLER_QUEUE]
PlotQ = "Plot queue;3;60;1200;sep.txt;PROC;copies=2"
Draft = ""
NoJob = ""
Wrong = ""
BareQ = ""
LoneQ = ""

[QX_SPOOLER_QUEUE_DD]
PlotQ = "LASER;"
Draft = "INKJET;"
NoJob = "LASER;"
Wrong = "DOT;"
BareQ = "DOT;"
LoneQ = "DOT;"

[QX_SPOOLER_QUEUE_DDDATA]
PlotQ = hex: 00 01 A0 FF 0a
Draft = hex: 05
Wrong = hex: 01
BareQ = hex: 09
LoneQ = hex: 0a 0d

[QX_DD_Plotter,LASER]
Resolution = hex: 58 02 58 02
"Tray \"A\"" = "upper\x82"

[QX_DD_Plotter,INKJET]
Mode = hex: 01
Empty = hex:

[LASER]
Form = "A4"
'''

USER = r'''
[QX_SPOOLER_QUEUE_DDDATA]
BareQ = hex: 0b

[QX_DD_Bare,DOT]
Key = hex: 01 02
'''


def read_or_empty(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def remove(path):
    if os.path.exists(path):
        os.remove(path)


class ChildBackupTest(unittest.TestCase):

    def compare(self, box, argument, status, env=None):
        """Runs vestril, then the child backup, on the same profiles and path;
        both must end with status and agree byte for byte."""
        remove(box.out)
        program = box.run(argument, box.out, env=env)
        written = read_or_empty(box.out)
        if status != 0:
            # A failed backup leaves no file: a pipe shows what was written.
            self.assertEqual(written, b"")
            written = box.run(argument, box.out, env=env, into_pipe=True).output
        remove(box.out)
        child = subprocess.run([CHILD_BACKUP, argument, box.out], stdin=subprocess.DEVNULL,
                               capture_output=True, env=box.env(env), timeout=60)
        self.assertEqual(program.status, status, program.stdout)
        self.assertEqual(child.stderr, program.stderr)
        self.assertEqual(program.stderr.count(b"\n"), 0 if status == 0 else 1)
        self.assertEqual(child.returncode, program.status)
        self.assertEqual(BANNER + child.stdout, program.stdout)
        self.assertEqual(read_or_empty(box.out), written)

    def test_child_hands_back_what_the_program_prints_and_writes(self):
        cases = [
            # argument, environment, status
            ("Plotter.PlotQ", None, 0),           # full backup, system profile
            ("Plotter", None, 0),                 # default queue
            ("Bare", None, 0),                    # printer properties from the user profile
            ("Lone", None, 0),                    # the warning: no printer properties
            ("Plotter.PlotQ", {"VESTRIL_OS_VERSION": "12"}, 0),  # named by the driver
            ("Ghost.Q", None, 1),                 # validation: no such printer
            ("Plotter.Nope", None, 1),            # validation: queue not the printer's
            ("Plotter.Wrong", None, 1),           # validation: driver mismatch
            ("Plotter.NoJob", None, 1),           # sequence: five records, then error 11
            ("Plotter.Draft", None, 1),           # sequence: a key of size 0, error 5
        ]
        with Sandbox(system=SYSTEM, user=USER) as box:
            for argument, env, status in cases:
                with self.subTest(argument=argument, env=env):
                    self.compare(box, argument, status, env)

    def test_sample_profiles(self):
        with Sandbox() as box:
            env = {"VESTRIL_SYSTEM_PROFILE": os.path.join(SOURCE_DIR, "examples", "system.prf"),
                   "VESTRIL_USER_PROFILE": os.path.join(SOURCE_DIR, "examples", "user.prf")}
            for argument, status in (("Plotter.PlotQ", 0), ("Office.OfficeBW", 1)):
                with self.subTest(argument=argument):
                    self.compare(box, argument, status, env)


if __name__ == "__main__":
    unittest.main()

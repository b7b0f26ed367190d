"""scripts/check-includes: every offence of a small tree named, the real tree clean."""

import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("VESTRIL_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-includes")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")


def Check(root):
    run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()


class CheckIncludes(unittest.TestCase):
    def test_a_tree_with_offences_has_each_listed_and_nothing_else(self):
        # The fixture holds an include up (host to base), one sideways (between
        # two tools), a circle of two modules, one through an include that
        # names a header beside its includer, and includes that are allowed:
        # down, inside a module, a generated file, a system header.
        status, lines = Check(FIXTURE)
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            'host/clock.cc:6: includes "base/error.h": room base/ stands above host/, '
            'not below it',
            'restore/main.cc:2: includes "inspect/walk.h": room inspect/ stands beside '
            'restore/, not below it',
            "circle of modules: printsys/spooler -> printsys/store -> printsys/spooler",
            '  printsys/spooler.cc:4: includes "printsys/store.h"',
            '  printsys/store.cc:4: includes "spooler.h"',
        ])

    def test_the_rooms_of_the_program_include_only_down(self):
        status, lines = Check(SOURCE_DIR)
        self.assertEqual((status, lines), (0, []))


if __name__ == "__main__":
    unittest.main()

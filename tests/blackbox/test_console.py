"""Console bytes: code page 850 unchanged into files and pipes; on a terminal
control bytes shown as escapes and the text converted to its character set,
box-drawing lines drawn with ASCII where it has none. Diagnostics on
standard error always escape control bytes."""
import os
import pty
import subprocess
import unittest

from harness import BANNER, USAGE, Sandbox

BOX_LINE_UTF8 = "\u2500".encode() * 33

# A printer whose name would set the window title and clear the screen, and
# one whose name holds box-drawing characters (single and double horizontal,
# vertical, a corner) and an e acute.
HOSTILE = b"Evil\x1b]0;TITLE\x07\x1b[2J\x7f\x01"
BOXES = b"Box\xc4\xcd\xb3\xda\x82"
SYSTEM = ('[QX_SPOOLER_PRINTER]\n'
          '"Evil\\x1b]0;TITLE\\x07\\x1b[2J\\x7f\\x01" = "LPT1;D;Q;"\n'
          '"Box\\xc4\\xcd\\xb3\\xda\\x82" = "LPT2;D;Q;"\n'
          '[QX_SPOOLER_QUEUE_DD]\nQ = "D."\n')
ROWS = HOSTILE + b"\tQ       \tD\n" + BOXES + b"\tQ       \tD\n"


def run_on_terminal(box, locale, args=(), stream="stdout"):
    """Runs vestril with stream (stdout or stderr) on a terminal, the other
    one discarded; returns what the terminal showed and the exit status."""
    controller, terminal = pty.openpty()
    env = box.env({"LC_ALL": locale})
    streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: terminal}
    proc = subprocess.Popen([os.environ["VESTRIL_BIN"], *args], env=env, stdin=subprocess.DEVNULL,
                            **streams)
    os.close(terminal)
    chunks = []
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal is gone once the program ended
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(controller)
    proc.wait()
    # The terminal turns each line feed into CR LF.
    return b"".join(chunks).replace(b"\r\n", b"\n"), proc.returncode


class Console(unittest.TestCase):
    def test_pipe_gets_every_byte_unchanged(self):
        with Sandbox(system=SYSTEM) as box:
            result = box.run(env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(result.stdout, BANNER + USAGE + ROWS)
        self.assertEqual(result.status, 0)

    def test_utf8_terminal_shows_box_drawing_and_escapes_control_bytes(self):
        with Sandbox(system=SYSTEM) as box:
            output, status = run_on_terminal(box, "C.UTF-8")
        self.assertEqual(status, 0)
        expected = BANNER.replace(b"\xc4" * 33, BOX_LINE_UTF8)
        self.assertTrue(output.startswith(expected), output[:200])
        self.assertIn("Available Printers:\n".encode() + "\u2500".encode() * 19, output)
        self.assertTrue(output.endswith(
            b"Evil\\x1b]0;TITLE\\x07\\x1b[2J\\x7f\\x01\tQ       \tD\n"
            + "Box\u2500\u2550\u2502\u250c\u00e9".encode() + b"\tQ       \tD\n"), output[-200:])
        self.assertNotIn(b"\x1b", output)

    def test_c_locale_terminal_draws_lines_in_ascii(self):
        with Sandbox(system=SYSTEM) as box:
            output, status = run_on_terminal(box, "C")
        self.assertEqual(status, 0)
        line = b"-" * 33
        self.assertTrue(output.startswith(
            line + b"\nBackup Printer and Job Properties\n" + line + b"\n\n"), output[:200])
        self.assertIn(b"Available Printers:\n" + b"-" * 19 + b"\n", output)
        # Any other box-drawing character is '+'; what is not one stays '?'.
        self.assertTrue(output.endswith(b"Box-=++?\tQ       \tD\n"), output[-100:])


class StandardError(unittest.TestCase):
    def test_names_in_an_explanation_are_shown_as_the_terminal_shows_text(self):
        # A printer argument in code page 850, with a control byte.
        cases = [("C.UTF-8", 'printer "Caf\u00e9\\x1b"'.encode()),
                 ("C", b'printer "Caf?\\x1b"')]
        for locale, shown in cases:
            with self.subTest(locale=locale), Sandbox(system=SYSTEM) as box:
                output, status = run_on_terminal(box, locale, (b"Caf\x82\x1b.Q", box.out),
                                                 "stderr")
                self.assertEqual(status, 1)
                self.assertTrue(output.startswith(b"vestril: " + shown + b": "), output)

    def test_a_diagnostic_stays_one_line_with_control_bytes_in_its_path(self):
        with Sandbox(system=SYSTEM) as box:
            config = os.path.join(box.dir, "x\ny\x1b")
            os.makedirs(os.path.join(config, "vestril"))
            with open(os.path.join(config, "vestril", "user.prf"), "w") as f:
                f.write("item = \"before any section\"\n")
            env = box.env({"XDG_CONFIG_HOME": config})
            del env["VESTRIL_USER_PROFILE"]
            proc = subprocess.run([os.environ["VESTRIL_BIN"]], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True)
            diagnostic = (b"vestril: %s/x\\x0ay\\x1b/vestril/user.prf:1: "
                          b"item before the first section\n" % box.dir.encode())
            # The error the unusable profile leads to names it the same way.
            self.assertEqual(proc.stderr, diagnostic + b"vestril: the key list of "
                             b"[QX_SPOOLER_PRINTER] cannot be read: %s/x\\x0ay\\x1b/vestril/"
                             b"user.prf is unusable\n" % box.dir.encode())


if __name__ == "__main__":
    unittest.main()

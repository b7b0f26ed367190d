"""Console bytes: code page 850 unchanged into files and pipes, converted on a
terminal whose character set differs."""
import os
import pty
import subprocess
import unittest

from harness import BANNER, Sandbox

BOX_LINE_UTF8 = "\u2500".encode() * 33


def run_on_terminal(box, locale):
    controller, terminal = pty.openpty()
    env = box.env({"LC_ALL": locale})
    proc = subprocess.Popen([os.environ["VESTRIL_BIN"]], env=env, stdin=subprocess.DEVNULL,
                            stdout=terminal, stderr=subprocess.DEVNULL)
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
    def test_pipe_gets_code_page_850_bytes(self):
        with Sandbox() as box:
            result = box.run(env={"LC_ALL": "C.UTF-8"})
        self.assertTrue(result.stdout.startswith(BANNER))

    def test_utf8_terminal_shows_box_drawing_lines(self):
        with Sandbox() as box:
            output, status = run_on_terminal(box, "C.UTF-8")
        self.assertEqual(status, 0)
        expected = BANNER.replace(b"\xc4" * 33, BOX_LINE_UTF8)
        self.assertTrue(output.startswith(expected), output[:200])
        self.assertIn("Available Printers:\n".encode() + "\u2500".encode() * 19, output)


if __name__ == "__main__":
    unittest.main()

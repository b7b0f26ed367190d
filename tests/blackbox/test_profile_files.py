"""Profile files that are not regular files, or too large: a pipe is read in
steps and gives the listing its bytes give, and what goes on past the size
limit (an endless device, a long pipe, a large file) makes its profile
unusable at once, "File too large", without reading on."""
import subprocess
import unittest

from harness import BANNER, USAGE, Sandbox, assert_stderr, error_line

LIMIT = 1 << 20
TOO_LARGE_STDOUT = BANNER + USAGE + error_line(4)


def listing_profile(printers):
    """A system profile of printers with one queue each, and the rows it lists."""
    text = bytearray(b"[QX_SPOOLER_PRINTER]\n")
    rows = bytearray()
    for i in range(printers):
        text += b'P%06d = "LPT1;D;Q%06d;printer %d"\n' % (i, i, i)
        rows += b"%-8s\t%-8s\t%s\n" % (b"P%06d" % i, b"Q%06d" % i, b"D")
    text += b"[QX_SPOOLER_QUEUE_DD]\n"
    for i in range(printers):
        text += b'Q%06d = "D;"\n' % i
    return bytes(text), bytes(rows)


class PipedProfiles(unittest.TestCase):
    def test_a_pipe_gives_the_listing_of_its_bytes(self):
        # Small, and over several read steps of 2 MiB.
        for printers in (3, 90_000):
            with self.subTest(printers=printers), Sandbox() as box:
                text, rows = listing_profile(printers)
                with open(box.system, "wb") as f:
                    f.write(text)
                writer = subprocess.Popen(["cat", box.system], stdout=subprocess.PIPE)
                try:
                    result = box.run(stdin=writer.stdout, timeout=30,
                                     env={"VESTRIL_SYSTEM_PROFILE": "/dev/stdin"})
                finally:
                    writer.stdout.close()
                    writer.wait()
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.status, 0)
                self.assertEqual(result.stdout, BANNER + USAGE + rows)


class TooLargeProfiles(unittest.TestCase):
    def test_what_goes_past_the_limit_is_given_up_at_once(self):
        cases = [
            ("/dev/zero", "/dev/zero"),
            ("/dev/urandom", "/dev/urandom"),
            ("a large file", None),
        ]
        for name, path in cases:
            with self.subTest(name), Sandbox() as box:
                if path is None:
                    path = box.system
                    with open(path, "wb") as f:
                        f.write(listing_profile(20_000)[0])
                result = box.run(faults="", timeout=10,
                                 env={"VESTRIL_SYSTEM_PROFILE": path,
                                      "VESTRIL_FAULTS_PROFILE_LIMIT": str(LIMIT)})
                assert_stderr(self, result.stderr, b"vestril: %s: File too large\n" % path.encode(),
                              True)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stdout, TOO_LARGE_STDOUT)

    def test_a_pipe_past_the_limit_is_given_up(self):
        with Sandbox() as box:
            writer = subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE)
            try:
                result = box.run(faults="", stdin=writer.stdout, timeout=10,
                                 env={"VESTRIL_SYSTEM_PROFILE": "/dev/stdin",
                                      "VESTRIL_FAULTS_PROFILE_LIMIT": str(LIMIT)})
            finally:
                writer.stdout.close()
                writer.kill()
                writer.wait()
            assert_stderr(self, result.stderr, b"vestril: /dev/stdin: File too large\n", True)
            self.assertEqual(result.status, 1)
            self.assertEqual(result.stdout, TOO_LARGE_STDOUT)


if __name__ == "__main__":
    unittest.main()

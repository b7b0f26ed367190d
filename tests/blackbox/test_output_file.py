"""The backup file as the operating system sees it: real faults (a full disk,
a file size limit, paths that cannot be opened, a lock), odd standard streams
and non-regular outputs."""
import fcntl
import os
import struct
import subprocess
import unittest

from harness import (BANNER, Sandbox, backup_file, check_with_inspector, error_line,
                     progress, success, whole_records)

SYSTEM = """\
[QX_SPOOLER_PRINTER]
Laser = "LPT1;HPDRV;LaserQ;Office"
[QX_SPOOLER_QUEUE]
LaserQ = "Second floor;3"
[QX_SPOOLER_QUEUE_DD]
LaserQ = "HPDRV."
[QX_SPOOLER_QUEUE_DDDATA]
LaserQ = hex: 01 02 0A 03
[QX_DD_Laser,HPDRV]
Duplex = hex: 01
Tray = "upper"
"""
ARGS = ("Laser.LaserQ",)
FIRST_RECORD = backup_file([(0, "Laser")])  # 13 bytes
RECORD_COUNT = 6 + 2 * 2
EARLIER = b"the last good backup"
# The directory refuses the new file (the fault seam fails the second open
# for writing with EACCES): the file is written in place.
IN_PLACE = "open=2"


def assert_whole_backup(test, data):
    """A finished backup of the fixture: every record whole, every position
    right, the names and profile records where they belong."""
    records = whole_records(data)
    test.assertEqual(len(records), RECORD_COUNT)
    test.assertEqual([(s, d) for s, d, _ in records[4:]], [
        (0, b"HPDRV"), (2, b"\x01\x02\x0a\x03"),
        (2, b"Duplex"), (2, b"\x01"), (2, b"Tray"), (2, b"upper\x00")])
    test.assertEqual(records[0][:2], (0, b"Laser"))
    test.assertEqual(records[2][:2], (0, b"LaserQ"))


class OutputFile(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(system=SYSTEM)
        self.addCleanup(self.box.close)
        self.ok_stdout = BANNER + progress("Laser", "LaserQ", "HPDRV") + success(self.box.out)

    def run_over_earlier(self, path, **options):
        """The backup into path, which holds EARLIER before; the directory
        must be left with no file of the run's own."""
        with open(path, "wb") as f:
            f.write(EARLIER)
        before = sorted(os.listdir(self.box.dir))
        result = self.box.run(*ARGS, path, **options)
        self.assertEqual(sorted(os.listdir(self.box.dir)), before)
        return result

    def test_finished_backup(self):
        result = self.box.run(*ARGS, self.box.out)
        self.assertEqual(result.stdout, self.ok_stdout)
        self.assertEqual(result.status, 0)
        assert_whole_backup(self, result.output)

    def test_existing_longer_file_is_emptied(self):
        with open(self.box.out, "wb") as f:
            f.write(b"\xee" * 100000)
        result = self.box.run(*ARGS, self.box.out)
        self.assertEqual(result.status, 0)
        assert_whole_backup(self, result.output)

    def test_full_disk(self):
        result = self.box.run(*ARGS, "/dev/full", output="/dev/null")
        self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(21))
        self.assertEqual(result.status, 1)

    def test_file_size_limit_inside_each_field_of_a_record(self):
        # The limit falls inside the first record, the printer name "Laser":
        # source at 0-1, length at 2-3, data at 4-8, position at 9-12. The
        # file keeps its earlier backup; written in place, it is cut there.
        cases = [(0, 21), (1, 21), (2, 8), (3, 8), (4, 9), (6, 9), (9, 10), (11, 10)]
        for limit, number in cases:
            for faults, left in ((None, EARLIER), (IN_PLACE, FIRST_RECORD[:limit])):
                with self.subTest(limit=limit, faults=faults):
                    result = self.run_over_earlier(self.box.out, fsize=limit, faults=faults)
                    self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                     + error_line(number))
                    self.assertEqual(result.status, 1)
                    self.assertEqual(result.output, left)

    def test_file_size_limit_signal_does_not_kill_the_backup(self):
        for faults, left in ((None, EARLIER), (IN_PLACE, FIRST_RECORD[:6])):
            with self.subTest(faults=faults):
                result = self.run_over_earlier(self.box.out, fsize=6, fsize_signal=True,
                                               faults=faults)
                self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                 + error_line(9))
                self.assertEqual(result.status, 1)
                self.assertEqual(result.output, left)

    def test_paths_that_cannot_be_opened(self):
        for path in (self.box.dir, os.path.join(self.box.dir, "missing", "out.bin")):
            with self.subTest(path=path):
                result = self.box.run(*ARGS, path)
                self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                 + error_line(7))
                self.assertEqual(result.status, 1)
        self.assertFalse(os.path.exists(os.path.join(self.box.dir, "missing")))

    def test_profile_files_are_never_overwritten(self):
        # The profiles were read before the open; writing the backup over one
        # of them would destroy the configuration it came from.
        user_text = "[Other]\nKey = \"value\"\n"
        with open(self.box.user, "w") as f:
            f.write(user_text)
        link = os.path.join(self.box.dir, "link.prf")
        os.symlink(self.box.system, link)
        for path in (self.box.system, self.box.user, link):
            with self.subTest(path=path):
                result = self.box.run(*ARGS, path, output=path)
                self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                 + error_line(7))
                self.assertEqual(result.status, 1)
                with open(self.box.system) as f:
                    self.assertEqual(f.read(), SYSTEM)
                with open(self.box.user) as f:
                    self.assertEqual(f.read(), user_text)

    def test_missing_user_profile_is_not_written_either(self):
        # The path the user profile would be read from stays an empty
        # profile: at most the empty file that the open created.
        result = self.box.run(*ARGS, self.box.user, output=self.box.user)
        self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(7))
        self.assertEqual(result.status, 1)
        self.assertIn(result.output, (None, b""))

    def test_file_locked_by_another_backup_is_left_alone(self):
        with open(self.box.out, "wb") as f:
            f.write(b"earlier backup")
        with open(self.box.out, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            result = self.box.run(*ARGS, self.box.out)
        self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(7))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.output, b"earlier backup")

    def test_close_failure_is_reported_once(self):
        # The new file's close fails: it never takes the earlier one's place.
        # Written in place, the records are all there.
        cases = [("close=1", lambda data: self.assertEqual(data, EARLIER)),
                 (IN_PLACE + ",close=1", lambda data: assert_whole_backup(self, data))]
        for faults, check in cases:
            with self.subTest(faults=faults):
                result = self.run_over_earlier(self.box.out, faults=faults)
                self.assertEqual(result.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                 + error_line(16))
                self.assertEqual(result.status, 1)
                check(result.output)

    def test_failed_position_query_falls_back_to_bytes_written(self):
        for nth in (1, 2, 5, 10):
            with self.subTest(query=nth):
                result = self.box.run(*ARGS, self.box.out, faults=f"lseek={nth}")
                self.assertEqual(result.stdout, self.ok_stdout)
                self.assertEqual(result.status, 0)
                assert_whole_backup(self, result.output)

    def test_backup_into_a_pipe_is_a_valid_backup(self):
        read_end, write_end = os.pipe()
        path = "/dev/fd/%d" % write_end
        proc = subprocess.Popen(
            [os.environ["VESTRIL_BIN"], *ARGS, path], env=self.box.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            data = pipe.read()
        stdout, _ = proc.communicate()
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + success(path))
        assert_whole_backup(self, data)

    def test_backup_into_a_pipe_nobody_reads_fails_without_a_signal(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        path = f"/dev/fd/{write_end}"
        proc = subprocess.run([os.environ["VESTRIL_BIN"], *ARGS, path], env=self.box.env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              pass_fds=(write_end,))
        os.close(write_end)
        self.assertEqual(proc.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(21))
        self.assertEqual(proc.returncode, 1)

    def test_closed_standard_streams_keep_the_backup_in_its_own_file(self):
        for closed in ((0,), (1,), (0, 1, 2)):
            with self.subTest(closed=closed):
                proc = subprocess.run(
                    [os.environ["VESTRIL_BIN"], *ARGS, self.box.out], env=self.box.env(),
                    stdin=subprocess.DEVNULL, capture_output=True,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(proc.returncode, 0)
                with open(self.box.out, "rb") as f:
                    assert_whole_backup(self, f.read())

    def test_standard_output_on_a_full_disk_does_not_stop_the_backup(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([os.environ["VESTRIL_BIN"], *ARGS, self.box.out],
                                  env=self.box.env(), stdin=subprocess.DEVNULL, stdout=full)
        self.assertEqual(proc.returncode, 0)
        with open(self.box.out, "rb") as f:
            assert_whole_backup(self, f.read())

    def test_backup_file_that_is_standard_output_gets_no_console_text(self):
        # The text goes to standard error instead, for that run only.
        out_bak = os.path.join(self.box.dir, "out.bak")
        so_bak = os.path.join(self.box.dir, "so.bak")
        cases = [  # name, output path argument, where standard output goes
            ("> out.bak", out_bak, out_bak),
            ("/dev/stdout > so.bak", "/dev/stdout", so_bak),
            ("/dev/stdout | reader", "/dev/stdout", None),
        ]
        for name, path, stdout_file in cases:
            with self.subTest(name):
                stdout = open(stdout_file, "wb") if stdout_file else subprocess.PIPE
                try:
                    proc = subprocess.run([os.environ["VESTRIL_BIN"], *ARGS, path],
                                          env=self.box.env(), stdin=subprocess.DEVNULL,
                                          stdout=stdout, stderr=subprocess.PIPE)
                finally:
                    if stdout_file:
                        stdout.close()
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(proc.stderr, BANNER + progress("Laser", "LaserQ", "HPDRV")
                                 + success(path))
                if stdout_file:
                    with open(stdout_file, "rb") as f:
                        data = f.read()
                else:
                    data = proc.stdout
                    stdout_file = os.path.join(self.box.dir, "piped.bak")
                    with open(stdout_file, "wb") as f:
                        f.write(data)
                assert_whole_backup(self, data)
                check_with_inspector(stdout_file, 0, self.box.env())

    def test_position_field_past_4_gib_is_not_written(self):
        # The first record's position field begins at 9: shifted to 2^32 it
        # cannot be stored; shifted one less it just fits, and the next
        # record's field does not.
        # Written in place, so that the file shows the fields written.
        first = self.run_over_earlier(self.box.out,
                                      faults=IN_PLACE + ",lseek-shift=%d" % (2**32 - 9))
        self.assertEqual(first.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(10))
        self.assertEqual(first.status, 1)
        self.assertEqual(first.output, FIRST_RECORD[:9])

        second = self.run_over_earlier(self.box.out,
                                       faults=IN_PLACE + ",lseek-shift=%d" % (2**32 - 10))
        self.assertEqual(second.stdout, BANNER + progress("Laser", "LaserQ", "HPDRV")
                         + error_line(10))
        self.assertEqual(second.status, 1)
        self.assertEqual(second.output[:13], FIRST_RECORD[:9] + b"\xff\xff\xff\xff")
        (device_length,) = struct.unpack_from("<H", second.output, 15)
        self.assertEqual(len(second.output), 13 + 4 + device_length)

    def test_stdout_nobody_reads_does_not_kill_the_backup(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        proc = subprocess.run([os.environ["VESTRIL_BIN"], *ARGS, self.box.out],
                              env=self.box.env(), stdin=subprocess.DEVNULL, stdout=write_end)
        os.close(write_end)
        self.assertEqual(proc.returncode, 0)
        with open(self.box.out, "rb") as f:
            assert_whole_backup(self, f.read())


if __name__ == "__main__":
    unittest.main()

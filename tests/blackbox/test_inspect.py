"""vestril-inspect on backup files built record by record: the summary and
JSON of a finished backup, and the offset and reason of the first fault in
a damaged one; several files and standard input; the same status under
memory and stack limits; output that cannot be written."""
import ctypes
import json
import os
import re
import resource
import struct
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR, _b, backup_file

INSPECT = os.environ.get("VESTRIL_INSPECT_BIN", "vestril-inspect")


def sanitized():
    """Whether the inspector carries the address sanitizer, which needs more
    stack and address space than the limits below allow."""
    with open(INSPECT, "rb") as f:
        return b"__asan_init" in f.read()


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(vestril VERSION (\S+)", f.read()).group(1)

DEVICE_FIXED = 32
QUEUE_FIXED = 44


def spooler_record(fixed_size, numbers, texts, raw=None):
    """A device or queue record as the backup stores it: the fixed part with
    the 16-bit numbers at their offsets, then each text (None: a null
    address word) with its NUL, then the raw bytes; every address word holds
    its target's offset in the record."""
    record = bytearray(fixed_size)
    for offset, value in numbers.items():
        struct.pack_into("<H", record, offset, value)
    for offset, text in texts:
        if text is not None:
            struct.pack_into("<I", record, offset, len(record))
            record += _b(text) + b"\0"
    if raw is not None:
        offset, data = raw
        struct.pack_into("<I", record, offset, len(record))
        record += data
    return bytes(record)


def device_record(name="Plotter", port="LPT1", comment="Plotter in room 4",
                  drivers="LASER,INKJET"):
    return spooler_record(DEVICE_FIXED, {12: 7, 14: 1, 28: 30, 30: 45},
                          [(0, name), (4, None), (8, port), (16, None), (20, comment),
                           (24, drivers)])


JOB_PROPERTIES = b"\x00\x01\xa0\xff\x0a"


def queue_record(name="PlotQ", comment="Second floor", driver_data=JOB_PROPERTIES):
    return spooler_record(QUEUE_FIXED, {4: 3, 6: 480, 8: 1020, 10: 0, 28: 0, 30: 2},
                          [(0, name), (12, "sep.txt"), (16, None), (20, None), (24, comment),
                           (32, "Plotter,Front"), (36, "LASER")],
                          None if driver_data is None else (40, driver_data))


KEYS = [(b"Resolution", b"\x58\x02\x58\x02"), (b'Tray "A"', bytes(range(20)))]


def sample_records(job_source=2, key_source=2, keys=KEYS, device=None, queue=None):
    records = [(0, "Plotter"), (0, device or device_record()), (0, "PlotQ"),
               (0, queue or queue_record()), (0, "LASER"), (job_source, JOB_PROPERTIES)]
    for name, data in keys:
        records += [(key_source, name), (key_source, data)]
    return records


def sample_backup(**kwargs):
    return backup_file(sample_records(**kwargs))


def inspect(data, *options):
    """Runs vestril-inspect on a file holding data: (status, stdout)."""
    with tempfile.TemporaryDirectory(prefix="vestril-inspect-") as folder:
        path = os.path.join(folder, "backup.bin")
        with open(path, "wb") as f:
            f.write(data)
        proc = subprocess.run([INSPECT, path, *options], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        return proc.returncode, proc.stdout.replace(path.encode(), b"FILE")


def offsets(records):
    """The file offset of each record's source field."""
    result, offset = [], 0
    for _, data in records:
        result.append(offset)
        offset += 8 + len(_b(data))
    return result


SAMPLE_TEXT = b"""\
File:      FILE
Status:    valid finished backup, 10 records, 316 bytes
Printer:   Plotter
Device record: 76 bytes
  name:        Plotter
  user:        (none)
  port:        LPT1
  job id:      7
  status:      1
  status text: (none)
  comment:     Plotter in room 4
  drivers:     LASER,INKJET
  time:        30
  timeout:     45
Queue:     PlotQ
Queue record: 96 bytes
  name:        PlotQ
  priority:    3
  start time:  480 (08:00)
  until time:  1020 (17:00)
  type:        0
  separator:   sep.txt
  processor:   (none)
  parameters:  (none)
  comment:     Second floor
  status:      0
  jobs:        2
  printers:    Plotter,Front
  driver:      LASER
  driver data: 5 bytes
Driver:    LASER
Job properties: 5 bytes, source 2 (system profile): 00 01 a0 ff 0a
Printer properties: 2 keys, source 2 (system profile)
  "Resolution": 4 bytes, source 2: 58 02 58 02
  "Tray \\"A\\"": 20 bytes, source 2: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ...
"""


class FinishedBackup(unittest.TestCase):
    def test_summary_shows_every_record(self):
        self.assertEqual(inspect(sample_backup()), (0, SAMPLE_TEXT))

    def test_summary_without_printer_properties_and_from_the_user_profile(self):
        status, out = inspect(sample_backup(job_source=1, keys=[]))
        self.assertEqual(status, 0)
        self.assertIn(b"Status:    valid finished backup, 6 records,", out)
        self.assertIn(b"Job properties: 5 bytes, source 1 (user profile): 00 01 a0 ff 0a\n"
                      b"Printer properties: none\n", out)

    def test_json_holds_every_field(self):
        data = sample_backup(job_source=1, key_source=2)
        status, out = inspect(data, "--json")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out), {
            "valid": True, "size": len(data), "records": 10,
            "printer": "Plotter",
            "device": {"size": 76, "name": "Plotter", "user": None, "port": "LPT1",
                       "job_id": 7, "status": 1, "status_text": None,
                       "comment": "Plotter in room 4", "drivers": "LASER,INKJET",
                       "time": 30, "timeout": 45},
            "queue": "PlotQ",
            "queue_record": {"size": 96, "name": "PlotQ", "priority": 3, "start_time": 480,
                             "until_time": 1020, "type": 0, "separator": "sep.txt",
                             "processor": None, "parameters": None, "comment": "Second floor",
                             "status": 0, "jobs": 2, "printers": "Plotter,Front",
                             "driver": "LASER", "driver_data_size": 5,
                             "driver_data": "0001a0ff0a"},
            "driver": "LASER",
            "job_properties": {"source": 1, "size": 5, "data": "0001a0ff0a"},
            "printer_properties": {"source": 2, "keys": [
                {"name": "Resolution", "source": 2, "size": 4, "data": "58025802"},
                {"name": 'Tray "A"', "source": 2, "size": 20,
                 "data": bytes(range(20)).hex()}]},
        })

    def test_json_without_printer_properties_or_driver_data(self):
        status, out = inspect(sample_backup(keys=[], queue=queue_record(driver_data=None)),
                              "--json")
        self.assertEqual(status, 0)
        doc = json.loads(out)
        self.assertEqual(doc["printer_properties"], {"source": None, "keys": []})
        self.assertEqual(doc["queue_record"]["driver_data"], "")
        self.assertEqual(doc["queue_record"]["driver_data_size"], 0)

    def test_names_are_code_page_850_in_the_summary_and_unicode_in_json(self):
        every_byte = bytes(range(1, 256))
        odd = b'Caf\x82 "\\\x01'
        data = sample_backup(device=device_record(comment=every_byte),
                             keys=[(odd, b"\x00"), (every_byte, b"")])
        status, out = inspect(data, "--json")
        self.assertEqual(status, 0)
        out.decode("ascii")  # every character outside ASCII is an escape
        doc = json.loads(out)
        self.assertEqual(doc["device"]["comment"], every_byte.decode("cp850"))
        self.assertEqual([k["name"] for k in doc["printer_properties"]["keys"]],
                         [odd.decode("cp850"), every_byte.decode("cp850")])
        status, out = inspect(data)
        self.assertEqual(status, 0)
        self.assertIn(b'  "Caf\x82 \\"\\\\\\x01": 1 bytes, source 2: 00\n', out)


def cut_cases():
    """The file cut inside and after every field of every record of the
    sample: (length kept, offset, reason)."""
    records = sample_records()
    cases = []
    for start, (_, data) in zip(offsets(records), records):
        length = len(_b(data))
        data_at, position_at = start + 4, start + 4 + length
        cases += [
            (start + 1, start, "file ends inside the source field of a record"),
            (start + 2, start + 2, "file ends inside the length field of a record"),
            (start + 3, start + 2, "file ends inside the length field of a record"),
            (position_at + 2, position_at, "file ends inside the position field of a record"),
        ]
        if length > 0:
            cases.append((data_at, data_at,
                          f"record data of {length} bytes runs past the end of the file"))
            cases.append((data_at + length - 1, data_at,
                          f"record data of {length} bytes runs past the end of the file"))
        else:
            cases.append((data_at, data_at, "file ends inside the position field of a record"))
    # A cut before a key-name record leaves a finished backup with fewer keys.
    roles = ["printer-name", "device", "queue-name", "queue", "driver-name", "job-properties",
             None, "key-data", None, "key-data"]
    for start, role in zip(offsets(records), roles):
        if role is not None:
            cases.append((start, start, f"file ends before the {role} record"))
    key_data_end = offsets(records)[-1]
    cases.append((key_data_end + 1, key_data_end,
                  "file ends inside the source field of a record"))
    return cases


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


class DamagedBackup(unittest.TestCase):
    def assert_fault(self, data, offset, reason):
        status, out = inspect(data)
        self.assertEqual((status, out),
                         (1, b"FILE: fault at offset %d: %s\n" % (offset, reason.encode())))
        status, out = inspect(data, "--json")
        self.assertEqual(status, 1)
        self.assertEqual(json.loads(out), {"valid": False, "offset": offset, "reason": reason})

    def test_cut_at_every_field_boundary(self):
        whole = sample_backup()
        for length, offset, reason in cut_cases():
            with self.subTest(length=length):
                self.assert_fault(whole[:length], offset, reason)

    def test_cut_between_keys_is_a_finished_backup_with_fewer_keys(self):
        # The file holds no record count and no end marker.
        records = sample_records()
        for count in (6, 8):
            with self.subTest(records=count):
                status, out = inspect(backup_file(records[:count]), "--json")
                self.assertEqual(status, 0)
                self.assertEqual(json.loads(out)["records"], count)

    def test_damaged_records(self):
        records = sample_records()
        at = offsets(records)
        whole = backup_file(records)
        device_at = at[1] + 4  # the device record's first byte
        queue_at = at[3] + 4
        device = device_record()
        queue = queue_record()

        def with_device(record):
            return sample_backup(device=record)

        def with_queue(record):
            return sample_backup(queue=record)

        def with_record(index, source, data):
            changed = list(records)
            changed[index] = (source, data)
            return backup_file(changed)

        cases = [
            # name, file, offset, reason
            ("position off by one", patched(whole, at[1] - 4, "<I", at[1] - 3),
             at[1] - 4, f"position field holds {at[1] - 3}, expected {at[1] - 4}"),
            ("position of a later record", patched(whole, at[5] - 4, "<I", 0),
             at[5] - 4, f"position field holds 0, expected {at[5] - 4}"),
            ("length runs past the end", patched(whole, at[9] + 2, "<H", 0xFFFF),
             at[9] + 4, "record data of 65535 bytes runs past the end of the file"),
            # The position read is the true one shifted by a byte.
            ("length one too long", patched(whole, at[2] + 2, "<H", 6),
             at[2] + 10, f"position field holds {(at[2] + 9) >> 8}, expected {at[2] + 10}"),
            ("bytes after the last record", whole + b"\0",
             len(whole), "file ends inside the source field of a record"),
            ("device offset past the record", with_device(patched(device, 8, "<I", 76)),
             device_at + 8, "device record: port offset 76 lies past the end of the record "
             "(76 bytes)"),
            ("device offset in the fixed part", with_device(patched(device, 24, "<I", 31)),
             device_at + 24, "device record: driver list offset 31 lies inside the fixed "
             "part (32 bytes)"),
            ("device offset of a null word", with_device(patched(device, 4, "<I", 1 << 31)),
             device_at + 4, "device record: user offset 2147483648 lies past the end of "
             "the record (76 bytes)"),
            ("device text without its NUL", with_device(device[:-1]),
             device_at + 63, "device record: driver list text at offset 63 is not "
             "NUL-terminated within the record"),
            ("device record shorter than its fixed part", with_device(device[:31]),
             device_at, "device record holds 31 bytes, less than its fixed part of 32"),
            ("queue offset past the record", with_queue(patched(queue, 36, "<I", 100)),
             queue_at + 36, "queue record: driver offset 100 lies past the end of the "
             "record (96 bytes)"),
            ("queue driver data past the record", with_queue(patched(queue, 40, "<I", 200)),
             queue_at + 40, "queue record: driver data offset 200 lies past the end of the "
             "record (96 bytes)"),
            ("queue record shorter than its fixed part", with_queue(b"\0" * 43),
             queue_at, "queue record holds 43 bytes, less than its fixed part of 44"),
            ("printer name from a profile", with_record(0, 2, "Plotter"),
             0, "printer-name record has source 2, expected 0"),
            ("device record of source 3", with_record(1, 3, device),
             at[1], "device record has source 3, expected 0"),
            ("driver name from a profile", with_record(4, 1, "LASER"),
             at[4], "driver-name record has source 1, expected 0"),
            ("job properties of source 0", with_record(5, 0, JOB_PROPERTIES),
             at[5], "job-properties record has source 0, expected 1 or 2"),
            ("first key of source 0", with_record(6, 0, b"Resolution"),
             at[6], "key-name record has source 0, expected 1 or 2"),
            ("key data unlike its name", with_record(7, 1, KEYS[0][1]),
             at[7], "key-data record has source 1, expected 2 (system profile) as the "
             "first key"),
            ("second key unlike the first", with_record(8, 1, KEYS[1][0]),
             at[8], "key-name record has source 1, expected 2 (system profile) as the "
             "first key"),
            ("empty key name", with_record(8, 2, b""),
             at[8] + 2, "key-name record is empty"),
            ("NUL inside a name", with_record(2, 0, b"Plot\0Q"),
             at[2] + 8, "queue-name record holds a NUL byte"),
            ("key name without its data", backup_file(records[:7]),
             at[7], "file ends before the key-data record"),
            ("empty file", b"", 0, "file ends before the printer-name record"),
        ]
        for name, data, offset, reason in cases:
            with self.subTest(name):
                self.assert_fault(data, offset, reason)


class CommandLine(unittest.TestCase):
    def run_inspect(self, *args):
        proc = subprocess.run([INSPECT, *args], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        return proc.returncode, proc.stdout

    def test_files_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory(prefix="vestril-inspect-") as folder:
            missing = os.path.join(folder, "missing.bin")
            # A directory is checked against its manifest (test_inspect_directory).
            cases = [(missing, "No such file or directory")]
            for path, reason in cases:
                with self.subTest(path=path):
                    self.assertEqual(self.run_inspect(path), (
                        2, b"%s: can't read the file: %s\n" % (path.encode(), reason.encode())))
                    status, out = self.run_inspect("--json", path)
                    self.assertEqual(status, 2)
                    self.assertEqual(json.loads(out), {
                        "valid": False, "offset": None,
                        "reason": "can't read the file: " + reason})

    def test_wrong_command_lines(self):
        usage = b"Usage: vestril-inspect [--json] FILE...\n"
        for args in ((), ("--json",), ("--jsn", "a")):
            with self.subTest(args=args):
                self.assertEqual(self.run_inspect(*args), (2, usage))
        self.assertEqual(self.run_inspect("--help"), (0, usage))

    def test_a_file_named_like_an_option(self):
        with tempfile.TemporaryDirectory(prefix="vestril-inspect-") as folder:
            with open(os.path.join(folder, "--json"), "wb") as f:
                f.write(sample_backup())
            proc = subprocess.run([INSPECT, "--json", "--", "--json"], cwd=folder,
                                  capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 0)
            self.assertTrue(json.loads(proc.stdout)["valid"])


ADDR_NO_RANDOMIZE = 0x0040000


def run_inspect(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, limits=(), env=None):
    """Runs vestril-inspect with args and the resource limits given as
    (resource, bytes): (status, stdout, stderr). Under a stack limit the
    stack is placed without the kernel's random offset (up to 8 KiB), so
    that the room left is the same at every run."""
    def limit():
        for which, value in limits:
            if which == resource.RLIMIT_STACK:
                ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE)
            resource.setrlimit(which, (value, value))

    proc = subprocess.run([INSPECT, *args], stdin=stdin, stdout=stdout, env=env,
                          stderr=subprocess.PIPE, preexec_fn=limit, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr


class Files(unittest.TestCase):
    """Several files, standard input, and the files whose size alone decides."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="vestril-inspect-")
        self.addCleanup(self._dir.cleanup)

    def file(self, name, data=b"", size=None):
        path = os.path.join(self._dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)  # sparse: no memory or disk for the zeros
        return path

    def test_several_files_one_after_another_with_the_highest_status(self):
        valid = self.file("valid.bin", sample_backup())
        cut = self.file("cut.bin", sample_backup()[:-1])
        missing = os.path.join(self._dir.name, "missing.bin")
        alone = {path: run_inspect([path]) for path in (valid, cut, missing)}
        for files, status in (([valid, valid], 0), ([valid, cut], 1), ([cut, missing, valid], 2)):
            with self.subTest(files=[os.path.basename(f) for f in files]):
                self.assertEqual(run_inspect(files), (
                    status, b"".join(alone[f][1] for f in files), b""))

    def test_json_of_several_files_is_one_list_in_order(self):
        valid = self.file("valid.bin", sample_backup())
        cut = self.file("cut.bin", sample_backup()[:-1])
        missing = os.path.join(self._dir.name, "missing.bin")
        files = [cut, valid, missing, valid]
        status, out, _ = run_inspect(["--json", *files])
        self.assertEqual(status, 2)
        self.assertEqual(json.loads(out),
                         [json.loads(run_inspect(["--json", f])[1]) for f in files])
        self.assertTrue(out.startswith(b"[\n  {\n    \"valid\": false,\n"), out[:40])
        self.assertTrue(out.endswith(b"\n  }\n]\n"), out[-20:])

    def test_standard_input_as_a_pipe_or_a_file_read_from_where_it_stands(self):
        data = sample_backup()
        path = self.file("valid.bin", data)
        expected = run_inspect([path])[1].replace(path.encode(), b"-")
        proc = subprocess.run([INSPECT, "-"], input=data, capture_output=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout), (0, expected))
        proc = subprocess.run([INSPECT, "--json", "-"], input=data[:-1], capture_output=True,
                              timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(json.loads(proc.stdout)["offset"], len(data) - 4)
        with open(self.file("after.bin", b"junk" + data), "rb") as stdin:
            stdin.seek(4)
            self.assertEqual(run_inspect(["--", "-", path], stdin=stdin),
                             (0, expected + run_inspect([path])[1], b""))

    def test_status_never_depends_on_the_memory_available(self):
        if sanitized():
            self.skipTest("the address sanitizer reserves more address space than the limit")
        too_large = b"fault at offset 4294967299: file is larger than any backup can be\n"
        large_keys = [(b"Key%d" % i, bytes([i % 256]) * 65535) for i in range(400)]  # 26 MB
        cases = [  # name, file, status
            ("sparse, past the limit", self.file("past.bin", size=2**32 + 4), 1),
            ("sparse, at 4 GiB", self.file("zeros.bin", size=2**32), 1),
            ("large and valid", self.file("large.bin", sample_backup(keys=large_keys)), 0),
            ("large, cut at its end",
             self.file("cut.bin", sample_backup(keys=large_keys)[:-1]), 1),
        ]
        memory = 24 * 1024 * 1024
        for name, path, status in cases:
            for options in ((), ("--json",)):
                with self.subTest(name, options=options):
                    with tempfile.TemporaryFile() as free, tempfile.TemporaryFile() as limited:
                        self.assertEqual(run_inspect([*options, path], stdout=free)[0], status)
                        self.assertEqual(run_inspect([*options, path], stdout=limited,
                                                     limits=[(resource.RLIMIT_AS, memory)]),
                                         (status, None, b""))
                        free.seek(0)
                        limited.seek(0)
                        self.assertEqual(free.read(), limited.read())
        self.assertEqual(run_inspect([cases[0][1]])[1], cases[0][1].encode() + b": " + too_large)

    def test_a_small_stack_is_enough(self):
        if sanitized():
            self.skipTest("the address sanitizer needs a larger stack")
        valid = self.file("valid.bin", sample_backup())
        cut = self.file("cut.bin", sample_backup()[:-1])
        for args in ([valid], ["--json", valid], [cut, valid], ["--json", cut, valid]):
            with self.subTest(args=args):
                self.assertEqual(run_inspect(args, env={},
                                             limits=[(resource.RLIMIT_STACK, 16384)]),
                                 run_inspect(args))


class Output(unittest.TestCase):
    def test_output_that_cannot_be_written_fails_the_run(self):
        with tempfile.TemporaryDirectory(prefix="vestril-inspect-") as folder:
            path = os.path.join(folder, "backup.bin")
            with open(path, "wb") as f:
                f.write(sample_backup())
            for args in ([path], ["--json", path], ["--version"], ["--help"]):
                with self.subTest(args=args), open("/dev/full", "wb") as full:
                    self.assertEqual(run_inspect(args, stdout=full), (
                        2, None, b"vestril-inspect: write error: No space left on device\n"))

    def test_version(self):
        self.assertEqual(run_inspect(["--version"]),
                         (0, b"vestril-inspect %s\n" % project_version().encode(), b""))


if __name__ == "__main__":
    unittest.main()

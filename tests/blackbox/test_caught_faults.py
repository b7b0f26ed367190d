"""Faults a user would suffer that no other test sees: a restore that
overwrites a changed comment or cannot repair a half definition, the wrong
status where an unreadable file meets a damaged one, key names that break a
line into fields, a verification blind to a record's status text or job
count, a changed line of a CRLF profile that ends in LF alone, a profile
renamed into place unflushed, duplicate keys of any length, queue times
out of range, and a shortage while a directory's manifest is read."""
import json
import os
import struct
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (VESTRIL_INSPECT_FAULTS, Sandbox, backup_file, device_record, queue_record,
                     read_file, read_trace, run_restore)

DRIVER = os.environ.get("VESTRIL_PROFILE_CHANGE_DRIVER", "profile_change_driver")
VESTRIL_RESTORE_FAULTS = os.environ.get("VESTRIL_RESTORE_FAULTS_BIN", "vestril-restore-faults")
BACKUP_ALL = os.environ.get("VESTRIL_BACKUP_ALL_BIN", "vestril-backup-all")
VESTRIL_DIFF_FAULTS = os.environ.get("VESTRIL_DIFF_FAULTS_BIN", "vestril-diff-faults")


def records(device=None, queue=None, keys=()):
    """The records of a backup of P.Q (driver D, job properties 01 in the
    system profile), with the device and queue records given or plain."""
    device = device or device_record("P", port="LPT1", drivers="D")
    queue = queue or queue_record("Q", printers="P", driver="D", driver_data=b"\x01")
    return [(0, "P"), (0, device), (0, "Q"), (0, queue), (0, "D"), (2, b"\x01"), *keys]


def data_offset(backup_records, index):
    """The offset in the backup file of the data of record index."""
    return sum(4 + len(data if isinstance(data, bytes) else data.encode()) + 4
               for _, data in backup_records[:index]) + 4


class CaughtFaults(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def write(self, name, data):
        path = os.path.join(self.box.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def profiles(self, system=None, user=None):
        for path, text in ((self.box.system, system), (self.box.user, user)):
            if text is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, "w") as f:
                    f.write(text)

    def test_changed_comment_is_a_conflict(self):
        backup = self.write("p.bak", backup_file(records(
            device=device_record("P", port="LPT1", drivers="D", comment="room 4"))))
        for present in ('P = "LPT1;D;Q;room 5"', 'P = "LPT1;D;Q;"'):
            with self.subTest(present=present):
                system = "[QX_SPOOLER_PRINTER]\n" + present + "\n"
                self.profiles(system)
                status, out, _ = run_restore(self.box, backup)
                self.assertEqual((status, out), (3, b""))
                self.assertEqual(read_file(self.box.system), system.encode())

    def test_replace_repairs_a_user_definition_of_one_semicolon(self):
        data = backup_file(records())
        backup = self.write("p.bak", data)
        self.profiles(None, '[QX_SPOOLER_PRINTER]\nP = "LPT1;D"\n')
        status, _, err = run_restore(self.box, "--replace", backup)
        self.assertEqual(status, 0, err)
        # Backed up again, the printer gives the backup's very records.
        result = self.box.run("P.Q", self.box.out)
        self.assertEqual((result.status, result.output), (0, data))

    def test_unreadable_file_wins_over_a_missing_listed_one(self):
        data = backup_file(records())
        directory = os.path.join(self.box.dir, "all")
        os.mkdir(directory)
        entry = {"printer": "P", "queue": "Q", "file": "P.Q.bak", "status": "ok",
                 "size": len(data), "sha256": "0" * 64}
        with open(os.path.join(directory, "manifest.json"), "w") as f:
            json.dump({"time": "2026-01-01T00:00:00Z", "profiles": {"system": "s", "user": None},
                       "pairs": [entry]}, f)
        missing = os.path.join(self.box.dir, "missing.bak")
        for args in ([directory, missing], [missing, directory]):
            with self.subTest(args=args):
                status, out, err = run_restore(self.box, "--dry-run", *args)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"missing.bak: can't read the file", err)
        status, _, _ = run_restore(self.box, "--dry-run", directory)
        self.assertEqual(status, 1)  # the listed file alone: a damaged backup

    def test_key_names_are_escaped_in_the_lines(self):
        backup = self.write("p.bak", backup_file(records(keys=[(2, b"a\tb"), (2, b"v\x00")])))
        self.profiles()
        status, out, err = run_restore(self.box, "--dry-run", backup)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()[:-1]
        self.assertIn(b"add\tsystem\tQX_DD_P,D\ta\\x09b", lines)
        self.assertEqual({line.count(b"\t") for line in lines}, {3})

    def test_verification_sees_status_text_and_job_count(self):
        device = bytearray(device_record("P", port="LPT1", drivers="D"))
        struct.pack_into("<I", device, 16, len(device))
        device += b"busy\0"
        queue = bytearray(queue_record("Q", printers="P", driver="D", driver_data=b"\x01"))
        struct.pack_into("<H", queue, 30, 5)
        cases = [("status text", records(device=bytes(device))),
                 ("number of jobs", records(queue=bytes(queue)))]
        for name, backup_records in cases:
            with self.subTest(name):
                backup = self.write("p.bak", backup_file(backup_records))
                self.profiles()
                for options in (["--dry-run"], []):
                    status, out, err = run_restore(self.box, *options, backup)
                    self.assertEqual((status, out), (1, b""))
                    self.assertIn(b"verification failed", err)
                    self.assertIn(name.encode(), err)
                self.assertIsNone(read_file(self.box.system))

    def test_changed_line_keeps_its_line_end(self):
        cases = [
            # profile before, after "A k" is set to "new"
            ('[A]\r\nk = "old"\r\nz = "x"\r\n', '[A]\r\nk = "new"\r\nz = "x"\r\n'),
            ('[A]\nk = "old"\r\nz = "x"\n', '[A]\nk = "new"\r\nz = "x"\n'),
            ('[A]\r\nk = "old"\nz = "x"\r\n', '[A]\r\nk = "new"\nz = "x"\r\n'),
        ]
        for before, after in cases:
            with self.subTest(before=before):
                self.profiles(before)
                proc = subprocess.run([DRIVER, "-", self.box.system, "system", "set", "A", "k",
                                       "new"], capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(read_file(self.box.system), after.encode())

    def test_new_profile_is_flushed_before_its_rename(self):
        backup = self.write("p.bak", backup_file(records()))
        for system in ("# the system profile\n", None):  # replaced, or made new
            with self.subTest(existing=system is not None):
                self.profiles(system)
                trace = os.path.join(self.box.dir, "trace")
                if os.path.exists(trace):
                    os.remove(trace)
                proc = subprocess.run([VESTRIL_RESTORE_FAULTS, backup], capture_output=True,
                                      env=self.box.env({"VESTRIL_FAULTS": "",
                                                        "VESTRIL_FAULTS_TRACE": trace}),
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                calls = [(c, f) for c, _, f in read_trace(trace)]
                placed = next(i for i, (c, f) in enumerate(calls)
                              if c in ("rename", "link") and f[1] == self.box.system)
                temporary = calls[placed][1][0]
                opened = next(i for i, (c, f) in enumerate(calls)
                              if c == "open" and f[0] == temporary)
                fd = calls[opened][1][1]
                between = calls[opened:placed]
                self.assertIn(("fsync", fd), [(c, f[0]) for c, f in between])
                # The writes of the new text come before its flush.
                flushed = next(i for i, (c, f) in enumerate(between) if c == "fsync" and f[0] == fd)
                self.assertEqual([c for c, f in between[flushed:] if c == "write" and f[0] == fd],
                                 [])
                # The directory is flushed after the file is in place.
                directory = next(f[1] for c, f in calls[placed:] if c == "open-read"
                                 and os.path.realpath(f[0]) == os.path.realpath(self.box.dir))
                self.assertIn(("fsync", directory), [(c, f[0]) for c, f in calls[placed:]])

    def test_repeated_keys_of_every_length(self):
        for length in range(1, 41):
            key = "".join(chr(ord("a") + n % 26) for n in range(length))
            # The same key twice is malformed; keys that differ in one byte,
            # wherever it is, are not.
            others = [key[:at] + "#" + key[at + 1:] for at in range(length)]
            with self.subTest(length=length):
                self.profiles("[Other]\n" + "".join('"%s" = "v"\n' % k for k in [key] + others))
                self.assertEqual(self.box.run().stderr, b"")
                self.profiles('[Other]\n"%s" = "1"\n"%s" = "2"\n' % (key, key))
                self.assertEqual(self.box.run().stderr.splitlines()[0],
                                 b"vestril: %s:3: duplicate key" % self.box.system.encode())

    def test_queue_times_are_range_checked(self):
        self.profiles()
        for field, at in (("start", 6), ("until", 8)):
            for value, fails in ((1439, False), (1440, True), (65535, True)):
                with self.subTest(field=field, value=value):
                    queue = queue_record("Q", printers="P", driver="D", driver_data=b"\x01",
                                         **{field: value})
                    backup_records = records(queue=queue)
                    backup = self.write("p.bak", backup_file(backup_records))
                    status, _, err = run_restore(self.box, "--dry-run", backup)
                    if not fails:
                        self.assertEqual(status, 0, err)
                        continue
                    self.assertEqual((status, err), (1, b"vestril-restore: %s: offset %d: queue "
                                     b"record: %s time %d is not 0 to 1439\n" % (
                                         backup.encode(), data_offset(backup_records, 3) + at,
                                         field.encode(), value)))


    def test_a_shortage_at_any_allocation_of_a_check_ends_with_a_status(self):
        # Every allocation of a directory's restore and of the inspector's
        # checks failed in turn. A JSON value (the manifest as it was parsed,
        # a document as it was written) allocated as it was destroyed, and
        # so did the formatter's buffer: a shortage there ended the program.
        self.write("system.prf", b'[QX_SPOOLER_PRINTER]\nA = "LPT1;D;QA;"\nB = "LPT1;D;QB;"\n'
                   b'[QX_SPOOLER_QUEUE]\nQA = "a;1;0;0;;P;"\nQB = "b;1;0;0;;P;"\n'
                   b'[QX_SPOOLER_QUEUE_DD]\nQA = "D;"\nQB = "D;"\n'
                   b'[QX_SPOOLER_QUEUE_DDDATA]\nQA = hex: 01\nQB = hex: 02\n[QX_DD_A,D]\nK = "v"\n')
        directory = os.path.join(self.box.dir, "all")
        made = subprocess.run([BACKUP_ALL, directory], env=self.box.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stdout)
        # Into profiles that do not exist, so that nothing is written.
        elsewhere = {"VESTRIL_SYSTEM_PROFILE": os.path.join(self.box.dir, "new", "system.prf"),
                     "VESTRIL_USER_PROFILE": os.path.join(self.box.dir, "new", "user.prf")}
        backup = os.path.join(directory, "A.QA.bak")
        other = os.path.join(directory, "B.QB.bak")
        # The diff against the live profiles: B's key added there.
        live = {"VESTRIL_SYSTEM_PROFILE": self.write(
            "live.prf", read_file(os.path.join(self.box.dir, "system.prf")) +
            b'[QX_DD_B,D]\nK = "w"\n')}
        for args, where in (([VESTRIL_RESTORE_FAULTS, "--dry-run", directory], elsewhere),
                            ([VESTRIL_INSPECT_FAULTS, directory], elsewhere),
                            ([VESTRIL_INSPECT_FAULTS, "--json", directory], elsewhere),
                            ([VESTRIL_INSPECT_FAULTS, backup], elsewhere),
                            ([VESTRIL_INSPECT_FAULTS, "--json", backup, directory], elsewhere),
                            ([VESTRIL_DIFF_FAULTS, backup, other], elsewhere),
                            ([VESTRIL_DIFF_FAULTS, "--json", backup, other], elsewhere),
                            ([VESTRIL_DIFF_FAULTS, directory], live),
                            ([VESTRIL_DIFF_FAULTS, "--json", directory], live)):
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                trace = os.path.join(self.box.dir, "trace")
                if os.path.exists(trace):
                    os.remove(trace)
                subprocess.run(args, env=self.box.env({**where, "VESTRIL_FAULTS": "",
                                                       "VESTRIL_FAULTS_TRACE": trace}),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                count = next(int(c[2][0]) for c in read_trace(trace) if c[0] == "new-calls")

                def one(nth):
                    env = self.box.env({**where, "VESTRIL_FAULTS": "new=%d" % nth})
                    run = subprocess.run(args, env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=60)
                    ended = 0 <= run.returncode <= 4
                    # vestril-diff's trouble is one line on standard error.
                    told = (args[0] != VESTRIL_DIFF_FAULTS or run.returncode != 2 or
                            run.stderr.count(b"\n") == 1)
                    return None if ended and told else (nth, run.returncode, run.stderr[-120:])

                with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                    self.assertEqual([e for e in pool.map(one, range(1, count + 2)) if e], [])


if __name__ == "__main__":
    unittest.main()

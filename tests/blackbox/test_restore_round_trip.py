"""The round trip as a property on the random configurations: every backup
that succeeds restores into empty profiles, and those back up again to the
same records, except the queue record's printer list (it lists the printers
of the new configuration); restored onto its own source it changes nothing."""
import os
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import VESTRIL, VESTRIL_RESTORE, parse_records, record_text
from test_random_configs import RUNS, SEED, make_case

CASES = 3 * RUNS  # about one in thirty backs up

QUEUE_TEXT_WORDS = (0, 12, 16, 20, 24, 36)  # every text but the printer list


def queue_fields(record):
    """The queue record's decoded fields but its printer list."""
    (data_at,) = __import__("struct").unpack_from("<I", record, 40)
    return ([record_text(record, at) for at in QUEUE_TEXT_WORDS], record[4:12], record[28:32],
            record[data_at:] if data_at else b"")


def same_but_printer_list(test, made, restored, case):
    made_records, made_rest = parse_records(made)
    want_records, _ = parse_records(restored)
    test.assertEqual(made_rest, b"", case)
    test.assertEqual(len(made_records), len(want_records), case)
    for number, (got, want) in enumerate(zip(made_records, want_records)):
        if number == 3:
            test.assertEqual(queue_fields(got[1]), queue_fields(want[1]), case)
            test.assertEqual(got[0], want[0], case)
        else:
            test.assertEqual(got[:2], want[:2], f"{case}: record {number}")


class RestoreRoundTrip(unittest.TestCase):

    def run_case(self, index, root):
        system, user, args, version = make_case(index)
        if len(args) != 2 or args[1] != b"out.bin":
            return None
        work = os.path.join(root, str(index))
        fresh = os.path.join(work, "fresh")
        os.makedirs(fresh)
        paths = [os.path.join(work, "system.prf"), os.path.join(work, "user.prf")]
        for path, text in zip(paths, (system, user)):
            with open(path, "wb") as f:
                f.write(text)

        def env(where):
            values = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": where,
                      "VESTRIL_SYSTEM_PROFILE": os.path.join(where, "system.prf"),
                      "VESTRIL_USER_PROFILE": os.path.join(where, "user.prf")}
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    values[name] = os.environ[name]
            if version is not None:
                values["VESTRIL_OS_VERSION"] = version
            return values

        def run(program, *arguments, where):
            return subprocess.run([os.path.abspath(program), *arguments], cwd=where,
                                  env=env(where), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)

        backup = run(VESTRIL, args[0], "out.bin", where=work)
        if backup.returncode != 0:
            return "backup failed"
        case = f"case {index} args={args!r}"
        with open(os.path.join(work, "out.bin"), "rb") as f:
            restored = f.read()
        proc = run(VESTRIL_RESTORE, os.path.join(work, "out.bin"), where=fresh)
        self.assertEqual(proc.returncode, 0, f"{case}: {proc.stderr!r}")
        again = run(VESTRIL, args[0], "again.bin", where=fresh)
        self.assertEqual(again.returncode, 0, f"{case}: {again.stdout[-300:]!r}")
        with open(os.path.join(fresh, "again.bin"), "rb") as f:
            same_but_printer_list(self, f.read(), restored, case)

        proc = run(VESTRIL_RESTORE, "out.bin", where=work)
        keys = (len(parse_records(restored)[0]) - 6) // 2
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, b"nothing to change: %d printer-properties keys\n" % keys, b""), case)
        for path, text in zip(paths, (system, user)):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), text, case)
        return "restored"

    def test_every_backup_restores_and_backs_up_again(self):
        tally = {}
        failures = []
        with tempfile.TemporaryDirectory(prefix="vestril-round-trip-") as root:
            def one(index):
                try:
                    return self.run_case(index, root), None
                except AssertionError as error:
                    return None, str(error)

            with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
                for outcome, failure in pool.map(one, range(CASES)):
                    if failure:
                        failures.append(failure)
                    elif outcome:
                        tally[outcome] = tally.get(outcome, 0) + 1
        print(f"\nround trip over {CASES} random cases (seed {SEED}): {tally}")
        self.assertEqual(failures, [], "\n".join(failures[:5]))
        self.assertGreater(tally.get("restored", 0), 150)


if __name__ == "__main__":
    unittest.main()

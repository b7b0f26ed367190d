"""Random configurations against the real program: generated and mutated
profile pairs and command lines, from a fixed seed. Whatever the input, a
run ends by itself with status 0 or 1, prints at most one error line and
only as its last line, prints the success line only when it succeeds, writes
only whole, well-placed records, and prints nothing but catalogue texts,
names from its input and the separators of its formats."""
import os
import random
import re
import subprocess
import tempfile
import unittest
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

from harness import (BANNER, ERROR_TEXTS, NO_PRINTERS, USAGE, VESTRIL, WARNING,
                     whole_records)

SEED = 20261231
RUNS = 2400
SPECIAL = b'[]="\\;,.#%'

CATALOGUE_LINES = set(BANNER.split(b"\n")) | set(USAGE.split(b"\n")) | {
    WARNING.rstrip(b"\n"), NO_PRINTERS.rstrip(b"\n"),
    b"Start of backing up printer and job properties", b""}
ERROR_LINE = re.compile(rb"Error #(\d{2,}): (.*)")
PROGRESS_LINE = re.compile(rb"Printer \[(.*)\] Queue \[(.*)\] Driver \[(.*)\]", re.S)
SUCCESS_LINE = re.compile(rb"Backup to file (.*) successfully finished\.", re.S)
ROW_LINE = re.compile(rb"([^\t]*)\t([^\t]*)\t([^\t]*)")
NO_DRIVER = b"---------"


class Generator:
    """Profile pairs built from a small pool of names, so that lookups hit as
    often as they miss, with every separator the formats know."""

    def __init__(self, rng):
        self.rng = rng
        self.plain = [b"Laser", b"Plot", b"Q1", b"Q2", b"DRV", b"DRV2"]
        self.odd = [b"a b", b" x", b"%s%n", b"\xc4\x82\xff", b"", b"L" * 127, b"M" * 128,
                    b"N" * 300, b"dot.ted", b"comma,in", b"semi;co"]

    def name(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.7:
            return rng.choice(self.plain)
        if roll < 0.8:
            return bytes(rng.choice(b"abcXYZ09 -_\x80\xe9" + SPECIAL)
                         for _ in range(rng.randint(1, 12)))
        return rng.choice(self.odd)

    def name_list(self):
        rng = self.rng
        entries = [self.name() for _ in range(rng.choice((0, 1, 1, 2, 3)))]
        text = b",".join(entries)
        if rng.random() < 0.15:
            text = rng.choice((b",", b",,")) + text
        if rng.random() < 0.15:
            text += b","
        return text

    def definition(self):
        rng = self.rng
        fields = [self.name(), self.name_list(), self.name_list(), self.name()]
        count = rng.choice((0, 1, 2, 3, 3, 3, 4, 5))
        parts = fields[:count + 1] + [self.name() for _ in range(max(0, count + 1 - 4))]
        return b";".join(parts[:count + 1])

    def descriptor(self):
        rng = self.rng
        fields = [self.name(), str(rng.choice((1, 5, 9, 0, 10))).encode(),
                  str(rng.choice((0, 1439, 1440, 60))).encode(), b"", b"sep", b"proc", b"p"]
        return b";".join(fields[:rng.randint(0, 8)])

    def value(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.5:
            size = rng.choice((0, 0, 1, 4, 17, 300, 70000 if rng.random() < 0.05 else 600))
            return ("hex", rng.randbytes(size))
        return ("str", self.name())

    def profile(self):
        """A list of (application, [(key, (kind, bytes))])."""
        rng = self.rng
        apps = []
        printers = [(self.name(), ("str", self.definition())) for _ in range(rng.randint(0, 4))]
        apps.append((b"QX_SPOOLER_PRINTER", printers))
        queues = [self.name() for _ in range(rng.randint(0, 4))]
        apps.append((b"QX_SPOOLER_QUEUE", [(q, ("str", self.descriptor())) for q in queues]))
        drivers = []
        for q in queues:
            tail = rng.choice((b".", b"X", b""))
            drivers.append((q, ("str", rng.choice((self.name() + tail, b"", b"."))
                                if rng.random() < 0.9 else self.value()[1][:4])))
        apps.append((b"QX_SPOOLER_QUEUE_DD", drivers))
        apps.append((b"QX_SPOOLER_QUEUE_DDDATA", [(q, self.value()) for q in queues
                                                  if rng.random() < 0.8]))
        for _ in range(rng.randint(0, 3)):
            owner = b"QX_DD_" + self.name() + b"," + self.name()
            if rng.random() < 0.3:
                owner = self.name()
            apps.append((owner, [(self.name(), self.value()) for _ in range(rng.randint(0, 4))]))
        rng.shuffle(apps)
        return apps

    def coherent(self, system, user):
        """Adds one printer whose queue, driver, job properties and printer
        properties fit together, some of them in the user profile, a few of
        them spoilt; returns the printer argument that names it."""
        rng = self.rng
        def key_name():
            return rng.choice(self.plain) if rng.random() < 0.85 else self.name()

        printer, queue, driver = key_name(), key_name(), key_name()
        others = [key_name() for _ in range(rng.randint(0, 2))]
        drivers = others + [driver]
        rng.shuffle(drivers)
        queues = [queue] + others if rng.random() < 0.5 else others + [queue]
        definition = b";".join([self.name(), b",".join(drivers), b",".join(queues), self.name()])
        if rng.random() < 0.1:
            definition = definition.replace(b";", b"", 1)

        def put(application, key, value, profile=None):
            target = profile if profile is not None else (
                user if rng.random() < 0.2 else system)
            for app, items in target:
                if app == application:
                    items.insert(0, (key, value))
                    return
            target.append((application, [(key, value)]))

        put(b"QX_SPOOLER_PRINTER", printer, ("str", definition), system)
        if rng.random() < 0.3:
            put(b"QX_SPOOLER_PRINTER", printer, ("str", self.definition()), user)
        put(b"QX_SPOOLER_QUEUE", queue, ("str", self.descriptor()), system)
        put(b"QX_SPOOLER_QUEUE_DD", queue, ("str", driver + rng.choice((b".", b";", b"x"))))
        if rng.random() < 0.9:
            put(b"QX_SPOOLER_QUEUE_DDDATA", queue, self.value())
        application = (b"QX_DD_" + printer + b"," + driver) if rng.random() < 0.8 else driver
        for _ in range(rng.randint(0, 4)):
            put(application, self.name(), self.value())
        target = printer
        if rng.random() < 0.7:
            target += b"." + queue
        return target


def quote(text):
    out = bytearray(b'"')
    for byte in text:
        if byte in (0x22, 0x5C):
            out += b"\\" + bytes([byte])
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\x%02X" % byte
        else:
            out.append(byte)
    return bytes(out + b'"')


BARE_NAME = re.compile(rb"[^\x00-\x20\x7f=\"\[\]#]+")


def render(apps, rng):
    lines = [b"# generated"]
    seen = set()  # a key twice in one application makes the file malformed
    for application, items in apps:
        bare = BARE_NAME.fullmatch(application)
        lines.append(b"[" + (application if bare else quote(application)) + b"]")
        for key, (kind, value) in items:
            if (application, key) in seen:
                continue
            seen.add((application, key))
            bare = BARE_NAME.fullmatch(key)
            name = key if bare and rng.random() < 0.5 else quote(key)
            if kind == "hex":
                text = b"hex:" + (b" " + value.hex(" ").encode() if value else b"")
            else:
                text = quote(value.replace(b"\x00", b""))
            lines.append(name + rng.choice((b" = ", b"=", b"\t=  ")) + text)
    return b"\n".join(lines) + rng.choice((b"\n", b"\r\n", b""))


def mutate(data, rng):
    """A few byte-level edits: the parser must refuse the file or read it,
    never misbehave."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        where = rng.randrange(len(data) + 1)
        roll = rng.random()
        if roll < 0.4 and data:
            del data[where:where + rng.randint(1, 3)]
        elif roll < 0.8:
            data[where:where] = rng.choice((b"[", b"]", b"=", b'"', b"\\x", b"hex:", b";",
                                            b",", b"\n", b"\x00", b"\\", b"#"))
        elif data:
            data[min(where, len(data) - 1)] = rng.randrange(256)
    return bytes(data)


def make_case(index):
    rng = random.Random(SEED * 1000003 + index)
    gen = Generator(rng)
    system_apps, user_apps = gen.profile(), gen.profile() if rng.random() < 0.5 else []
    chosen = gen.coherent(system_apps, user_apps) if rng.random() < 0.6 else None
    system, user = render(system_apps, rng), render(user_apps, rng)
    if rng.random() < 0.15:
        system = mutate(system, rng)
    if rng.random() < 0.1:
        user = mutate(user, rng)
    printers = [k for a, items in system_apps if a == b"QX_SPOOLER_PRINTER" for k, _ in items]
    queues = [k for a, items in system_apps if a == b"QX_SPOOLER_QUEUE" for k, _ in items]
    roll = rng.random()
    if roll < 0.1:
        args = rng.choice(([], [b"?"], [gen.name() or b"x"]))
    else:
        printer = rng.choice(printers) if printers and rng.random() < 0.8 else gen.name()
        target = printer
        if rng.random() < 0.6:
            target += b"." + (rng.choice(queues) if queues and rng.random() < 0.7
                              else gen.name())
        if chosen is not None:
            target = chosen
        output = rng.choice((b"out.bin", b"out.bin", b"out.bin", b".", b"missing/out.bin",
                             b"/dev/null", b"system.prf", b"user.prf"))
        args = [target, output] + ([b"extra"] if rng.random() < 0.05 else [])
    version = rng.choice((None, "10", "15", "20", "x", "", "4294967296"))
    return system, user, args, version


def bytes_in(profile):
    """Every byte the profile could hand out in a name: its own bytes and
    those its escapes stand for."""
    found = set(profile)
    found.update(int(h, 16) for h in re.findall(rb"\\x([0-9A-Fa-f]{2})", profile))
    return found


def check_stdout(test, stdout, args, status, allowed_bytes):
    test.assertTrue(stdout.startswith(BANNER), stdout[:200])
    lines = stdout.split(b"\n")
    test.assertEqual(lines[-1], b"", "output ends inside a line")
    lines = lines[:-1]
    errors = [i for i, line in enumerate(lines) if line.startswith(b"Error #")]
    test.assertLessEqual(len(errors), 1)
    if status == 1:
        test.assertEqual(errors, [len(lines) - 1], "exit 1 without an error line last")
        match = ERROR_LINE.fullmatch(lines[-1])
        test.assertIsNotNone(match, lines[-1])
        number = int(match.group(1))
        test.assertEqual(match.group(2), ERROR_TEXTS.get(number, "Unknown error").encode())
    else:
        test.assertEqual(errors, [])
    successes = [line for line in lines if SUCCESS_LINE.fullmatch(line)]
    if len(args) >= 2:
        test.assertEqual(len(successes), 1 if status == 0 else 0)
        if successes:
            test.assertEqual(SUCCESS_LINE.fullmatch(successes[0]).group(1), args[1])
    else:
        test.assertEqual(successes, [])
    for line in lines:
        if line in CATALOGUE_LINES or ERROR_LINE.fullmatch(line) or SUCCESS_LINE.fullmatch(line):
            continue
        match = PROGRESS_LINE.fullmatch(line)
        if match and len(args) >= 2:
            printer, _, queue = args[0].partition(b".")
            test.assertEqual(match.group(1), printer)
            if queue:
                test.assertEqual(match.group(2), queue)
            test.assertTrue(set(match.group(2) + match.group(3)) <= allowed_bytes, line)
            continue
        match = ROW_LINE.fullmatch(line)
        test.assertTrue(match and len(args) < 2, b"unexpected line: " + line[:200])
        for field in match.groups()[:2]:
            test.assertTrue(set(field.rstrip(b" ")) <= allowed_bytes, line)
        test.assertTrue(match.group(3) == NO_DRIVER or set(match.group(3)) <= allowed_bytes,
                        line)


def check_backup_file(test, data, status):
    records = whole_records(data)
    for source, _, _ in records:
        test.assertIn(source, (0, 1, 2))
    if status == 0:
        test.assertGreaterEqual(len(records), 6)
        test.assertEqual(len(records) % 2, 0)
        test.assertEqual([r[0] for r in records[:5]], [0] * 5)
        test.assertIn(records[5][0], (1, 2))
        test.assertLessEqual({r[0] for r in records[6:]}, {records[6][0]} if records[6:] else set())
        test.assertLessEqual({r[0] for r in records[6:]}, {1, 2})


class RandomConfigurations(unittest.TestCase):
    def run_case(self, index, root):
        system, user, args, version = make_case(index)
        work = os.path.join(root, str(index))
        os.mkdir(work)
        paths = {"system": os.path.join(work, "system.prf"), "user": os.path.join(work, "user.prf")}
        with open(paths["system"], "wb") as f:
            f.write(system)
        if user:
            with open(paths["user"], "wb") as f:
                f.write(user)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
               "VESTRIL_SYSTEM_PROFILE": paths["system"], "VESTRIL_USER_PROFILE": paths["user"]}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if version is not None:
            env["VESTRIL_OS_VERSION"] = version
        proc = subprocess.run([os.path.abspath(VESTRIL), *args], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertIn(proc.returncode, (0, 1),
                      f"status {proc.returncode} stderr={proc.stderr[-2000:]!r}")
        allowed = bytes_in(system) | bytes_in(user)
        check_stdout(self, proc.stdout, args, proc.returncode, allowed)
        # A profile's diagnostics name its path; an error adds its explanation.
        lines = proc.stderr.splitlines()
        if proc.returncode == 1 and lines:
            self.assertTrue(lines.pop().startswith(b"vestril: "), proc.stderr[-2000:])
        for line in lines:
            self.assertTrue(line.startswith(b"vestril: " + work.encode()), line)
        # The program never changes the profile store, whatever the output.
        with open(paths["system"], "rb") as f:
            self.assertEqual(f.read(), system, "the system profile changed")
        if user or os.path.exists(paths["user"]):
            with open(paths["user"], "rb") as f:
                self.assertEqual(f.read(), user, "the user profile changed")
        out = os.path.join(work, "out.bin")
        if len(args) >= 2 and args[1] == b"out.bin" and os.path.isfile(out):
            with open(out, "rb") as f:
                check_backup_file(self, f.read(), proc.returncode)
        mode = "list" if len(args) < 2 else "backup"
        outcome = "ok" if proc.returncode == 0 else ERROR_LINE.fullmatch(
            proc.stdout.split(b"\n")[-2]).group(1).decode()
        return mode, outcome

    def test_random_configurations(self):
        tally = Counter()
        failures = []
        with tempfile.TemporaryDirectory(prefix="vestril-random-") as root:
            def one(index):
                try:
                    return self.run_case(index, root), None
                except AssertionError as error:
                    _, _, args, _ = make_case(index)
                    return None, f"case {index} args={args!r}: {error}"

            with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
                for outcome, failure in pool.map(one, range(RUNS)):
                    if failure:
                        failures.append(failure)
                    else:
                        tally[outcome] += 1
        summary = ", ".join(f"{mode} {outcome}: {count}"
                            for (mode, outcome), count in sorted(tally.items()))
        print(f"\n{RUNS} random runs (seed {SEED}); {summary}")
        self.assertEqual(failures, [], "\n".join(failures[:10]))


if __name__ == "__main__":
    unittest.main()

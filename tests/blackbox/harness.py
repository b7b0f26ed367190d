"""Runs the real vestril executables on fixture profiles and builds the
outputs and backup files they must produce."""
import os
import re
import resource
import signal
import struct
import subprocess
import tempfile
import threading
from dataclasses import dataclass

VESTRIL = os.environ.get("VESTRIL_BIN", "vestril")
VESTRIL_FAULTS = os.environ.get("VESTRIL_FAULTS_BIN", "vestril-faults")
SOURCE_DIR = os.environ.get("VESTRIL_SOURCE_DIR", "")
VESTRIL_INSPECT = os.environ.get("VESTRIL_INSPECT_BIN", "")
VESTRIL_INSPECT_FAULTS = os.environ.get("VESTRIL_INSPECT_FAULTS_BIN", "vestril-inspect-faults")
VESTRIL_RESTORE = os.environ.get("VESTRIL_RESTORE_BIN", "vestril-restore")

LINE = b"\xc4" * 33
BANNER = LINE + b"\nBackup Printer and Job Properties\n" + LINE + b"\n\n"
USAGE = (
    b"Syntax:    VESTRIL [?] | <printer-name>[.<queue-name>] <output-file>\n\n"
    b"    <printer-name>   Name of the printer (mixed case required!!!)\n"
    b"    <queue-name>     Name of the queue (mixed case required!!!)\n"
    b"    <output-file>    Name of the file to write to\n\n"
    b"    VESTRIL [?]      Displays a list of available queues\n"
    b"    VESTRIL <printer-name>[.<queue-name>] <output-file>\n"
    b"                     Writes the properties to the file\n"
    b"                     if you don't specify a queue, the default one is taken\n\n"
    b"Orlenby\n\n"
    b"Available Printers:\n" + b"\xc4" * 19 + b"\n\n"
    b"Printer\t\tQueue\t\tDevice Driver\n" + b"=" * 65 + b"\n"
)
NO_PRINTERS = b"None\t\tNone\t\tNone\n"
WARNING = b"Warning: Can't find Printer properties information.\n"

ERROR_TEXTS = {
    1: "Can't find printer. Check, if the printer exists",
    2: "No device driver attached to the given printer",
    3: "Illegal format used for printer definition",
    4: "Can't get size of available queues",
    5: "Can't allocate memory",
    6: "Can't obtain queue information",
    7: "Can't open output file",
    8: "Can't write length information to output file",
    9: "Can't write data to output file",
    10: "Can't write CRC information to output file",
    11: "Can't obtain job properties size",
    12: "Can't obtain job properties data",
    13: "Can't obtain printer properties key data",
    14: "Can't obtain printer properties size",
    15: "Can't obtain printer properties data",
    16: "Can't close output file",
    17: "Can't obtain printer data",
    18: "Can't obtain queue device driver data",
    19: "Queue not defined for the printer",
    20: "Driver does not match for printer and queue",
    21: "Can't write ini information to output file",
}


def error_line(number):
    text = ERROR_TEXTS.get(number, "Unknown error")
    return b"Error #%02d: %s\n" % (number, text.encode())


def split_detail(stderr):
    """Standard error of a run that ended in an error: what came before the
    error's explanation, and that explanation, its last line without the
    line feed."""
    before, _, detail = stderr[:-1].rpartition(b"\n") if stderr.endswith(b"\n") else (b"", b"", b"")
    return (before + b"\n" if before else b""), detail


def ends_in_error(stdout):
    """Whether stdout ends with an error line, also one right behind a print
    cut short (a text that cannot be loaded ends the start without one)."""
    return re.search(rb"Error #\d+: [^\n]*\n\Z", stdout) is not None


def assert_stderr(test, stderr, expected, failed):
    """expected on standard error, then, when the run failed, its error's
    explanation: one line "vestril: ..." of its own."""
    if not failed:
        test.assertEqual(stderr, expected)
        return
    before, detail = split_detail(stderr)
    test.assertEqual(before, expected)
    test.assertTrue(detail.startswith(b"vestril: "), stderr)


def progress(printer, queue, driver):
    return (b"Start of backing up printer and job properties\n\n"
            b"Printer [%s] Queue [%s] Driver [%s]\n" % (_b(printer), _b(queue), _b(driver)))


def success(path):
    return b"Backup to file %s successfully finished.\n" % _b(path)


def _b(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


def backup_file(records):
    """The bytes of a backup file holding records, a list of (source, data)."""
    out = bytearray()
    for source, data in records:
        data = _b(data)
        out += struct.pack("<HH", source, len(data)) + data
        out += struct.pack("<I", len(out))
    return bytes(out)


def parse_records(data):
    """Splits backup bytes into (source, data, position) records; the rest, if
    the file ends inside a record, is returned as the last element."""
    records, offset = [], 0
    while offset + 4 <= len(data):
        source, length = struct.unpack_from("<HH", data, offset)
        end = offset + 4 + length
        if end + 4 > len(data):
            break
        (position,) = struct.unpack_from("<I", data, end)
        records.append((source, data[offset + 4:end], position))
        offset = end + 4
    return records, data[offset:]


def check_with_inspector(path, status, env):
    """Every backup the tests produce is checked by vestril-inspect: a
    finished one (status 0) must pass, one left by an error (status 1) may be
    damaged but must never be unreadable or crash the inspector."""
    if not VESTRIL_INSPECT or status not in (0, 1):
        return
    proc = subprocess.run([VESTRIL_INSPECT, path], stdin=subprocess.DEVNULL,
                          capture_output=True, env=env, timeout=60)
    allowed = (0,) if status == 0 else (0, 1)
    if proc.returncode not in allowed:
        raise AssertionError("vestril-inspect %s exited %d after vestril exited %d:\n%s%s" % (
            path, proc.returncode, status, proc.stdout.decode("latin-1"),
            proc.stderr.decode("latin-1")))


def whole_records(data):
    """The (source, data, position) records of data, which must hold whole
    records only, each with its position right."""
    records, rest = parse_records(data)
    if rest:
        raise AssertionError("%d bytes behind the last whole record" % len(rest))
    offset = 0
    for number, (_, payload, position) in enumerate(records):
        if position != offset + 4 + len(payload):
            raise AssertionError("record %d: position %d, expected %d"
                                 % (number, position, offset + 4 + len(payload)))
        offset = position + 4
    return records


def read_terminal(leader):
    """Everything shown on a pseudo-terminal until its other end closes;
    closes leader."""
    shown = b""
    try:
        while True:
            chunk = os.read(leader, 4096)
            if not chunk:
                break
            shown += chunk
    except OSError:  # the terminal's other end is closed
        pass
    os.close(leader)
    return shown


def read_trace(path):
    """The calls a run of a faults build made, as (call, failed, fields) in
    order; fields are what the call was asked and answered, as text."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    calls = []
    for line in lines:
        call, hit, *fields = line.split("\t")
        calls.append((call, hit == "1", fields))
    return calls


def is_call(name, *fields):
    """A test of a traced call: its name, and its first fields when given."""
    return lambda call: call[0] == name and tuple(call[2][:len(fields)]) == fields


def fault_number(calls, names, where, after=None):
    """The N of a fault kind that counts the calls named in names, such that
    its Nth call is the first that where accepts, behind the first call
    that after accepts (when given). The calls of a reference run name the
    call to fail by what it does, never by a fixed number."""
    start = 0
    if after is not None:
        start = next(i for i, call in enumerate(calls) if after(call)) + 1
    for i in range(start, len(calls)):
        if calls[i][0] in names and where(calls[i]):
            return sum(1 for call in calls[:i + 1] if call[0] in names)
    raise AssertionError("no such call in the trace")


@dataclass
class Result:
    stdout: bytes
    stderr: bytes
    status: int
    output: bytes | None  # the backup file, when it exists
    # The same run's backup written into a pipe instead (Sandbox.run_both).
    piped: bytes | None = None


def write_profile(path, text):
    with open(path, "wb") as f:
        f.write(_b(text))


class Sandbox:
    """A temporary folder with the two profile files and an output path."""

    def __init__(self, system=None, user=None):
        self._dir = tempfile.TemporaryDirectory(prefix="vestril-test-")
        self.dir = self._dir.name
        self.system = os.path.join(self.dir, "system.prf")
        self.user = os.path.join(self.dir, "user.prf")
        self.out = os.path.join(self.dir, "backup.bin")
        if system is not None:
            write_profile(self.system, system)
        if user is not None:
            write_profile(self.user, user)

    def close(self):
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def env(self, extra=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir,
            "VESTRIL_SYSTEM_PROFILE": self.system,
            "VESTRIL_USER_PROFILE": self.user,
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra or {})
        return env

    def run(self, *args, faults=None, env=None, fsize=None, fsize_signal=False,
            stdin=subprocess.DEVNULL, close_stdin=False,
            output=None, timeout=60, into_pipe=False, pass_fds=()):
        """Runs vestril (vestril-faults when faults is given) with args; the
        output path defaults to the sandbox's. fsize limits the file size with
        SIGXFSZ ignored, as a full disk would; with fsize_signal the signal
        keeps its default action, as under a shell's ulimit -f. close_stdin
        starts it with descriptor 0 closed. into_pipe names a pipe as
        /dev/fd/N for the output file (the second argument) instead: output
        is then what the pipe received."""
        if into_pipe:
            return self._run_into_pipe(args, faults=faults, env=env, fsize=fsize,
                                       fsize_signal=fsize_signal, stdin=stdin,
                                       close_stdin=close_stdin, timeout=timeout)
        program = VESTRIL if faults is None else VESTRIL_FAULTS
        extra = dict(env or {})
        if faults is not None:
            extra["VESTRIL_FAULTS"] = faults

        def limit():
            if close_stdin:
                os.close(0)
            if fsize is not None:
                if not fsize_signal:
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

        proc = subprocess.run([program, *[_b(a) for a in args]], stdin=stdin,
                              capture_output=True, env=self.env(extra),
                              preexec_fn=limit, timeout=timeout, pass_fds=pass_fds)
        path = output or self.out
        data = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            if len(args) >= 2:
                check_with_inspector(path, proc.returncode, self.env())
        return Result(proc.stdout, proc.stderr, proc.returncode, data)

    def _run_into_pipe(self, args, **options):
        read_end, write_end = os.pipe()
        received = []
        reader = threading.Thread(target=lambda: received.append(_read_all(read_end)))
        reader.start()
        path = os.path.join(self.dir, "piped.bin")
        if os.path.exists(path):
            os.remove(path)
        try:
            result = self.run(args[0], "/dev/fd/%d" % write_end, *args[2:], output=path,
                              pass_fds=(write_end,), **options)
        finally:
            os.close(write_end)
            reader.join()
            os.close(read_end)
        with open(path, "wb") as f:
            f.write(received[0])
        check_with_inspector(path, result.status, self.env())
        result.output = received[0]
        return result

    def run_both(self, *args, old=b"earlier backup", **options):
        """Runs the backup of args twice: into the output file, which holds
        old before, and into a pipe. The result is the first run's, with
        piped what the pipe received."""
        with open(args[1], "wb") as f:
            f.write(old)
        result = self.run(*args, **options)
        result.piped = self.run(*args, into_pipe=True, **options).output
        return result

    def traced(self, *args, faults="", name="trace", **options):
        """Runs vestril-faults with args and faults, tracing its calls into a
        file of the given name; returns (result, calls)."""
        trace = os.path.join(self.dir, name + ".trace")
        if os.path.exists(trace):
            os.remove(trace)
        env = dict(options.pop("env", None) or {})
        env["VESTRIL_FAULTS_TRACE"] = trace
        result = self.run(*args, faults=faults, env=env, **options)
        return result, read_trace(trace)


def run_restore(box, *args, env=None, program=None, timeout=120):
    """Runs vestril-restore (or program, a faults build) on the sandbox's
    profiles; returns (status, stdout, stderr)."""
    proc = subprocess.run([program or VESTRIL_RESTORE, *[_b(a) for a in args]],
                          stdin=subprocess.DEVNULL, capture_output=True, env=box.env(env),
                          timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def _read_all(fd):
    chunks = []
    while chunk := os.read(fd, 65536):
        chunks.append(chunk)
    return b"".join(chunks)


def read_file(path):
    """The file's bytes, or None when it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def _spooler_record(fixed, words, texts, tail=b""):
    """A spooler record in its backed-up form: the fixed part (bytearray),
    then every non-empty text with its NUL in the order given, then tail; the
    address word at each offset of words holds its text's offset (0 when the
    text is empty), the tail's word the tail's offset (0 when it is empty)."""
    record = bytearray(fixed)
    for at, text in zip(words, texts):
        text = _b(text)
        if text:
            struct.pack_into("<I", record, at, len(record))
            record += text + b"\0"
    if tail:
        struct.pack_into("<I", record, words[len(texts)], len(record))
        record += _b(tail)
    return bytes(record)


def device_record(name, port="", comment="", drivers=""):
    """The device record of a printer as the backup holds it."""
    fixed = bytearray(32)
    struct.pack_into("<H", fixed, 30, 45)  # timeout in seconds
    # name, user of the job (none), port, status text (none), comment, drivers
    return _spooler_record(fixed, (0, 4, 8, 16, 20, 24),
                           (name, "", port, "", comment, drivers))


def queue_record(name, priority=5, start=0, until=0, separator="", processor="",
                 parameters="", comment="", printers="", driver="", driver_data=b""):
    """The queue record of a queue as the backup holds it."""
    fixed = bytearray(44)
    struct.pack_into("<HHH", fixed, 4, priority, start, until)
    return _spooler_record(fixed, (0, 12, 16, 20, 24, 32, 36, 40),
                           (name, separator, processor, parameters, comment, printers,
                            driver), driver_data)


def record_text(record, at):
    """The NUL-terminated text that the offset word at byte at of a backed-up
    spooler record points to; None for a null word."""
    (offset,) = struct.unpack_from("<I", record, at)
    if offset == 0:
        return None
    return record[offset:record.index(b"\0", offset)]

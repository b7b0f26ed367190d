"""Profile changes in processes of their own, through the test-only driver
that applies a change with the real editor and the real replacement: killed
at random moments, interrupted, racing each other, and refused by the file
system. Each profile always holds its old or its new text, whole."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import read_file as read

DRIVER = os.environ.get("VESTRIL_PROFILE_CHANGE_DRIVER", "profile_change_driver")
SEED = 20261114
NOBODY = 65534

# A large profile: tens of MB, one item per line.
BIG_ITEMS = 320_000  # 20 MB
BIG_TEXT = b"# a large system profile\n[Big]\n" + b"".join(
    b'k%07d = "%s"\n' % (i, b"v" * 50) for i in range(BIG_ITEMS))
USER_TEXT = b"[QX_SPOOLER_PRINTER]\nLaser = \"LPT1;DRV;Q;\"\n"
ADDED = b'added = "1"\n'


def run_driver(*args, **kwargs):
    return subprocess.run([DRIVER, *args], capture_output=True, timeout=60, **kwargs)


def start_driver(*args, **kwargs):
    return subprocess.Popen([DRIVER, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kwargs)


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def snapshot(root):
    """Every entry under root with its mode and bytes."""
    entries = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            entries[path] = (info.st_mode, read(path) if os.path.isfile(path) else None)
    return entries


def leftovers(root):
    return sorted(name for name in os.listdir(root) if name.startswith("."))


class Workspace:
    """A directory with a user and a system profile in it. The old files are
    kept beside it and linked in again for every run: a change replaces a
    profile's file and never writes into it."""

    def __init__(self, root, user=USER_TEXT, system=BIG_TEXT):
        self.root = root
        self.user = os.path.join(root, "user.prf")
        self.system = os.path.join(root, "system.prf")
        self.old = (user, system)
        self.kept = root + ".old"
        os.mkdir(self.kept)
        for path, text in zip((self.user, self.system), self.old):
            write(os.path.join(self.kept, os.path.basename(path)), text)
        self.reset()

    def reset(self):
        for name in os.listdir(self.root):
            os.remove(os.path.join(self.root, name))
        for path in (self.user, self.system):
            os.link(os.path.join(self.kept, os.path.basename(path)), path)

    def args(self, unparsed=False):
        """A change of both profiles: through the editor, or (unparsed) one
        whose time goes to writing and replacing the files."""
        if unparsed:
            return [self.user, self.system, "user", "append", "[Extra]",
                    "user", "append", ADDED[:-1], "system", "append", ADDED[:-1]]
        return [self.user, self.system, "user", "set", "Extra", "added", "1",
                "system", "set", "Big", "added", "1"]

    def new(self, unparsed=False):
        if unparsed:
            return (self.old[0] + b"[Extra]\n" + ADDED, self.old[1] + ADDED)
        return (self.old[0] + b"\n[Extra]\n" + ADDED, self.old[1] + ADDED)

    def state(self):
        return (read(self.user), read(self.system))


class ProfileChangeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vestril-change-")
        self.rng = random.Random(SEED)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def workspace(self, name, **texts):
        root = os.path.join(self.tmp, name)
        os.mkdir(root)
        return Workspace(root, **texts)

    def full_run_seconds(self, space, unparsed=False):
        start = time.monotonic()
        result = run_driver(*space.args(unparsed))
        seconds = time.monotonic() - start
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(space.state(), space.new(unparsed))
        space.reset()
        return seconds

    def interrupted_runs(self, name, runs, signals):
        """Runs the change of a large profile runs times, on four workspaces at
        once, each run sent the next of signals at a random moment of a
        change's time; returns (status, signal, user state, system state,
        leftovers) per run, a state being "old", "new" or "mix". The change
        is not parsed: its time is that of reading, writing and replacing
        the files, where the moments that matter lie."""
        workers = 4
        spaces = [self.workspace("%s%d" % (name, i)) for i in range(workers)]
        seconds = self.full_run_seconds(spaces[0], unparsed=True)
        plans = [[(self.rng.uniform(0, seconds * 1.2), signals[(i + w) % len(signals)])
                  for i in range(runs // workers)] for w in range(workers)]

        def run_all(space, plan):
            outcomes = []
            old, new = space.old, space.new(unparsed=True)
            for delay, signal_number in plan:
                process = start_driver(*space.args(unparsed=True))
                time.sleep(delay)
                process.send_signal(signal_number)
                process.communicate()
                user, system = space.state()
                outcomes.append((process.returncode, signal_number,
                                 "old" if user == old[0] else "new" if user == new[0] else "mix",
                                 "old" if system == old[1] else "new" if system == new[1] else "mix",
                                 leftovers(space.root)))
                space.reset()  # also removes what a killed run left behind
            return outcomes

        with ThreadPoolExecutor(workers) as pool:
            return [o for outcomes in pool.map(run_all, spaces, plans) for o in outcomes]

    def test_a_change_killed_at_random_moments_leaves_each_file_old_or_new(self):
        outcomes = self.interrupted_runs("kill", 200, [signal.SIGKILL])
        self.assertEqual(len(outcomes), 200)
        states = [(user, system) for _, _, user, system, _ in outcomes]
        self.assertNotIn("mix", {part for state in states for part in state})
        # The kills fell before, inside and after the change.
        self.assertIn(("old", "old"), states)
        self.assertIn(("new", "new"), states)

    def test_signals_undo_the_change_and_remove_its_files(self):
        outcomes = self.interrupted_runs("signal", 60,
                                         [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
        for status, signal_number, user, system, left in outcomes:
            self.assertIn(status, (0, -signal_number))
            self.assertIn((user, system), (("old", "old"), ("new", "new")))
            self.assertEqual(left, [])
        self.assertEqual({user for _, _, user, _, _ in outcomes}, {"old", "new"})

    def test_a_signal_after_the_user_profile_was_replaced_puts_it_back(self):
        space = self.workspace("stalled", system=b"[Big]\n")
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            process = start_driver("--stall-rename-to", space.system, *space.args())
            self.assertEqual(process.stderr.readline(), b"stalled\n")
            self.assertEqual(read(space.user), space.new()[0])  # replaced already
            process.send_signal(signal_number)
            process.communicate()
            self.assertEqual(process.returncode, -signal_number)
            self.assertEqual(space.state(), space.old)
            self.assertEqual(leftovers(space.root), [])

    def test_changes_at_once_lose_no_update(self):
        root = os.path.join(self.tmp, "race")
        os.mkdir(root)
        # Missing at first, with their directory: the first round races to
        # create them.
        user = os.path.join(root, "home", "vestril", "user.prf")
        system = os.path.join(root, "etc", "system.prf")
        processes, rounds = 8, 10
        expected = []
        for round_number in range(rounds):
            keys = ["r%dp%d" % (round_number, p) for p in range(processes)]
            running = [start_driver(user, system, "user", "set", "U", key, key,
                                    "system", "set", "S", key, key) for key in keys]
            for process in running:
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err), (0, b"changed\n", b""))
            expected += keys
            for path, application in ((user, b"U"), (system, b"S")):
                lines = read(path).split(b"\n")
                self.assertEqual(lines[0], b"[" + application + b"]")
                self.assertEqual(sorted(lines[1:-1]),
                                 sorted(b'%s = "%s"' % (k.encode(), k.encode())
                                        for k in expected))
        self.assertEqual(leftovers(os.path.dirname(user)), [])
        self.assertEqual(leftovers(os.path.dirname(system)), [])

    def test_a_change_waiting_on_a_failed_one_lands_on_the_old_text(self):
        space = self.workspace("waiting", system=b"[Big]\n")
        failing = start_driver("--stall-rename-to", space.system,
                               "--fail-rename-to", space.system, *space.args())
        self.assertEqual(failing.stderr.readline(), b"stalled\n")
        waiting = start_driver(space.user, space.system, "user", "set", "Extra", "second", "2",
                               "system", "set", "Big", "second", "2")
        time.sleep(0.3)
        self.assertIsNone(waiting.poll())  # it waits on the failing change's locks
        out, err = failing.communicate(b"go")
        self.assertEqual(failing.returncode, 1)
        self.assertEqual(err, b"profile_change_driver: " + space.system.encode() +
                         b": cannot put the new file in place: Input/output error\n")
        out, err = waiting.communicate(timeout=60)
        self.assertEqual((waiting.returncode, err), (0, b""))
        self.assertEqual(space.state(), (space.old[0] + b'\n[Extra]\nsecond = "2"\n',
                                         space.old[1] + b'second = "2"\n'))
        self.assertEqual(leftovers(space.root), [])

    def test_a_file_system_that_refuses_the_change_leaves_the_files_as_they_were(self):
        def as_nobody():
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        def small_files():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))

        space = self.workspace("refused", system=b"[Big]\n" + b'k = "%s"\n' % (b"v" * 20000))
        os.chmod(self.tmp, 0o755)
        os.chmod(space.root, 0o755)
        with open(os.path.join(space.root, "plain"), "wb"):
            pass
        uncreatable = os.path.join(space.root, "plain", "vestril", "system.prf")
        root_runs = os.geteuid() == 0
        both = ["user", "set", "Extra", "added", "1", "system", "set", "Big", "added", "1"]
        cases = [
            # name, arguments, preexec, the reason after the path
            ("a read-only directory", [space.user, space.system, *both],
             as_nobody if root_runs else None,
             "%s: cannot create a temporary file in %s: Permission denied"
             % (space.user, space.root)),
            ("a full file system", [space.user, space.system, *both], small_files,
             "%s: cannot write the new text: File too large" % space.system),
            ("a directory that cannot be created", ["-", uncreatable, *both[5:]], None,
             "%s: cannot create the directory %s: Not a directory"
             % (uncreatable, os.path.dirname(uncreatable))),
        ]
        before = snapshot(space.root)
        for name, args, preexec, reason in cases:
            with self.subTest(name):
                if name == "a read-only directory" and not root_runs:
                    os.chmod(space.root, 0o555)
                result = run_driver(*args, preexec_fn=preexec)
                os.chmod(space.root, 0o755)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 "profile_change_driver: %s\n" % reason)
                self.assertEqual(snapshot(space.root), before)


if __name__ == "__main__":
    unittest.main()

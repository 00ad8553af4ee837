"""The Dask path on a real cluster of worker processes: its results against
the program's own run on the same input, byte for byte; a worker killed in
the middle of a task; failures as the module raises them, nothing left
behind. One cluster serves the whole file (its start-up is the cost).

TIRVOKAL_PROGRAM names the built program."""

from __future__ import annotations

import logging
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import tirvokal
import tirvokal.dask
from distributed import Client, LocalCluster
from distributed.diagnostics.plugin import WorkerPlugin

PROGRAM = os.environ["TIRVOKAL_PROGRAM"]
WORKERS = 4
JOB = (b"x", b"=", b"L", b"R")

cluster: LocalCluster
client: Client
scratch: str


def setUpModule() -> None:
    global cluster, client, scratch
    # The workers' own files (their locks, spilled data) in a directory of the test's.
    scratch = tempfile.mkdtemp()
    cluster = LocalCluster(
        n_workers=WORKERS,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
        local_directory=scratch,
    )
    client = Client(cluster)
    client.wait_for_workers(WORKERS)


def tearDownModule() -> None:
    client.close()
    cluster.close()
    subprocess.run(["rm", "-rf", scratch], check=True)


def program_run(data: bytes, texts=JOB) -> tuple[bytes, bytes, int]:
    """The program's tirvokal.out, summary lines and exit status on `data`."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "in"), "wb") as f:
            f.write(data)
        done = subprocess.run([PROGRAM, "in", *texts], cwd=directory, stdout=subprocess.PIPE, check=False)
        with open(os.path.join(directory, "tirvokal.out"), "rb") as f:
            output = f.read()
    return output, done.stdout.split(b"\r\n", 8)[8], done.returncode


class Directory(unittest.TestCase):
    """Each test in a fresh directory, which must hold only what the test
    expects at its end: no part and no temporary file."""

    def setUp(self) -> None:
        self.directory = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.directory], check=True)

    def path(self, name: str) -> str:
        return os.path.join(self.directory, name)

    def write(self, name: str, data: bytes) -> str:
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name: str) -> bytes:
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertLeft(self, *names: str) -> None:
        self.assertEqual(sorted(os.listdir(self.directory)), sorted(names))


def long_line(n: int) -> bytes:
    return (b"ab x =" * n)[:n]


# Inputs and the range size that puts their edges where the case says.
CASES = [
    ("lines longer than a range, edges and empty ranges inside them", b"x = x\n" + long_line(100) + b"x\n" + long_line(45) + b"\nx", 16),
    ("an edge between the CRs of CR CR LF", b"a x\r\r\nx = x\r\r\n", 4),
    ("an edge between CR CR and LF", b"a x\r\r\nx = x\r\r\n", 5),
    ("an edge right behind CR CR LF", b"a x\r\r\nx = x\r\r\n", 6),
    ("0x1A in a middle range", b"x = x\n" * 5 + b"x \x1a= x\n" + b"x\n" * 10, 8),
    ("0x1A at a range's start", b"x = x\n" * 2 + b"\x1ax\n" + b"x\n" * 5, 12),
    ("0x1A as the first byte", b"\x1ax = x\nx\n", 3),
    ("one line without LF over many ranges", b"x = " + b"x " * 40, 7),
    ("one line with its LF", b"x = x\n", 2),
    ("CR at a range's end, lone", b"x\rx\rx = x\r\nx\r", 2),
    ("empty lines and LFs on every edge", b"\n\n\nx\n\n= x\n\n", 1),
    ("NUL bytes and a CR before 0x1A", b"x\0\0\nx = \r\x1a\n", 3),
    ("a file no larger than a range: one task", b"x = x\nx\n", 1 << 20),
    ("UTF-16LE, not split: one part", b"\xff\xfe" + "x = x\nx\r\r\n".encode("utf-16-le") + b"!", 2),
    ("UTF-16BE, not split: one part", b"\xfe\xff" + "x = x\nx\n".encode("utf-16-be"), 2),
]


class SameAsTheProgram(Directory):
    def test_ranges_give_the_programs_result(self) -> None:
        for name, data, range_size in CASES:
            with self.subTest(name):
                expected, summary, status = program_run(data)
                self.assertEqual(status, 0)
                self.write("in", data)
                counters = tirvokal.dask.rewrite_file(
                    client, tirvokal.Job(*JOB), self.path("in"), self.path("out"), range_size=range_size
                )
                self.assertEqual(self.read("out"), expected)
                self.assertEqual(tirvokal.summary(counters), summary)
                self.assertLeft("in", "out")

    def test_default_ranges_follow_the_workers(self) -> None:
        # The sizes scaled down, so a small file is split as a large one is.
        saved = tirvokal.dask.SPLIT_FROM, tirvokal.dask.RANGE_FLOOR
        self.addCleanup(setattr, tirvokal.dask, "SPLIT_FROM", saved[0])
        self.addCleanup(setattr, tirvokal.dask, "RANGE_FLOOR", saved[1])
        tirvokal.dask.SPLIT_FROM, tirvokal.dask.RANGE_FLOOR = 64, 8
        data = b"a x = x\nx\n" * 40
        expected, summary, _ = program_run(data)
        self.write("in", data)
        counters = tirvokal.dask.rewrite_file(client, tirvokal.Job(*JOB), self.path("in"), self.path("out"))
        self.assertEqual((self.read("out"), tirvokal.summary(counters)), (expected, summary))
        self.assertLeft("in", "out")

    def test_many_files_small_and_split(self) -> None:
        inputs = {"small": b"x = x\n", "split": b"a x = x\nx\n" * 30, "one line": b"x"}
        files = {self.write(name, data): self.path(name + ".out") for name, data in inputs.items()}
        files[self.path("missing")] = self.path("missing.out")
        results = tirvokal.dask.rewrite_files(client, tirvokal.Job(*JOB), files, range_size=16, return_exceptions=True)
        for (name, data), counters in zip(inputs.items(), results):
            expected, summary, _ = program_run(data)
            self.assertEqual((self.read(name + ".out"), tirvokal.summary(counters)), (expected, summary), name)
        self.assertIsInstance(results[-1], FileNotFoundError)
        self.assertEqual(results[-1].filename, self.path("missing"))
        self.assertLeft(*inputs, *(name + ".out" for name in inputs))

        # Without return_exceptions the failure is raised, once the others are done.
        os.unlink(self.path("small.out"))
        with self.assertRaises(FileNotFoundError):
            tirvokal.dask.rewrite_files(client, tirvokal.Job(*JOB), list(files.items()), range_size=16)
        self.assertEqual(self.read("small.out"), program_run(inputs["small"])[0])


class Targets(Directory):
    """Where the output goes: a new file, an old one's mode kept, a link
    followed to the file it leads to, a device written directly."""

    def rewrite(self, output: str) -> None:
        self.write("in", b"x = x\n" * 8)
        tirvokal.dask.rewrite_file(client, tirvokal.Job(*JOB), self.path("in"), output, range_size=8)

    def test_targets(self) -> None:
        expected = program_run(b"x = x\n" * 8)[0]
        mask = os.umask(0o027)
        self.addCleanup(os.umask, mask)
        self.rewrite(self.path("new"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new")).st_mode), 0o640)

        self.write("old", b"old")
        os.chmod(self.path("old"), 0o604)
        try:
            os.setxattr(self.path("old"), "user.origin", b"kept")
            attributes = True
        except OSError:
            attributes = False  # a file system without user attributes
        self.rewrite(self.path("old"))
        self.assertEqual((self.read("old"), stat.S_IMODE(os.stat(self.path("old")).st_mode)), (expected, 0o604))
        if attributes:
            self.assertEqual(os.getxattr(self.path("old"), "user.origin"), b"kept")

        os.symlink("new", self.path("link"))
        os.unlink(self.path("new"))
        self.rewrite(self.path("link"))
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertEqual(self.read("new"), expected)

        self.rewrite("/dev/null")
        self.assertLeft("in", "new", "old", "link")


class Remove(WorkerPlugin):
    """Removes a file when the task of a given range starts."""

    def __init__(self, path: str, index: int) -> None:
        self.path, self.index = path, index

    def transition(self, key, start, finish, **kwargs) -> None:
        if finish == "executing" and key.startswith("tirvokal-range-") and key.endswith(f"-{self.index}"):
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass


class Kill(WorkerPlugin):
    """Kills its worker's process once, in the given state of a range's task:
    as it starts, or once its part is written but before the scheduler has
    its result. The first worker to make the marker file is the one."""

    def __init__(self, marker: str, index: int, state: str) -> None:
        self.marker, self.index, self.state = marker, index, state

    def transition(self, key, start, finish, **kwargs) -> None:
        wanted = (start, finish) == ("executing", "memory") if self.state == "written" else finish == "executing"
        if wanted and key.startswith("tirvokal-range-") and key.endswith(f"-{self.index}"):
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os.kill(os.getpid(), signal.SIGKILL)


class Stall(WorkerPlugin):
    """Holds its worker for a while when the task of the first or the second
    range starts."""

    def __init__(self, seconds: float) -> None:
        self.seconds = seconds

    def transition(self, key, start, finish, **kwargs) -> None:
        if finish == "executing" and key.startswith("tirvokal-range-") and key.endswith(("-0", "-1")):
            time.sleep(self.seconds)


class Failures(Directory):
    def plugin(self, plugin: WorkerPlugin, name: str) -> None:
        client.register_worker_plugin(plugin, name=name)
        self.addCleanup(client.unregister_worker_plugin, name)

    def test_a_worker_killed_in_a_task(self) -> None:
        data = b"a x = x\nx\n" * 2000
        expected, summary, _ = program_run(data)
        for state in ("started", "written"):
            with self.subTest(state):
                self.write("in", data)
                marker = os.path.join(tempfile.mkdtemp(), "killed")
                self.addCleanup(os.rmdir, os.path.dirname(marker))
                self.addCleanup(os.unlink, marker)
                self.plugin(Kill(marker, 1, state), "kill-" + state)
                counters = tirvokal.dask.rewrite_file(
                    client, tirvokal.Job(*JOB), self.path("in"), self.path("out"), range_size=2000
                )
                self.assertTrue(os.path.exists(marker), "no worker was killed")
                self.assertEqual((self.read("out"), tirvokal.summary(counters)), (expected, summary))
                self.assertLeft("in", "out")
                client.wait_for_workers(WORKERS)

    def test_a_task_that_fails_keeps_the_old_output(self) -> None:
        self.write("in", b"a x = x\nx\n" * 200)
        self.write("out", b"old")
        self.plugin(Remove(self.path("in"), 3), "remove")
        with self.assertRaises(FileNotFoundError) as caught:
            tirvokal.dask.rewrite_file(client, tirvokal.Job(*JOB), self.path("in"), self.path("out"), range_size=100)
        self.assertEqual(caught.exception.filename, self.path("in"))
        self.assertEqual(self.read("out"), b"old")
        self.assertLeft("out")

    def test_a_signal_ends_the_command_cleanly(self) -> None:
        # The run stopped while a task is held, in ranges or in one: the
        # process ends by the signal, the old tirvokal.out stays, and no part
        # or new file does.
        self.write("in", b"a x = x\nx\n" * 200)
        self.plugin(Stall(1.0), "stall")
        cases = [(signal.SIGTERM, ["--range-size", "100"]), (signal.SIGINT, []), (signal.SIGTERM, [])]
        for number, ranges in cases:
            with self.subTest(signal.Signals(number).name, ranges=ranges):
                self.write("tirvokal.out", b"old")
                command = subprocess.Popen(
                    [sys.executable, "-m", "tirvokal.dask", "--scheduler", cluster.scheduler_address]
                    + ranges
                    + ["in", "x", "=", "L", "R"],
                    cwd=self.directory,
                    stdout=subprocess.DEVNULL,
                )
                deadline = time.monotonic() + 30
                while not any(".parts-" in name for name in os.listdir(self.directory)):
                    self.assertLess(time.monotonic(), deadline, "the run never made its parts")
                    time.sleep(0.01)
                command.send_signal(number)
                self.assertEqual(command.wait(timeout=60), -number)
                self.assertEqual(self.read("tirvokal.out"), b"old")
                self.assertLeft("in", "tirvokal.out")
        # Nor once the held tasks have ended.
        time.sleep(1.5)
        self.assertEqual(self.read("tirvokal.out"), b"old")
        self.assertLeft("in", "tirvokal.out")

    def test_bad_paths(self) -> None:
        self.write("in", b"x = x\n" * 8)
        self.write("out", b"old")
        os.mkdir(self.path("dir"))
        cases = [
            ("a missing input", "missing", "out", FileNotFoundError, "missing"),
            ("an output that is a directory", "in", "dir", IsADirectoryError, "dir"),
            ("an output in a missing directory", "in", "no/out", FileNotFoundError, "no/out"),
        ]
        for name, path, output, error, filename in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    tirvokal.dask.rewrite_file(
                        client, tirvokal.Job(*JOB), self.path(path), self.path(output), range_size=8
                    )
                self.assertEqual(caught.exception.filename, self.path(filename))
                self.assertEqual(self.read("out"), b"old")
                self.assertLeft("in", "out", "dir")

    def test_bad_texts(self) -> None:
        self.write("in", b"x = x\n")
        with self.assertRaises(TypeError):
            tirvokal.dask.rewrite_file(client, (b"x", b"=", b"L", b"R"), self.path("in"), self.path("out"))
        with self.assertRaises(TypeError):
            tirvokal.Job(1, b"=", b"L", b"R")
        with self.assertRaises(ValueError):
            tirvokal.Job("\udcff", b"=", b"L", b"R")
        with self.assertRaises(ValueError):
            tirvokal.dask.rewrite_file(client, tirvokal.Job(*JOB), self.path("in"), self.path("out"), range_size=0)
        self.assertLeft("in")


class Command(Directory):
    """python3 -m tirvokal.dask against the program: the same console text,
    exit status and tirvokal.out."""

    def test_command(self) -> None:
        data = b"a x = x\nx\n" * 50
        cases = [
            ("a run in ranges", data, None, ["in", "x", "=", "L", "R"]),
            ("an old tirvokal.out replaced", data, b"old", ["in", "x", "=", "L", "R"]),
            ("tirvokal.out a directory", data, "directory", ["in", "x", "=", "L", "R"]),
            ("tirvokal.out its own input", None, data, ["tirvokal.out", "x", "=", "L", "R"]),
            ("a missing input", None, None, ["missing", "x", "=", "L", "R"]),
            ("an empty input", b"", None, ["in", "x", "=", "L", "R"]),
            ("too few parameters", b"x\n", None, ["in", "x"]),
            ("the usage", b"x\n", None, []),
        ]
        dask = [sys.executable, "-m", "tirvokal.dask", "--scheduler", cluster.scheduler_address, "--range-size", "64"]
        for name, data, old, arguments in cases:
            with self.subTest(name):
                results = []
                for words in ([PROGRAM], dask):
                    with tempfile.TemporaryDirectory() as directory:
                        out = os.path.join(directory, "tirvokal.out")
                        if data is not None:
                            with open(os.path.join(directory, "in"), "wb") as f:
                                f.write(data)
                        if old == "directory":
                            os.mkdir(out)
                        elif old is not None:
                            with open(out, "wb") as f:
                                f.write(old)
                        done = subprocess.run(words + arguments, cwd=directory, stdout=subprocess.PIPE, check=False)
                        output = self.read(out) if os.path.isfile(out) else None
                        results.append((done.stdout, done.returncode, output, sorted(os.listdir(directory))))
                self.assertEqual(results[1], results[0])

    def test_without_a_cluster(self) -> None:
        env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        env.pop("DASK_SCHEDULER_ADDRESS", None)
        self.write("in", b"x = x\n")
        dask = [sys.executable, "-m", "tirvokal.dask"]
        # No address at all: the usage, on standard error, status 2.
        done = subprocess.run(dask + ["in", "x", "=", "L", "R"], env=env, cwd=self.directory,
                              capture_output=True, check=False)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(b"--scheduler ADDRESS", done.stderr)
        # No scheduler there: the opening, then the cluster's line, status 1.
        opening = tirvokal.command([b"in", b"x", b"=", b"L", b"R"]).opening
        done = subprocess.run(dask + ["--scheduler", "tcp://127.0.0.1:9", "in", "x", "=", "L", "R"], env=env,
                              cwd=self.directory, capture_output=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stdout.startswith(opening), done.stdout)
        self.assertRegex(done.stdout[len(opening):], rb"^The cluster at tcp://127.0.0.1:9 couldn't finish the run: .+\. STOP\.\r\n$")
        self.assertLeft("in")


if __name__ == "__main__":
    unittest.main()

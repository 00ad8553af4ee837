"""The Python package tirvokal against the program: the same bytes and
counters for whole files, ranges and bytes, the program's console texts,
and failures as the Python errors they stand for.

Run by ctest with Debian's python3, PYTHONPATH at the build's python/
directory and TIRVOKAL_PROGRAM naming the tests' build of the program.
"""

import errno
import itertools
import os
import pickle
import subprocess
import tempfile
import threading
import unittest

import tirvokal

PROGRAM = os.environ["TIRVOKAL_PROGRAM"]

# A line longer than the engine's 1 MiB block, so that it takes the long-line
# path, with `find` and `search` on both sides of every range edge put in it.
LONG = b"x=" * 700_000 + b"\r\r\n"

# Inputs whose splits have gone wrong, or could: name, bytes.
TRICKY = [
    ("one line", b"a x = x"),
    ("typical", b"a x = x\nx\n"),
    ("CR CR LF", b"x\r\r\nx=x\r\r\n\r\n"),
    ("0x1A in the middle", b"ab\nx=x\nx\x1ax\nmore x\n"),
    ("0x1A behind an LF", b"a x\n\x1ax\n"),
    ("0x1A first", b"\x1ax\n"),
    ("empty lines", b"\n\n\n"),
    ("no LF at the end", b"x=x\nx"),
    ("NUL and CR", b"x\x00\r\nx\r\x00\n"),
]

JOBS = [(b"x", b"=", b"L", b"R"), (b"x", b"x", b"BEFORE", b"A"), (b"\r", b"=", b"Q", b"C")]


class Scratch(unittest.TestCase):
    """A test in a fresh directory of its own."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.dir = self._dir.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def program(self, args, data=None):
        """The program's tirvokal.out (None when it wrote none), stdout and status."""
        run = os.path.join(self.dir, "program")
        os.makedirs(run, exist_ok=True)
        out = os.path.join(run, "tirvokal.out")
        if os.path.exists(out):
            os.remove(out)
        if data is not None:
            with open(os.path.join(run, "in.txt"), "wb") as file:
                file.write(data)
        done = subprocess.run([PROGRAM, *args], cwd=run, capture_output=True, check=False)
        result = None
        if os.path.exists(out):
            with open(out, "rb") as file:
                result = file.read()
        return result, done.stdout, done.returncode

    def expected(self, data, job):
        """The program's result and summary for `data` rewritten by `job`."""
        out, stdout, status = self.program([b"in.txt", *job], data)
        self.assertEqual(status, 0, stdout)
        return out, stdout[stdout.index(b"Lines total"):]

    def joined(self, data, job, cuts):
        """The ranges between `cuts` rewritten apart and joined as the
        package says: up to and including the first that ended."""
        path = self.write("input", data)
        edges = [0, *cuts, len(data)]
        result, counters = b"", []
        for begin, end in zip(edges, edges[1:]):
            part = tirvokal.rewrite_range(tirvokal.Job(*job), path, begin, end, len(data), self.path("part"))
            result += self.read("part")
            # A new file each time: an old one would be replaced durably, a
            # sync each.
            os.remove(self.path("part"))
            counters.append(part.counters)
            if part.ended:
                break
        return result, tirvokal.sum_counters(counters)


class SameAsProgram(Scratch):
    def test_every_split_of_small_inputs(self):
        # Every way of cutting each input in up to two places, empty ranges
        # and cuts between CR and CR LF among them.
        for (name, data), job in itertools.product(TRICKY, JOBS):
            want, summary = self.expected(data, job)
            for count in range(0, 3):
                for cuts in itertools.combinations_with_replacement(range(0, len(data) + 1), count):
                    with self.subTest(name, job=job, cuts=cuts):
                        got, counters = self.joined(data, job, list(cuts))
                        self.assertEqual(got, want)
                        self.assertEqual(tirvokal.summary(counters), summary)

    def test_long_lines_across_range_edges(self):
        data = b"a x=x\n" * 3 + LONG + b"x\n" + LONG + b"tail x\x1a=x\nlost\n"
        first = len(b"a x=x\n" * 3)
        second = first + len(LONG) + 2
        edges = [first, first + 1, first + len(LONG) - 2, first + len(LONG) - 1, second - 1, second + 5]
        for job in JOBS[:2]:
            want, summary = self.expected(data, job)
            for cuts in ([first + 1], [first + 1, second + 5], edges, [len(data) - 3]):
                with self.subTest(job=job, cuts=cuts):
                    got, counters = self.joined(data, job, cuts)
                    self.assertEqual(got, want)
                    self.assertEqual(tirvokal.summary(counters), summary)

    def test_a_range_that_starts_at_the_0x1a(self):
        # The range in front reads no further than its last line, a block's
        # worth here, and so does not see the 0x1A: the range behind it must
        # hold no line and say that the input ended.
        block = 1 << 20
        data = b"x" * (block - 1) + b"\n\x1alost x\n"
        want, summary = self.expected(data, JOBS[0])
        got, counters = self.joined(data, JOBS[0], [block])
        self.assertEqual(got, want)
        self.assertEqual(tirvokal.summary(counters), summary)
        part = tirvokal.rewrite_range(tirvokal.Job(*JOBS[0]), self.path("input"), block, len(data), len(data),
                                      self.path("part"))
        self.assertEqual((self.read("part"), part.ended), (b"", True))

    def test_whole_files_and_bytes(self):
        for (name, data), job in itertools.product(TRICKY + [("long", LONG * 2)], JOBS):
            want, summary = self.expected(data, job)
            engine = tirvokal.Job(*job)
            path = self.write("input", data)
            for threads in (0, 1):
                with self.subTest(name, job=job, threads=threads):
                    counters = tirvokal.rewrite_file(engine, path, self.path("out"), threads=threads)
                    self.assertEqual(self.read("out"), want)
                    self.assertEqual(tirvokal.summary(counters), summary)
            with self.subTest(name, job=job, bytes=True):
                self.assertEqual(tirvokal.rewrite_bytes(engine, data), (want, counters))

    def test_utf16_files_as_the_program_writes_them(self):
        text = "a x = x\r\nx\u20ac=\U0001F600x"
        job = ("x", "=", "\u00e9", "R")
        for mark, codec in ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
            data = mark + text.encode(codec) + b"!"  # an odd last byte too
            want, summary = self.expected(data, [each.encode() for each in job])
            with self.subTest(codec):
                counters = tirvokal.rewrite_file(tirvokal.Job(*job), self.write("input", data), self.path("out"))
                self.assertEqual(self.read("out"), want)
                self.assertEqual(tirvokal.summary(counters), summary)

    def test_a_utf16_input_refuses_a_text_that_is_not_utf8(self):
        data = b"\xff\xfe" + "x = x\n".encode("utf-16-le")
        job = (b"x", b"=", b"\xff", b"R")
        _, stdout, status = self.program([b"in.txt", *job], data)
        with self.assertRaises(ValueError) as caught:
            tirvokal.rewrite_file(tirvokal.Job(*job), self.write("input", data), self.path("out"))
        self.assertEqual(caught.exception.tirvokal_text, 2)
        self.assertEqual(status, 1)
        self.assertEqual(stdout.splitlines(keepends=True)[-1], tirvokal.failure_line(caught.exception))
        self.assertFalse(os.path.exists(self.path("out")))

    def test_utf16_is_not_split_nor_taken_as_bytes(self):
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        for mark in (b"\xff\xfe", b"\xfe\xff"):
            path = self.write("input", mark + "x = x\n".encode("utf-16-le" if mark == b"\xff\xfe" else "utf-16-be"))
            with self.subTest(mark=mark):
                with self.assertRaises(OSError) as caught:
                    tirvokal.rewrite_range(job, path, 0, 4, os.path.getsize(path), self.path("part"))
                self.assertEqual((caught.exception.errno, caught.exception.tirvokal_stage),
                                 (errno.ENOTSUP, "read_input"))
                with self.assertRaises(ValueError):
                    tirvokal.rewrite_bytes(job, mark + b"x\x00")

    def test_the_ranges_of_an_ended_input_add_nothing(self):
        path = self.write("input", b"a\nb\x1ac\nd\n")
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        size = os.path.getsize(path)
        parts = [tirvokal.rewrite_range(job, path, begin, end, size, self.path("part"))
                 for begin, end in ((0, 2), (2, 5), (5, size))]
        self.assertEqual([part.ended for part in parts], [False, True, False])
        self.assertEqual(parts[1].counters.lines_total, 1)

    def test_a_range_reads_no_further_than_the_size_taken(self):
        # The file grew after its size was taken: the line that held the last
        # byte counted is completed, as the program completes it; nothing more.
        path = self.write("input", b"x\nx=x\nmore\n")
        part = tirvokal.rewrite_range(tirvokal.Job(b"x", b"=", b"L", b"R"), path, 0, 3, 3, self.path("part"))
        self.assertEqual(self.read("part"), b"R\r\nL=R\r\n")
        self.assertEqual(part.counters.lines_total, 2)

    def test_an_empty_or_missing_tail_range_is_an_empty_part(self):
        path = self.write("input", b"x\n")
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        for begin, end, size in ((2, 2, 2), (2, 9, 2), (5, 9, 9)):
            with self.subTest(begin=begin, end=end, size=size):
                part = tirvokal.rewrite_range(job, path, begin, end, size, self.path("part"))
                self.assertEqual(self.read("part"), b"")
                self.assertEqual(part, tirvokal.RangeResult(tirvokal.Counters(0, 0, 0, 0, 0, 0), False))


class ProgramInterface(Scratch):
    def test_command_opening_and_status(self):
        for args in ([], [b"--help"], [b"-h"], [b"--version"], [b"in.txt", b"x"], [b"'in.txt", b"x"],
                     [b"in.txt", b"x", b"=", b"'L", b"R'"]):
            with self.subTest(args=args):
                command = tirvokal.command(args)
                _, stdout, status = self.program(args)
                if command.status is None:
                    self.assertTrue(stdout.startswith(command.opening), stdout)
                    self.assertIsInstance(command.job, tirvokal.Job)
                else:
                    self.assertEqual(command.opening, stdout)
                    self.assertEqual(command.status, status)
                    self.assertIsNone(command.job)

    def test_a_run_prints_opening_and_summary(self):
        args = [b"in.txt", b"x", b"=", b"'L L'", b"R"]
        command = tirvokal.command(args)
        self.assertEqual((command.file, command.job.before, command.job.after), (b"in.txt", b"L L", b"R"))
        path = self.write("input", b"a x = x\nx\n")
        counters = tirvokal.rewrite_file(command.job, path, self.path("out"))
        _, stdout, status = self.program(args, b"a x = x\nx\n")
        self.assertEqual(command.opening + tirvokal.summary(counters), stdout)
        self.assertEqual(status, 0)

    def test_failure_lines_are_the_programs(self):
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        os.mkdir(self.path("program"))
        input_path = self.path("program/in.txt")
        for name, data in (("missing", None), ("empty", b"")):
            with self.subTest(name):
                if data is not None:
                    self.write("program/in.txt", data)
                with self.assertRaises(OSError) as caught:
                    tirvokal.rewrite_file(job, input_path, self.path("out"))
                _, stdout, status = self.program([b"in.txt", b"x", b"=", b"L", b"R"])
                self.assertEqual(status, 1)
                self.assertEqual(stdout.splitlines(keepends=True)[-1],
                                 tirvokal.failure_line(caught.exception, "in.txt"))

    def test_failure_line_of_each_step(self):
        text = os.strerror(errno.EIO).encode()
        for stage, line in (("read_input", b"The input file f can't be read: " + text + b". STOP.\r\n"),
                            ("write_output", b"The output file tirvokal.out can't be written: " + text +
                             b". STOP.\r\n"),
                            ("open_input", b"The input file f doesn't exist or is empty. STOP.\r\n")):
            with self.subTest(stage):
                error = OSError(errno.EIO, os.strerror(errno.EIO), "f")
                error.tirvokal_stage = stage
                self.assertEqual(tirvokal.failure_line(error), line)
        no_memory = tirvokal.failure_line(MemoryError(), "f")
        self.assertEqual(no_memory, b"The input file f can't be read: " + os.strerror(errno.ENOMEM).encode() +
                         b". STOP.\r\n")


class Failures(Scratch):
    def test_system_failures_are_oserrors_with_errno_and_filename(self):
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        good = self.write("input", b"x\n")
        os.mkfifo(self.path("fifo"))
        cases = [
            ("missing input", lambda: tirvokal.rewrite_file(job, self.path("none"), self.path("out")),
             errno.ENOENT, self.path("none"), "open_input"),
            ("empty input", lambda: tirvokal.rewrite_file(job, self.write("empty", b""), self.path("out")),
             errno.ENODATA, self.path("empty"), "open_input"),
            ("directory", lambda: tirvokal.rewrite_file(job, self.dir, self.path("out")),
             errno.EISDIR, self.dir, "open_input"),
            ("no directory for the output", lambda: tirvokal.rewrite_file(job, good, self.path("no/out")),
             errno.ENOENT, self.path("no/out"), "write_output"),
            ("range of a FIFO", lambda: tirvokal.rewrite_range(job, self.path("fifo"), 0, 1, 1, self.path("out")),
             errno.ESPIPE, self.path("fifo"), "open_input"),
            ("range's missing output directory",
             lambda: tirvokal.rewrite_range(job, good, 0, 2, 2, self.path("no/part")),
             errno.ENOENT, self.path("no/part"), "write_output"),
        ]
        for name, call, code, filename, stage in cases:
            with self.subTest(name):
                with self.assertRaises(OSError) as caught:
                    call()
                self.assertEqual(caught.exception.errno, code)
                self.assertEqual(caught.exception.filename, filename)
                self.assertEqual(caught.exception.tirvokal_stage, stage)
        self.assertIsInstance(caught.exception, FileNotFoundError)

    def test_a_failed_run_keeps_the_old_output(self):
        old = self.write("out", b"old")
        os.chmod(old, 0o640)
        with self.assertRaises(FileNotFoundError):
            tirvokal.rewrite_file(tirvokal.Job(b"x", b"=", b"L", b"R"), self.path("none"), old)
        self.assertEqual(self.read("out"), b"old")
        self.assertEqual(os.listdir(self.dir), ["out"])
        tirvokal.rewrite_file(tirvokal.Job(b"x", b"=", b"L", b"R"), self.write("input", b"x"), old)
        self.assertEqual((self.read("out"), os.stat(old).st_mode & 0o777), (b"R\r\n", 0o640))

    def test_invalid_arguments(self):
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        path = self.write("input", b"x\n")
        for name, call, kind in (
            ("a text of another type", lambda: tirvokal.Job(b"x", 1, b"L", b"R"), TypeError),
            ("a str that is no UTF-8", lambda: tirvokal.Job("\udc80", b"=", b"L", b"R"), ValueError),
            ("begin behind end", lambda: tirvokal.rewrite_range(job, path, 2, 1, 2, self.path("p")), ValueError),
            ("a negative begin", lambda: tirvokal.rewrite_range(job, path, -1, 1, 2, self.path("p")), ValueError),
            ("a negative size", lambda: tirvokal.rewrite_range(job, path, 0, 1, -2, self.path("p")), ValueError),
            ("bytes that are not contiguous",
             lambda: tirvokal.rewrite_bytes(job, memoryview(b"abcd")[::2]), TypeError),
        ):
            with self.subTest(name):
                with self.assertRaises(kind):
                    call()


class Interpreter(Scratch):
    def test_texts_as_str_or_bytes(self):
        job = tirvokal.Job("é", "=", "ü", b"\xff")
        self.assertEqual((job.search, job.find, job.before, job.after), ("é".encode(), b"=", "ü".encode(), b"\xff"))
        self.assertEqual(tirvokal.rewrite_bytes(job, "é=é".encode())[0], "ü=".encode() + b"\xff\r\n")
        self.assertEqual(repr(tirvokal.Job(b"x", b"=", b"L", b"R")), "tirvokal.Job(b'x', b'=', b'L', b'R')")

    def test_a_job_pickles_as_its_texts(self):
        job = pickle.loads(pickle.dumps(tirvokal.Job(b"x\x00", b"", b"\xff", "\u00e9")))
        self.assertEqual((job.search, job.find, job.before, job.after), (b"x\x00", b"", b"\xff", "\u00e9".encode()))

    def test_the_lock_is_released_while_the_engine_waits(self):
        # The engine waits for the FIFO's writer; only a released lock lets
        # this thread be that writer.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        results = []
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        worker = threading.Thread(target=lambda: results.append(tirvokal.rewrite_file(job, fifo, self.path("out"))))
        worker.start()
        with open(fifo, "wb") as writer:
            writer.write(b"x = x\n")
        worker.join(timeout=60)
        self.assertFalse(worker.is_alive())
        self.assertEqual(results, [tirvokal.Counters(1, 1, 2, 1, 1, 1)])
        self.assertEqual(self.read("out"), b"L = R\r\n")

    def test_threads_at_once_in_one_directory(self):
        # Several runs in one process, as a cluster's worker threads make
        # them: each output whole, no temporary file left.
        data = b"a x = x\n" * 20_000
        path = self.write("input", data)
        job = tirvokal.Job(b"x", b"=", b"L", b"R")
        want = tirvokal.rewrite_bytes(job, data)[0]
        size = len(data)
        cuts = [i * size // 8 for i in range(9)]
        errors = []

        def part(i):
            try:
                tirvokal.rewrite_range(job, path, cuts[i], cuts[i + 1], size, self.path(f"part{i}"), threads=1)
            except BaseException as error:  # reported below
                errors.append(error)

        workers = [threading.Thread(target=part, args=(i,)) for i in range(8)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.assertEqual(errors, [])
        self.assertEqual(b"".join(self.read(f"part{i}") for i in range(8)), want)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["input"] + [f"part{i}" for i in range(8)]))


if __name__ == "__main__":
    unittest.main()

"""A stand-in for the module's surface until the module itself is built:
every call runs the built program (TIRVOKAL_PROGRAM) on a file or a slice
of one. For the Dask path's tests only."""

from __future__ import annotations

import errno
import os
import shutil
import subprocess
import tempfile
from typing import NamedTuple

__path__.append(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "python", "tirvokal"))

PROGRAM = os.environ.get("TIRVOKAL_PROGRAM", "tirvokal")
LABELS = [b"Lines total: ", b"Lines found: ", b"Found:       ", b"Lines limit: ", b"After:       ", b"Before:      "]


class Counters(NamedTuple):
    lines_total: int = 0
    lines_found: int = 0
    found_count: int = 0
    lines_limit: int = 0
    after_count: int = 0
    before_count: int = 0


class RangeResult(NamedTuple):
    counters: Counters
    ended: bool


def _text(value) -> bytes:
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, bytes):
        return value
    raise TypeError("a text is bytes or str")


class Job:
    def __init__(self, search, find, before, after):
        self.texts = [_text(search), _text(find), _text(before), _text(after)]

    search = property(lambda self: self.texts[0])
    find = property(lambda self: self.texts[1])
    before = property(lambda self: self.texts[2])
    after = property(lambda self: self.texts[3])

    def __reduce__(self):
        raise TypeError("a job is not pickled")

    def arguments(self):
        quoted = [b"'" + t + b"'" if b" " in t or not t else t for t in self.texts[:3]]
        return quoted + [self.texts[3]]


class Command(NamedTuple):
    opening: bytes
    status: int | None
    file: bytes | None
    job: Job | None


def _run(job, path, directory):
    name = os.fsencode(os.path.abspath(path))
    result = subprocess.run([PROGRAM, b"'" + name + b"'" if b" " in name else name] + job.arguments(), cwd=directory,
                            stdout=subprocess.PIPE, check=False)
    lines = result.stdout.split(b"\r\n")
    if result.returncode != 0:
        raise OSError(errno.EIO, lines[-2].decode(errors="replace"), path)
    return Counters(*[int(line[13:]) for line in lines[-7:-1]])


def rewrite_file(job, path, output, *, threads=0):
    info = os.stat(path)
    if info.st_size == 0:
        raise OSError(errno.ENODATA, "empty", path)
    scratch = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(output)))
    try:
        counters = _run(job, path, scratch)
        os.replace(os.path.join(scratch, "tirvokal.out"), output)
        return counters
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def rewrite_range(job, path, begin, end, size, output, *, threads=0):
    with open(path, "rb") as f:
        data = f.read(size)
    stop_at = data.find(b"\x1a")
    if stop_at < 0:
        stop_at = len(data)
    start = begin if begin == 0 or data[begin - 1:begin] == b"\n" else data.find(b"\n", begin) + 1
    if start == 0 and begin != 0:
        start = len(data)
    if end >= len(data):
        stop = len(data)
    elif end > 0 and data[end - 1:end] == b"\n":
        stop = end
    else:
        found = data.find(b"\n", end)
        stop = len(data) if found < 0 else found + 1
    stop = max(stop, start)
    ended = stop_at < len(data) and start <= stop_at < stop
    piece = data[start:min(stop, stop_at)]
    if not piece and not (begin == 0 and ended):
        open(output, "wb").close()
        return RangeResult(Counters(), ended)
    scratch = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(output)))
    try:
        with open(os.path.join(scratch, "in"), "wb") as f:
            f.write(piece if piece else b"\x1a")
        counters = _run(job, os.path.join(scratch, "in"), scratch)
        os.replace(os.path.join(scratch, "tirvokal.out"), output)
        return RangeResult(counters, ended)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def command(args):
    # The program runs in a directory of links to the working directory's
    # files, so its tirvokal.out lands there.
    scratch = tempfile.mkdtemp()
    try:
        for name in os.listdir("."):
            if name != "tirvokal.out":
                os.symlink(os.path.abspath(name), os.path.join(scratch, name))
        result = subprocess.run([PROGRAM] + list(args), stdout=subprocess.PIPE, check=False, cwd=scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    out = result.stdout
    lines = out.split(b"\r\n")
    if len(lines) > 8 and lines[3].startswith(b"File:   "):
        opening = b"\r\n".join(lines[:8]) + b"\r\n"
        values = [line[9:-1] for line in lines[3:8]]
        return Command(opening, None, values[0], Job(*values[1:]))
    return Command(out, result.returncode, None, None)


def summary(counters):
    return b"".join(label + b" " + str(n).encode() + b"\r\n" for label, n in zip(LABELS, counters))


def failure_line(err, file=None):
    name = os.fsencode(file if file is not None else err.filename or "")
    if getattr(err, "tirvokal_stage", None) == "write_output":
        return b"The output file tirvokal.out can't be written: " + os.strerror(err.errno).encode() + b". STOP.\r\n"
    if err.errno in (errno.ENOENT, errno.ENODATA, errno.EISDIR):
        return b"The input file " + name + b" doesn't exist or is empty. STOP.\r\n"
    return b"The input file " + name + b" can't be read: " + os.strerror(err.errno).encode() + b". STOP.\r\n"

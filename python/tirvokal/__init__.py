"""The tirvokal engine from Python.

Every occurrence of ``search`` in a line of a file becomes ``before`` where it
begins at or before the line's first occurrence of ``find``, and ``after``
otherwise; each line of the result ends with CR LF. These calls give the same
bytes and counters as the program, which writes ``tirvokal.out``:

>>> import tirvokal
>>> job = tirvokal.Job(b"x", b"=", b"L", b"R")
>>> tirvokal.rewrite_bytes(job, b"a x = x\\nx\\n")
(b'a L = R\\r\\nR\\r\\n', Counters(lines_total=2, lines_found=2, found_count=3, lines_limit=2, after_count=2, before_count=1))

The engine works without the interpreter's lock, on as many threads as help
(``threads=1``: the calling thread alone). System failures are OSError (or
its subclass for the errno) with ``errno`` and ``filename``, and the step that
met them as ``tirvokal_stage``: ``"open_input"``, ``"read_input"`` or
``"write_output"``. A job that cannot be made is a ValueError (and so is a
text that a UTF-16 input, rewritten as UTF-16, needs as UTF-8 and that is not;
its ``tirvokal_text`` says which); no memory, a MemoryError.
"""

from __future__ import annotations

import errno
import os
from typing import NamedTuple, Optional, Sequence, Tuple, Union

from tirvokal import _engine
from tirvokal._engine import Job

__all__ = [
    "Command",
    "Counters",
    "Job",
    "RangeResult",
    "command",
    "failure_line",
    "rewrite_bytes",
    "rewrite_file",
    "rewrite_range",
    "sum_counters",
    "summary",
]

__version__ = _engine.VERSION

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Counters(NamedTuple):
    """The six counters of the program's summary.

    ``lines_limit`` is counted with every ``after`` and so equals
    ``after_count``. The counters of a file's ranges add up to the file's
    (``sum_counters``).
    """

    lines_total: int
    lines_found: int
    found_count: int
    lines_limit: int
    after_count: int
    before_count: int


class RangeResult(NamedTuple):
    """What rewrite_range gives: the range's counters, and ``ended``, true
    when byte 0x1A ended the input in the range's lines, so that the ranges
    behind it add nothing to the result."""

    counters: Counters
    ended: bool


class Command(NamedTuple):
    """The program's arguments as it takes them (see command)."""

    opening: bytes
    """The bytes the program prints first: the banner and the echo of the
    parameters, or the banner and the usage, help, version or the line that a
    parameter is missing."""
    status: Optional[int]
    """None when the program goes on to run, else its exit status."""
    file: Optional[bytes]
    """The file to rewrite, when it runs."""
    job: Optional[Job]
    """The job of the four texts, when it runs."""


def sum_counters(counters: Sequence[Counters]) -> Counters:
    """The counters of several ranges (or files) added up."""
    return Counters(*(sum(column) for column in zip(*counters))) if counters else Counters(0, 0, 0, 0, 0, 0)


def rewrite_file(job: Job, path: Path, output: Path, *, threads: int = 0) -> Counters:
    """Rewrite the file ``path`` into ``output`` and return the counters.

    ``output`` is replaced atomically and durably, as the program replaces
    tirvokal.out: an old file keeps its mode, owner, group and extended
    attributes, a crash leaves it or the new one whole, a symbolic link is
    followed, and a failed run leaves it as it was. ``path`` may be a FIFO
    or a device, and may be ``output`` itself. An empty or missing input is an
    OSError with ``tirvokal_stage == "open_input"`` (ENODATA when empty).
    """
    return Counters(*_engine.rewrite_file(job, path, output, threads=threads))


def rewrite_range(job: Job, path: Path, begin: int, end: int, size: int, output: Path, *,
                  threads: int = 0) -> RangeResult:
    """Rewrite the lines of ``path`` that start in [begin, end) of its first
    ``size`` bytes into ``output`` (created, or replaced as rewrite_file does).

    A line starts at offset 0 or right behind an LF; a range's last line is
    taken whole, past ``end``. ``size`` is the file's size taken once for all
    the ranges of a split, as the program takes it at open. The outputs of
    ranges that cover [0, size), joined in order up to and including the
    first whose ``ended`` is true, are the program's result byte for byte, and
    their counters add up to its counters. ValueError for a range with
    begin < 0, end < begin or size < 0; an input that cannot be read at an
    offset (a pipe) is an OSError (ESPIPE), and so is a UTF-16 file (its first
    two bytes FF FE or FE FF, ENOTSUP), whose lines are 16-bit units: it is
    rewritten whole, by rewrite_file.
    """
    counters, ended = _engine.rewrite_range(job, path, begin, end, size, output, threads=threads)
    return RangeResult(Counters(*counters), ended)


def rewrite_bytes(job: Job, data: bytes) -> Tuple[bytes, Counters]:
    """Rewrite ``data`` as the program rewrites a file of those bytes, and
    return the result with the counters (empty data gives no line).

    UTF-16 data (FF FE or FE FF first) is a ValueError: it is rewritten from
    a file, by rewrite_file."""
    result, counters = _engine.rewrite_bytes(job, data)
    return result, Counters(*counters)


def command(args: Sequence[Union[bytes, str]]) -> Command:
    """The program's arguments (without its own name) as it takes them.

    The opening is what it prints before it runs; with ``status`` None it goes
    on to rewrite ``file`` with ``job`` into tirvokal.out, and then prints
    ``summary(counters)`` (exit status 0) or ``failure_line(error)`` (exit
    status 1).
    """
    opening, status, file, job = _engine.command([os.fsencode(arg) for arg in args])
    return Command(opening, status, file, job)


def summary(counters: Counters) -> bytes:
    """The six summary lines the program prints after a run, each ended by CR LF."""
    return _engine.summary(tuple(counters))


def failure_line(err: BaseException, file: Optional[Path] = None) -> bytes:
    """The one line (CR LF included) the program prints for the failure
    ``err`` of a run, whose exit status is then 1.

    ``err`` is an OSError raised here, whose ``tirvokal_stage`` tells the step
    (one raised elsewhere may be given that attribute; without it the failure
    is the input's), a MemoryError, or the ValueError of a text that a UTF-16
    input needs as UTF-8 (its ``tirvokal_text``: 0 search ... 3 after). The
    line names ``file``, by default ``err.filename``.
    """
    text = -1
    if isinstance(err, MemoryError):
        error, stage = _engine.ENOMEM, "read_input"
    elif isinstance(err, ValueError) and hasattr(err, "tirvokal_text"):
        error, stage, text = errno.EILSEQ, "job", err.tirvokal_text
    elif isinstance(err, OSError) and err.errno is not None:
        error, stage = err.errno, getattr(err, "tirvokal_stage", "read_input")
    else:
        raise TypeError("failure_line takes an OSError with an errno, a MemoryError or a text's ValueError")
    if file is None:
        file = err.filename if isinstance(err, OSError) and err.filename is not None else b""
    return _engine.failure_line(error, stage, os.fsencode(file), text)

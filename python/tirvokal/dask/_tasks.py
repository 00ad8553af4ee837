"""What a worker runs: the module's own calls, in functions that the workers
import by name (the tirvokal package must be importable there)."""

from __future__ import annotations

import tirvokal


def rewrite_range(
    job: tirvokal.Job, path: str, begin: int, end: int, size: int, part: str, threads: int
) -> tirvokal.RangeResult:
    return tirvokal.rewrite_range(job, path, begin, end, size, part, threads=threads)


def rewrite_file(job: tirvokal.Job, path: str, output: str, threads: int) -> tirvokal.Counters:
    return tirvokal.rewrite_file(job, path, output, threads=threads)


def rewrite_whole_part(job: tirvokal.Job, path: str, part: str, threads: int) -> tirvokal.RangeResult:
    # A file that is not split (UTF-16: its lines are units, and a range has
    # no mark of its own) as the one part of its run.
    return tirvokal.RangeResult(tirvokal.rewrite_file(job, path, part, threads=threads), False)

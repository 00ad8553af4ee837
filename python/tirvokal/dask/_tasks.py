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

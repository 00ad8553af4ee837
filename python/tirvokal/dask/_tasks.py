"""What a worker runs: the module's own calls, in functions that the workers
import by name (the tirvokal package must be importable there)."""

from __future__ import annotations

import tirvokal


def rewrite_range(job: tirvokal.Job, path: str, begin: int, end: int, size: int, part: str) -> tirvokal.RangeResult:
    return tirvokal.rewrite_range(job, path, begin, end, size, part)


def rewrite_file(job: tirvokal.Job, path: str, output: str) -> tirvokal.Counters:
    return tirvokal.rewrite_file(job, path, output)

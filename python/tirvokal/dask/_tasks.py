"""What a worker runs: the module's own calls, in functions that the workers
import by name (the tirvokal package must be importable there). A job goes
to a worker as its four texts and is made again there."""

from __future__ import annotations

import tirvokal

Texts = tuple[bytes, bytes, bytes, bytes]


def texts(job: tirvokal.Job) -> Texts:
    return job.search, job.find, job.before, job.after


def rewrite_range(
    job: Texts, path: str, begin: int, end: int, size: int, part: str, threads: int
) -> tirvokal.RangeResult:
    return tirvokal.rewrite_range(tirvokal.Job(*job), path, begin, end, size, part, threads=threads)


def rewrite_file(job: Texts, path: str, output: str, threads: int) -> tirvokal.Counters:
    return tirvokal.rewrite_file(tirvokal.Job(*job), path, output, threads=threads)

"""The rewrite spread over the workers of a Dask cluster.

A large file is split into byte ranges, one task a range; each task writes
the lines that start in its range to a part beside the output, and the client
joins the parts in order into the output (in the kernel, with
copy_file_range), which it then replaces atomically and durably. The result
is the program's, byte for byte, and the counters are the sums of the parts'.
A small file, a FIFO or a device is one task that rewrites it whole; so is a
UTF-16 file (one that starts with a byte-order mark), whose lines are units
that a byte range cannot take, as one part that the client puts in place.

The client and every worker must see the same files at the same paths: a
shared file system, mounted at the same place everywhere. Relative paths are
taken from the client's working directory.

    from distributed import Client
    import tirvokal, tirvokal.dask

    client = Client("tcp://scheduler:8786")
    job = tirvokal.Job(b"x", b"=", b"L", b"R")
    counters = tirvokal.dask.rewrite_file(client, job, "/data/big.txt", "/data/big.out")
"""

from __future__ import annotations

import errno
import os
import shutil
import stat
import tempfile
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from collections.abc import Iterable, Mapping
from typing import Union

import tirvokal

from . import _tasks
from ._output import Output

__all__ = ["default_range_size", "rewrite_file", "rewrite_files", "split"]

# A file smaller than this is one task: its ranges would cost more in
# scheduling and joining than they save.
SPLIT_FROM = 16 << 20
# The size of a range when none is asked for: a range each worker thread at
# least, none smaller than the floor, none larger than the ceiling where the
# file has room for more.
RANGE_FLOOR = 4 << 20
RANGE_CEILING = 64 << 20
# The parts copied into the output at once. The kernel takes one file's
# writes one at a time: four threads measured no faster than one (1 GiB in
# 16 parts, 0.51 against 0.46 s), and one keeps the copies in order.
JOIN_THREADS = 1

PathLike = Union[str, bytes, os.PathLike]


def split(size: int, range_size: int) -> list[tuple[int, int]]:
    """The ranges [begin, end) that cover `size` bytes, each `range_size`
    long but the last. Where a range begins or ends inside a line does not
    matter: each takes the lines that start in it."""
    if not isinstance(range_size, int) or range_size < 1:
        raise ValueError("range_size must be a whole number from 1")
    return [(begin, min(begin + range_size, size)) for begin in range(0, size, range_size)]


def default_range_size(client, size: int) -> int:
    """The bytes a task takes of a file of `size` bytes when none are asked
    for: a range each worker thread of the client's cluster at least, between
    the floor and the ceiling."""
    threads = sum(client.nthreads().values()) or 1
    return max(RANGE_FLOOR, min(RANGE_CEILING, -(-size // threads)))


def rewrite_file(
    client,
    job: tirvokal.Job,
    path: PathLike,
    output: PathLike,
    *,
    range_size: int | None = None,
    parts_dir: PathLike | None = None,
    threads: int = 1,
) -> tirvokal.Counters:
    """Rewrites the file `path` into `output` across the client's workers and
    returns the six counters, as tirvokal.rewrite_file does on one machine.

    `range_size` sets the bytes a task takes (by default a range for each
    worker thread, between 4 and 64 MiB each; files under 16 MiB are one
    task). The parts go to a private directory in `parts_dir` (by default
    the output's directory), which every worker must be able to write.
    `threads` is what each task's engine takes (0: as many as help); one, as
    a Dask task takes one of its worker's threads.

    Failures are raised as the module raises them (OSError with errno and
    file name, ValueError, TypeError); a task whose worker dies is run again
    elsewhere, as Dask does. On any failure, an interrupt included, the old
    output is kept and no part or new file is left behind."""
    run = _start(client, job, path, output, range_size, parts_dir, threads)
    try:
        return run.finish()
    except BaseException:
        run.abandon()
        raise


def rewrite_files(
    client,
    job: tirvokal.Job,
    files: Mapping[PathLike, PathLike] | Iterable[tuple[PathLike, PathLike]],
    *,
    range_size: int | None = None,
    parts_dir: PathLike | None = None,
    threads: int = 1,
    return_exceptions: bool = False,
) -> list[tirvokal.Counters | BaseException]:
    """Rewrites many files, each into its own output: `files` maps each input
    to its output (a mapping, or pairs). One task a file; a large file is
    split into ranges as rewrite_file splits it. Returns the counters in the
    order of `files`.

    Every file is finished (or has failed) before the call returns: each
    output is replaced on its own, so a failure of one keeps the others'
    results. Then the first failure, in the order of `files`, is raised; with
    `return_exceptions` the failures take their files' places in the list
    instead."""
    pairs = list(files.items()) if isinstance(files, Mapping) else list(files)
    runs: list[_Run | BaseException] = []
    try:
        for path, output in pairs:
            try:
                runs.append(_start(client, job, path, output, range_size, parts_dir, threads, batch=True))
            except OSError as error:
                runs.append(error)
        _Whole.submit_batch(client, [run for run in runs if isinstance(run, _Whole)])
        results: list[tirvokal.Counters | BaseException] = []
        for run in runs:
            if isinstance(run, BaseException):
                results.append(run)
                continue
            try:
                results.append(run.finish())
            except Exception as error:
                run.abandon()
                results.append(error)
    except BaseException:
        for run in runs:
            if isinstance(run, _Run):
                run.abandon()
        raise
    if not return_exceptions:
        for result in results:
            if isinstance(result, BaseException):
                raise result
    return results


class _Run:
    """One file's rewrite on the cluster, from its start to its result."""

    def finish(self) -> tirvokal.Counters:
        raise NotImplementedError

    def abandon(self) -> None:
        raise NotImplementedError


def _start(client, job, path, output, range_size, parts_dir, threads, batch=False) -> _Run:
    # The job is checked here, where the caller is, not on a worker.
    if not isinstance(job, tirvokal.Job):
        raise TypeError(f"job must be a tirvokal.Job, not {type(job).__name__}")
    given = _Names(os.fsdecode(path), os.fsdecode(output))
    size = _size_at_open(given.path)
    if size is None or size == 0:
        # Not to be split, or refused: the module's whole-file call says which.
        return _Whole(client, job, given, threads).submitted(batch)
    utf16 = _starts_with_mark(given.path)
    if range_size is None or utf16:
        range_size = size if size < SPLIT_FROM or utf16 else default_range_size(client, size)
    ranges = split(size, range_size)
    if batch and len(ranges) == 1:
        # One of many small files: its task replaces its output itself,
        # which saves the client a copy and a rename each.
        return _Whole(client, job, given, threads).submitted(batch)
    return _Split(client, job, given, size, ranges, parts_dir, threads, whole=utf16)


class _Names:
    """A run's two file names as the caller gave them, and as the workers
    are given them: absolute, as their working directories are not the
    client's. A failure names the file as the caller gave it."""

    def __init__(self, path: str, output: str) -> None:
        self.path, self.output = path, output
        self.shared_path, self.shared_output = os.path.abspath(path), os.path.abspath(output)

    def as_given(self, error: BaseException) -> BaseException:
        if isinstance(error, OSError):
            for shared, name in ((self.shared_path, self.path), (self.shared_output, self.output)):
                if error.filename == shared:
                    error.filename = name
        return error


def _size_at_open(path: str) -> int | None:
    """The input's size, taken once as the program takes it when it opens
    the file; None for what is not a regular file (a FIFO is not waited
    for here: its one reader is the task)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        error.tirvokal_stage = "open_input"
        raise
    try:
        info = os.fstat(fd)
    finally:
        os.close(fd)
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def _starts_with_mark(path: str) -> bool:
    """Whether the file starts with a byte-order mark (FF FE or FE FF), as
    the program tells a UTF-16 input by its first two bytes."""
    try:
        with open(path, "rb") as f:
            return f.read(2) in (b"\xff\xfe", b"\xfe\xff")
    except OSError as error:
        error.tirvokal_stage = "open_input"
        raise


class _Whole(_Run):
    """A file rewritten whole by one task, with the module's own replace: a
    FIFO, a device, an empty file, or one of many small ones. A task that has
    begun cannot be called back: abandoned, it still replaces its output
    whole when it ends."""

    def __init__(self, client, job: tirvokal.Job, names: _Names, threads: int) -> None:
        self._client, self._job, self._names, self._threads = client, job, names, threads
        self._future = None

    def submitted(self, batch: bool) -> _Whole:
        # A batch's tasks go together, in one message to the scheduler.
        if not batch:
            _Whole.submit_batch(self._client, [self])
        return self

    @staticmethod
    def submit_batch(client, runs: list[_Whole]) -> None:
        if not runs:
            return
        token = uuid.uuid4().hex
        futures = client.map(
            _tasks.rewrite_file,
            [run._job for run in runs],
            [run._names.shared_path for run in runs],
            [run._names.shared_output for run in runs],
            [run._threads for run in runs],
            key=[f"tirvokal-file-{token}-{i}" for i in range(len(runs))],
            pure=False,
        )
        for run, future in zip(runs, futures):
            run._future = future

    def finish(self) -> tirvokal.Counters:
        try:
            return self._future.result()
        except BaseException as error:
            raise self._names.as_given(error)

    def abandon(self) -> None:
        if self._future is not None:
            self._future.cancel()


class _Split(_Run):
    """A file rewritten in ranges, their parts joined by the client."""

    def __init__(
        self,
        client,
        job: tirvokal.Job,
        names: _Names,
        size: int,
        ranges: list[tuple[int, int]],
        parts_dir,
        threads,
        whole: bool = False,
    ) -> None:
        self._client, self._names = client, names
        self._futures = []
        self._parts = None
        try:
            # The output first, as the program makes its output before it
            # reads: a target that cannot be replaced costs no work.
            self._output = Output(names.output)
        except OSError as error:
            raise names.as_given(_of_output(error))
        try:
            holder = os.path.abspath(os.fsdecode(parts_dir)) if parts_dir is not None else None
            try:
                self._parts = tempfile.mkdtemp(
                    prefix="." + os.path.basename(names.output) + ".parts-",
                    dir=holder or os.path.dirname(names.shared_output),
                )
            except OSError as error:
                raise names.as_given(_of_output(error))
            token = uuid.uuid4().hex
            if whole:
                # One part of the whole file, which its task rewrites whole.
                self._futures = [
                    client.submit(
                        _tasks.rewrite_whole_part,
                        job,
                        names.shared_path,
                        self._part(0),
                        threads,
                        key=f"tirvokal-whole-{token}",
                        pure=False,
                    )
                ]
                return
            self._futures = [
                client.submit(
                    _tasks.rewrite_range,
                    job,
                    names.shared_path,
                    begin,
                    end,
                    size,
                    self._part(i),
                    threads,
                    key=f"tirvokal-range-{token}-{i}",
                    pure=False,
                )
                for i, (begin, end) in enumerate(ranges)
            ]
        except BaseException:
            self.abandon()
            raise

    def _part(self, i: int) -> str:
        return os.path.join(self._parts, f"{i:08d}")

    def finish(self) -> tirvokal.Counters:
        """Places each part once the parts in front of it are done (their
        sizes give its offset), on a thread of its own, so the copies go on
        while the later tasks run and their results come in."""
        totals = []
        copies = []
        at = 0
        try:
            with ThreadPoolExecutor(1 if self._output.in_order else JOIN_THREADS) as pool:
                try:
                    for i, future in enumerate(self._futures):
                        result = future.result()
                        try:
                            size = os.stat(self._part(i)).st_size
                        except OSError as error:
                            raise _of_output(error)
                        copies.append(pool.submit(self._place, i, size, at))
                        at += size
                        totals.append(result.counters)
                        if result.ended:
                            # The input ended here: the later ranges add nothing.
                            self._client.cancel(self._futures[i + 1 :])
                            break
                    for copy in copies:
                        copy.result()
                except BaseException:
                    for copy in copies:
                        copy.cancel()
                    raise
            try:
                self._output.commit()
            except OSError as error:
                raise _of_output(error)
        except BaseException as error:
            raise self._names.as_given(error)
        self._remove_parts()
        return tirvokal.Counters(*map(sum, zip(*totals)))

    def _place(self, i: int, size: int, at: int) -> None:
        try:
            self._output.place(self._part(i), size, at)
            # Out of the way at once: the disk holds a part and its copy only
            # while the copy is made.
            os.unlink(self._part(i))
        except OSError as error:
            raise _of_output(error)

    def abandon(self) -> None:
        if self._futures:
            self._client.cancel(self._futures)
        self._output.discard()
        self._remove_parts()

    def _remove_parts(self) -> None:
        """Removes the parts' directory. A task that was cancelled while it
        ran still finishes: a part that appears while the directory goes is
        removed on the next pass, and once the directory is gone no task can
        make one."""
        if self._parts is None:
            return
        for _ in range(200):
            shutil.rmtree(self._parts, onerror=_gone_or_refilled)
            if not os.path.lexists(self._parts):
                break
            time.sleep(0.01)
        self._parts = None


def _of_output(error: OSError) -> OSError:
    # The join and the replace are the output's, whichever file they met.
    error.tirvokal_stage = "write_output"
    return error


def _gone_or_refilled(function, path, info) -> None:
    # What another hand removed is gone; a directory that gained a part
    # while it was emptied is emptied again.
    error = info[1]
    if isinstance(error, FileNotFoundError) or getattr(error, "errno", None) == errno.ENOTEMPTY:
        return
    raise error

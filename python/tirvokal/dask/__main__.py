"""The program's command with its work spread over a Dask cluster:

    python3 -m tirvokal.dask --scheduler ADDRESS FILE search find before after

Everything behind the scheduler's address is the program's own command line,
taken as the program takes it; the console text, tirvokal.out in the working
directory and the exit status are the program's. The address may instead
come from Dask's configuration (DASK_SCHEDULER_ADDRESS).
"""

from __future__ import annotations

import os
import signal
import sys

import tirvokal

from . import rewrite_file

USAGE = b"usage: python3 -m tirvokal.dask --scheduler ADDRESS file search find before after\n"
OUTPUT = "tirvokal.out"
STATUS_FAILED = 1
STATUS_USAGE = 2


class _Stopped(BaseException):
    """A signal that ends the run: the cleanup runs, then the process ends
    by that signal."""

    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number


def _stop(number: int, _frame) -> None:
    raise _Stopped(number)


def _print(text: bytes) -> None:
    # As the program's: unbuffered, and a failed console write is let go.
    while text:
        try:
            written = os.write(1, text)
        except InterruptedError:
            continue
        except OSError:
            return
        text = text[written:]


def _scheduler(arguments: list[bytes]) -> tuple[str | None, list[bytes]]:
    """The scheduler's address and the program's arguments behind it."""
    if arguments[:1] == [b"--scheduler"] and len(arguments) >= 2:
        return os.fsdecode(arguments[1]), arguments[2:]
    if arguments[:1] and arguments[0].startswith(b"--scheduler="):
        return os.fsdecode(arguments[0][len(b"--scheduler=") :]), arguments[1:]
    import dask.config

    return dask.config.get("scheduler-address", None), arguments


def _cluster_line(address: str, error: BaseException) -> bytes:
    # Not one of the program's failures: the cluster's, in the same shape.
    reason = str(error) or type(error).__name__
    return f"The cluster at {address} couldn't finish the run: {reason}. STOP.\r\n".encode("utf-8", "replace")


def main(arguments: list[bytes]) -> int:
    address, rest = _scheduler(arguments)
    if address is None:
        sys.stderr.buffer.write(USAGE)
        sys.stderr.flush()
        return STATUS_USAGE
    command = tirvokal.command(rest)
    _print(command.opening)
    if command.status is not None:
        return command.status

    from distributed import Client

    try:
        with Client(address) as client:
            counters = rewrite_file(client, command.job, os.fsdecode(command.file), OUTPUT)
    except OSError as error:
        if error.errno is None:
            _print(_cluster_line(address, error))
        else:
            _print(tirvokal.failure_line(error))
        return STATUS_FAILED
    except (ValueError, TypeError):
        raise
    except Exception as error:
        _print(_cluster_line(address, error))
        return STATUS_FAILED
    _print(tirvokal.summary(counters))
    return 0


def run() -> None:
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _stop)
    try:
        status = main([os.fsencode(argument) for argument in sys.argv[1:]])
    except (KeyboardInterrupt, _Stopped) as stop:
        # The run's cleanup is done; the process ends as the signal ends it.
        number = stop.number if isinstance(stop, _Stopped) else signal.SIGINT
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        status = 128 + number
    sys.exit(status)


if __name__ == "__main__":
    run()

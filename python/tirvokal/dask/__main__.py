"""The program's command with its work spread over a Dask cluster:

    python3 -m tirvokal.dask --scheduler ADDRESS FILE search find before after

Everything behind the options is the program's own command line, taken as
the program takes it; the console text, tirvokal.out in the working directory
and the exit status are the program's. The address may instead come from
Dask's configuration (DASK_SCHEDULER_ADDRESS); --range-size sets the bytes a
task takes (by default as tirvokal.dask.rewrite_file chooses).
"""

from __future__ import annotations

import os
import signal
import sys

import tirvokal

from . import rewrite_file

USAGE = b"usage: python3 -m tirvokal.dask --scheduler ADDRESS [--range-size BYTES] file search find before after\n"
OPTIONS = (b"--scheduler", b"--range-size")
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


def _options(arguments: list[bytes]) -> tuple[dict[bytes, bytes], list[bytes]] | None:
    """The options in front of the program's arguments, and those
    arguments; None for an option without its value or one of no use."""
    options: dict[bytes, bytes] = {}
    while arguments and arguments[0].split(b"=", 1)[0] in OPTIONS:
        name, equals, value = arguments[0].partition(b"=")
        if equals:
            arguments = arguments[1:]
        elif len(arguments) >= 2:
            value, arguments = arguments[1], arguments[2:]
        else:
            return None
        options[name] = value
    if b"--range-size" in options and not (options[b"--range-size"].isdigit() and int(options[b"--range-size"]) > 0):
        return None
    return options, arguments


def _configured_scheduler() -> str | None:
    import dask.config

    return dask.config.get("scheduler-address", None)


def _cluster_line(address: str, error: BaseException) -> bytes:
    # Not one of the program's failures: the cluster's, in the same shape.
    reason = str(error) or type(error).__name__
    return f"The cluster at {address} couldn't finish the run: {reason}. STOP.\r\n".encode("utf-8", "replace")


def main(arguments: list[bytes]) -> int:
    parsed = _options(arguments)
    address = None
    if parsed is not None:
        options, rest = parsed
        address = os.fsdecode(options[b"--scheduler"]) if b"--scheduler" in options else _configured_scheduler()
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
            range_size = int(options[b"--range-size"]) if b"--range-size" in options else None
            counters = rewrite_file(client, command.job, os.fsdecode(command.file), OUTPUT, range_size=range_size)
    except OSError as error:
        if error.errno is None:
            _print(_cluster_line(address, error))
        else:
            _print(tirvokal.failure_line(error, command.file))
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

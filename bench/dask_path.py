#!/usr/bin/python3
"""The Dask path against the program, on this machine, in one run:

- the 1 GiB LF corpus through tirvokal.dask.rewrite_file on a LocalCluster
  of 1, 2 and 4 worker processes (one thread each, each task's engine on one
  thread), and the program on the same file between them, round by round;
- 1,000 small files through tirvokal.dask.rewrite_files on the 4 workers
  against the README's shell loop (the program once per file, then mv);
- a plot of throughput against workers (bench/out/dask/throughput.svg, or
  --plot PATH) and a PASS/FAIL line per target.

    /usr/bin/python3 bench/dask_path.py            # full: lf.txt, 5 rounds
    /usr/bin/python3 bench/dask_path.py --quick    # lf-128m.txt, 3 rounds

TIRVOKAL names the program (default build/release/tirvokal) and the module
is taken from build/release/python (TIRVOKAL_PYTHON_DIR), both built with
`cmake --preset release && cmake --build --preset release`. Needs Debian's
python3-distributed and python3-matplotlib.
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "out")
PROGRAM = os.path.abspath(os.environ.get("TIRVOKAL", os.path.join(ROOT, "build", "release", "tirvokal")))
MODULE_DIR = os.path.abspath(os.environ.get("TIRVOKAL_PYTHON_DIR", os.path.join(ROOT, "build", "release", "python")))
sys.path.insert(0, MODULE_DIR)
# The workers are processes of their own, which find the module the same way.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [MODULE_DIR, os.environ.get("PYTHONPATH")]))

import tirvokal  # noqa: E402
import tirvokal.dask  # noqa: E402
from distributed import Client, LocalCluster, wait  # noqa: E402
from tirvokal.dask import _tasks  # noqa: E402

# The corpus job of bench/run.sh's lf group.
TEXTS = [b"struct", b"(", b"STRUCT", b"struct"]
WORKER_COUNTS = (1, 2, 4)
FILES = 1000


def say(text: str) -> None:
    print(f"[dask] {text}", file=sys.stderr, flush=True)


def fresh(path: str) -> None:
    """No output of an earlier run, and no write-back of one left for the
    timed run (as bench/run.sh prepares each run)."""
    if os.path.exists(path):
        os.unlink(path)
    os.sync()


def timed(action) -> float:
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def run_program(corpus: str, runs: str) -> None:
    subprocess.run([PROGRAM, corpus, *TEXTS], cwd=runs, stdout=subprocess.DEVNULL, check=True)


def tasks_alone(client, job, corpus: str, parts: str) -> None:
    """The range tasks of a run with nothing joined: what the workers do."""
    size = os.path.getsize(corpus)
    ranges = tirvokal.dask.split(size, tirvokal.dask.default_range_size(client, size))
    futures = [
        client.submit(_tasks.rewrite_range, job, corpus, begin, end, size, os.path.join(parts, str(i)), 1, pure=False)
        for i, (begin, end) in enumerate(ranges)
    ]
    wait(futures)
    for future in futures:
        future.result()


def clear_parts(parts: str) -> None:
    for name in os.listdir(parts):
        os.unlink(os.path.join(parts, name))
    os.sync()


def corpus_path(quick: bool) -> str:
    name = "lf-128m.txt" if quick else "lf.txt"
    subprocess.run(["bash", os.path.join(HERE, "make-corpora.sh"), name], check=True)
    return os.path.join(OUT, "corpora", name)


def small_files(directory: str) -> list[str]:
    """1,000 files of two lines each, the shape of bench/run.sh's loop."""
    os.makedirs(directory, exist_ok=True)
    names = []
    for i in range(1, FILES + 1):
        name = os.path.join(directory, f"f{i:04d}.txt")
        if not os.path.exists(name):
            with open(name, "wb") as f:
                f.write(b"a struct ( struct %d\nstruct b\n" % i)
        names.append(name)
    return names


def clear_outputs(directory: str) -> None:
    for name in os.listdir(directory):
        if name.endswith(".out"):
            os.unlink(os.path.join(directory, name))
    os.sync()


SHELL_LOOP = """work=$(mktemp -d)
for f in *.txt; do
  ln -sfn -- "$PWD/$f" "$work/input"
  if ! (cd "$work" && "$TIRVOKAL" input struct '(' STRUCT struct > log); then
    printf '%s: %s\\n' "$f" "$(tail -n 1 "$work/log" | tr -d '\\r')"; break
  fi
  mv -- "$work/tirvokal.out" "$f.out"
done; rm -r -- "$work"
"""

def median(values: list[float]) -> float:
    return statistics.median(values)


def plot(results: dict, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "tirvokal"
    import matplotlib.pyplot as plt

    gib = results["bytes"] / (1 << 30)
    workers = [int(n) for n in results["dask"]]
    throughput = [gib / median(results["dask"][str(n)]) for n in workers]
    alone = [gib / median(results["tasks"][str(n)]) for n in workers]
    program = gib / median([t for n in workers for t in results["program"][str(n)]])
    figure, axes = plt.subplots(figsize=(6, 4))
    axes.plot(workers, throughput, "o-", label="tirvokal.dask.rewrite_file, parts joined")
    axes.plot(workers, alone, "s-", color="C2", label="its range tasks alone (parts, no join)")
    axes.plot(workers, [alone[0] * n for n in workers], ":", color="grey", label="linear from one worker")
    axes.axhline(program, linestyle="--", color="C1", label="the program (every core)")
    axes.set_xticks(workers)
    axes.set_xlabel("worker processes")
    axes.set_ylabel("GiB/s of input")
    axes.set_ylim(bottom=0)
    load = f", load {results['load']:.0f} at the start" if "load" in results else ""
    axes.set_title(f"{os.path.basename(results['corpus'])}, {gib:.2f} GiB, median of {results['rounds']} rounds{load}")
    axes.grid(alpha=0.3)
    axes.legend(loc="best", fontsize="small")
    figure.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    figure.savefig(path, metadata={"Date": None})


def report(results: dict) -> list[str]:
    lines = []
    gib = results["bytes"] / (1 << 30)
    program_all = [t for times in results["program"].values() for t in times]
    load = f", load {results['load']:.1f} at the start" if "load" in results else ""
    lines.append(f"corpus {os.path.basename(results['corpus'])}: {gib:.2f} GiB, {results['rounds']} rounds, medians{load}")
    lines.append(f"  program                 {median(program_all):7.3f} s  {gib / median(program_all):5.2f} GiB/s")
    for n, times in results["dask"].items():
        ratio = median([d / p for d, p in zip(times, results["program"][n])])
        lines.append(
            f"  dask, {n} worker{'s' if n != '1' else ' '}        {median(times):7.3f} s  "
            f"{gib / median(times):5.2f} GiB/s  x program {ratio:4.2f}"
        )
    for n, times in results["tasks"].items():
        lines.append(f"  tasks alone, {n} worker{'s' if n != '1' else ' '} {median(times):7.3f} s  {gib / median(times):5.2f} GiB/s")
    files = results["files"]
    lines.append(f"{FILES} small files, {results['rounds']} rounds, medians")
    lines.append(f"  shell loop              {median(files['loop']):7.3f} s")
    lines.append(f"  rewrite_files, 4 workers{median(files['dask']):7.3f} s")

    four = median([d / p for d, p in zip(results["dask"]["4"], results["program"]["4"])])
    scale = median(results["dask"]["1"]) / median(results["dask"]["4"])
    faster = median(files["dask"]) / median(files["loop"])
    alone = median(results["tasks"]["1"]) / median(results["tasks"]["4"])
    lines.append(f"info  the range tasks alone from 1 to 4 workers: {alone:.2f} x")
    for passed, text in (
        (four <= 2.0, f"dask on 4 workers <= 2.0 x the program: {four:.2f}"),
        (scale >= 2.5, f"throughput from 1 to 4 workers >= 2.5 x: {scale:.2f}"),
        (faster < 1.0, f"{FILES} files faster than the shell loop: {faster:.2f} of its time"),
    ):
        lines.append(f"{'PASS' if passed else 'FAIL'}  {text}")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="lf-128m.txt, 3 rounds")
    parser.add_argument("--rounds", type=int, help="timed rounds (default 5, --quick 3)")
    parser.add_argument("--plot", default=os.path.join(OUT, "dask", "throughput.svg"), help="where the plot goes")
    parser.add_argument("--report", action="store_true", help="print the stored results again")
    arguments = parser.parse_args()
    stored = os.path.join(OUT, "dask", "quick.json" if arguments.quick else "full.json")
    if arguments.report:
        with open(stored) as f:
            print("\n".join(report(json.load(f))))
        return 0

    rounds = arguments.rounds or (3 if arguments.quick else 5)
    corpus = corpus_path(arguments.quick)
    runs = os.path.join(OUT, "runs", "dask")
    os.makedirs(runs, exist_ok=True)
    program_out = os.path.join(runs, "tirvokal.out")
    dask_out = os.path.join(runs, "dask.out")
    job = tirvokal.Job(*TEXTS)
    parts = os.path.join(runs, "parts")
    os.makedirs(parts, exist_ok=True)
    results = {
        "corpus": corpus,
        "bytes": os.path.getsize(corpus),
        "rounds": rounds,
        "program": {},
        "dask": {},
        "tasks": {},
        "load": os.getloadavg()[0],
    }

    for n in WORKER_COUNTS:
        say(f"{n} worker processes")
        with LocalCluster(
            n_workers=n,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
            env={"TIRVOKAL_THREADS": "1"},
        ) as cluster, Client(cluster) as client:
            client.wait_for_workers(n)
            program_times, dask_times, task_times = [], [], []
            for round_number in range(rounds + 1):
                fresh(program_out)
                p = timed(lambda: run_program(corpus, runs))
                fresh(dask_out)
                d = timed(lambda: tirvokal.dask.rewrite_file(client, job, corpus, dask_out))
                clear_parts(parts)
                t = timed(lambda: tasks_alone(client, job, corpus, parts))
                clear_parts(parts)
                if round_number == 0:
                    # The warm-up: the corpus in the page cache, the workers' imports done.
                    with open(program_out, "rb") as a, open(dask_out, "rb") as b:
                        while True:
                            x, y = a.read(1 << 24), b.read(1 << 24)
                            if x != y:
                                raise SystemExit("the Dask path's output differs from the program's")
                            if not x:
                                break
                    continue
                program_times.append(p)
                dask_times.append(d)
                task_times.append(t)
                say(f"  round {round_number}: program {p:.3f} s, dask {d:.3f} s, tasks alone {t:.3f} s")
            results["program"][str(n)] = program_times
            results["dask"][str(n)] = dask_times
            results["tasks"][str(n)] = task_times
            os.unlink(dask_out)

            if n == 4:
                say(f"{FILES} small files")
                directory = os.path.join(runs, "files")
                names = small_files(directory)
                files = {name: name + ".out" for name in names}
                loop, spread = [], []
                env = dict(os.environ, TIRVOKAL=PROGRAM, LC_ALL="C")
                for round_number in range(rounds + 1):
                    clear_outputs(directory)
                    l = timed(lambda: subprocess.run(["bash", "-c", SHELL_LOOP], cwd=directory, env=env, check=True))
                    clear_outputs(directory)
                    d = timed(lambda: tirvokal.dask.rewrite_files(client, job, files))
                    if round_number:
                        loop.append(l)
                        spread.append(d)
                        say(f"  round {round_number}: shell loop {l:.3f} s, rewrite_files {d:.3f} s")
                clear_outputs(directory)
                results["files"] = {"loop": loop, "dask": spread}
    os.unlink(program_out)
    os.rmdir(parts)

    os.makedirs(os.path.dirname(stored), exist_ok=True)
    with open(stored, "w") as f:
        json.dump(results, f, indent=1)
    plot(results, arguments.plot)
    print("\n".join(report(results)))
    say(f"plot: {arguments.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

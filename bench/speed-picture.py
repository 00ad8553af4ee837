"""Draws the README's speed table as a picture: the median time of cat,
tirvokal, sed, perl and mawk on each large corpus, one group of bars per
corpus on a logarithmic scale, so that the gap between the program and the
line editors shows at a glance.

    /usr/bin/python3 bench/speed-picture.py REPORT SVG

REPORT is a report of bench/run.sh (bench/out/report-full.txt) or a text that
holds one, such as bench/README.md: the first report in it is taken (there,
the latest full run under "Measured"). Needs Debian's python3-matplotlib.
The SVG is the same bytes for the same figures (no date, fixed ids).
"""

import re
import sys
from decimal import ROUND_HALF_UP, Decimal

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

# The groups of the README's table, in its order, with its labels; each takes
# the first (the larger) corpus of its group in the report, of either set.
CORPORA = [
    ("lf", "{size},\nLF line ends"),
    ("crlf", "{size},\nCR LF line ends"),
    ("dense", "{size} dense\n(' ' = _ _)"),
    ("x", "one {size} line\n(x = STRUCT R)"),
]
TOOLS = [
    ("cat", "cat", "#9e9e9e"),
    ("tirvokal", "tirvokal", "#1565c0"),
    ("sed", "GNU sed", "#ef6c00"),
    ("perl", "perl -pe", "#8e24aa"),
    ("mawk", "mawk", "#2e7d32"),
]


def read_report(path):
    """The first report in the file: its header fields and, per group, its
    corpus's size and the median seconds of each tool's row."""
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().splitlines()
    start = next((i for i, line in enumerate(lines) if re.match(r"benchmark \(\w+ set\)$", line)), None)
    if start is None:
        sys.exit(f"speed-picture: no report of bench/run.sh in {path}")
    header = {}
    medians = {}
    corpus = None
    for line in lines[start + 1 :]:
        if line.startswith("```"):
            break
        field = re.match(r"(date|commit|machine): (.*)$", line)
        if field:
            header[field.group(1)] = field.group(2)
            continue
        section = re.match(r"(\S+)\.txt: \d+ bytes \(([0-9.]+) MiB\).*; job: ", line)
        if section:
            group = re.sub(r"(-\d+m|\d+m)$", "", section.group(1))
            mib = float(section.group(2))
            size = f"{mib / 1024:.3g} GiB" if mib >= 1024 else f"{mib:.3g} MiB"
            corpus = None if group in medians else medians.setdefault(group, {"size": size})
            continue
        row = re.match(r"[ *] (\S+)\s+([0-9.]+)\s", line)
        if corpus is not None and row:
            corpus[row.group(1)] = Decimal(row.group(2))
        elif not line.strip():
            corpus = None
    return header, medians


def shown(seconds):
    """Seconds as the README's table gives them: two places under a second,
    one above, halves rounded up."""
    return str(seconds.quantize(Decimal("0.01") if seconds < 1 else Decimal("0.1"), rounding=ROUND_HALF_UP))


def draw(header, medians, svg):
    plt.rcParams["svg.hashsalt"] = "tirvokal-speed"
    plt.rcParams["svg.fonttype"] = "none"
    plt.rcParams["font.size"] = 10
    figure, axes = plt.subplots(figsize=(9, 4.2))
    width = 0.16
    groups = [(group, label) for group, label in CORPORA if group in medians]
    for t, (tool, label, colour) in enumerate(TOOLS):
        xs, ys = [], []
        for g, (group, _) in enumerate(groups):
            seconds = medians[group].get(tool)
            if seconds is not None:
                xs.append(g + (t - (len(TOOLS) - 1) / 2) * width)
                ys.append(seconds)
        if not ys:
            continue
        bars = axes.bar(xs, [float(y) for y in ys], width * 0.92, label=label, color=colour)
        axes.bar_label(bars, labels=[shown(y) for y in ys], fontsize=7, padding=1)
    axes.set_yscale("log")
    axes.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda value, _: f"{value:g} s"))
    axes.set_ylabel("median time (log scale)")
    axes.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.set_xlim(-0.5, len(groups) - 0.5)
    axes.set_xticks(range(len(groups)), [label.format(size=medians[group]["size"]) for group, label in groups])
    axes.tick_params(axis="x", length=0)
    axes.spines[["top", "right"]].set_visible(False)
    axes.legend(ncols=len(TOOLS), loc="upper center", bbox_to_anchor=(0.5, 1.13), frameon=False)
    where = ", ".join(
        part
        for part in (
            header.get("date", "").split(" ")[0],
            "commit " + header["commit"] if "commit" in header else "",
            header.get("machine", "").split(",")[0],
        )
        if part
    )
    axes.set_title(f"The time of one run on each input, lower is better ({where})", fontsize=9, pad=28)
    figure.tight_layout()
    figure.savefig(svg, format="svg", metadata={"Date": None})


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: /usr/bin/python3 bench/speed-picture.py REPORT SVG")
    header, medians = read_report(sys.argv[1])
    if not any(group in medians for group, _ in CORPORA):
        sys.exit(f"speed-picture: the report in {sys.argv[1]} has none of the corpora")
    draw(header, medians, sys.argv[2])


if __name__ == "__main__":
    main()

"""Time and peak resident memory of the Python path against fieldsdump,
side by side in one run (not a test: the machine's load makes the times
noisy). Each figure comes from a process of its own, so each peak is that
case's alone:

    fieldsdump -f json FILE > /dev/null
    fieldsfilter.read(FILE)                       (time of read())
    fieldsfilter.read(FILE).to_json()             (time of to_json() alone)
    for event in fieldsfilter.iter_events(FILE)   (peak only)

on two generated files: about 100 MB of concatenated mail messages (a
few dozen properties each and prose paragraphs, ASCII) and 50 MB of text
that is one paragraph. (A str holds 1, 2 or 4 bytes a character, by the
widest character in it: the memory goal is for text that stays in
Latin-1; one character beyond the BMP makes the json's str four times
its length.) The goals beside each figure:
read() peak at most 1.5 x the input + 32 MB, with to_json() at most that
plus 1.2 x the JSON's length; read() within 1.2 x the time of fieldsdump,
to_json() adding at most 0.3 x it; iter_events within 32 MB of a process
that only imports the package.

Run from the source tree after the Linux build, with the package
importable (pip-installed, or PYTHONPATH=python after an in-place build):

    /usr/bin/python3 python/bench/memory_speed.py [--repeat 3] [--build build/linux/bin]

(--write-files DIR writes the two files and stops, for before_after.sh.)
"""
from __future__ import annotations

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TREE = HERE.parents[1]

import fieldsfilter  # noqa: E402

MB = 1 << 20

# What a child process runs: the case, then its own seconds on stdout.
CASES = {
    "import": "import fieldsfilter; print(0.0)",
    "read": "import fieldsfilter, sys, time\n"
            "t = time.perf_counter(); d = fieldsfilter.read(sys.argv[1]); print(time.perf_counter() - t)",
    "to_json": "import fieldsfilter, sys, time\n"
               "d = fieldsfilter.read(sys.argv[1])\n"
               "t = time.perf_counter(); j = d.to_json(); print(time.perf_counter() - t)",
    "iter_events": "import fieldsfilter, sys, time\n"
                   "t = time.perf_counter()\n"
                   "for e in fieldsfilter.iter_events(sys.argv[1]): pass\n"
                   "print(time.perf_counter() - t)",
}


WORDS = ("the of and to in is for on that with as by at from this be are was it an or we will your "
         "meeting report lunch quarterly budget project review team office schedule invoice customer "
         "order shipment contract draft agenda minutes please thanks regards tomorrow friday").split()


def _prose(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(words))


def _message(rng: random.Random, names) -> bytes:
    """A mail message: a few dozen properties (ASCII values, now and then
    an entity), then a body of prose paragraphs."""
    out = []
    for name in rng.sample(names, rng.randint(15, 40)):
        value = _prose(rng, rng.randint(1, 12))
        if rng.random() < 0.1:
            value += " &amp; " + _prose(rng, 2)
        out.append(f"<begin_tag type='{name}'>{value}<end_tag>\n")
    for _ in range(rng.randint(3, 15)):
        out.append(f"<p>{_prose(rng, rng.randint(10, 80))}</p>\n")
    return "".join(out).encode()


def messages_file(path: Path, megabytes: int) -> None:
    rng = random.Random(7)
    names = [p.name for p in fieldsfilter.PROPERTIES]
    block = b"".join(_message(rng, names) for _ in range(500))
    with open(path, "wb") as f:
        for _ in range(megabytes * MB // len(block)):
            f.write(block)


def paragraph_file(path: Path, megabytes: int) -> None:
    rng = random.Random(11)
    words = ["mail", "message", "the", "of", "lunch", "&amp;", "quarterly", "report", "&lt;x&gt;", "meeting"]
    piece = " ".join(rng.choice(words) for _ in range(100_000)).encode() + b" "
    with open(path, "wb") as f:
        f.write(b"<p>")
        for _ in range(megabytes * MB // len(piece)):
            f.write(piece)
        f.write(b"</p>")


def measure(argv, repeat, scratch: Path):
    """Best time and the smallest peak (MB) of `repeat` runs of `argv`.
    The peak comes from /usr/bin/time, whose own small process forks the
    case: a child forked from this process would count this one's memory
    in its peak."""
    best_time, best_peak = float("inf"), float("inf")
    peak_file = scratch / "peak"
    for _ in range(repeat):
        started = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak_file), *argv], capture_output=True)
        wall = time.perf_counter() - started
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(map(str, argv[:4]))} failed: {done.stderr.decode(errors='replace')}")
        inner = done.stdout.decode().strip()
        best_time = min(best_time, float(inner) if argv[0] == sys.executable else wall)
        best_peak = min(best_peak, int(peak_file.read_text().split()[-1]) / 1024)  # KB
    return best_time, best_peak


def bench_file(name: str, path: Path, tool: Path, repeat: int, rows: list) -> None:
    size = path.stat().st_size / MB
    json_mb = len(fieldsfilter.read(path).to_json()) / MB
    # fieldsdump's output to /dev/null, through a shell (which becomes the
    # tool) so that it is not read back through a pipe.
    dump_time, dump_peak = measure(["sh", "-c", f'exec "{tool}" -f json "{path}" > /dev/null'], repeat, path.parent)
    py = {case: measure([sys.executable, "-c", CASES[case], str(path)], repeat, path.parent)
          for case in ("import", "read", "to_json")}
    events = measure([sys.executable, "-c", CASES["iter_events"], str(path)], 1, path.parent)
    read_goal = 1.5 * size + 32
    json_goal = read_goal + 1.2 * json_mb
    rows.append(f"| **{name}**: {size:.0f} MB, JSON {json_mb:.0f} MB | | | | |")
    rows.append(f"| `fieldsdump -f json FILE > /dev/null` | {dump_time:.2f} | {dump_peak:.0f} | | |")
    rows.append(f"| python, `import fieldsfilter` only | | {py['import'][1]:.0f} | | |")
    t, peak = py["read"]
    rows.append(f"| `read(FILE)` | {t:.2f} | {peak:.0f} | ≤ {1.2 * dump_time:.2f} s, ≤ {read_goal:.0f} MB | "
                f"{'yes' if t <= 1.2 * dump_time and peak <= read_goal else 'no'} |")
    t, peak = py["to_json"]
    rows.append(f"| `read(FILE).to_json()` (time: to_json) | {t:.2f} | {peak:.0f} | "
                f"≤ {0.3 * dump_time:.2f} s, ≤ {json_goal:.0f} MB | "
                f"{'yes' if t <= 0.3 * dump_time and peak <= json_goal else 'no'} |")
    t, peak = events
    rows.append(f"| `iter_events(FILE)`, every event | {t:.1f} | {peak:.0f} | ≤ {py['import'][1] + 32:.0f} MB | "
                f"{'yes' if peak <= py['import'][1] + 32 else 'no'} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each case; the best is shown")
    parser.add_argument("--build", type=Path, default=TREE / "build/linux/bin", help="where fieldsdump is")
    parser.add_argument("--messages-mb", type=int, default=100)
    parser.add_argument("--paragraph-mb", type=int, default=50)
    parser.add_argument("--write-files", type=Path, metavar="DIR",
                        help="only write the two files into DIR (messages.fields, paragraph.fields)")
    args = parser.parse_args()
    if args.write_files is not None:
        args.write_files.mkdir(parents=True, exist_ok=True)
        messages_file(args.write_files / "messages.fields", args.messages_mb)
        paragraph_file(args.write_files / "paragraph.fields", args.paragraph_mb)
        return
    tool = args.build / ("fieldsdump.exe" if sys.platform == "win32" else "fieldsdump")
    work = Path(tempfile.mkdtemp(prefix="fieldsfilter-memory-"))
    try:
        messages, paragraph = work / "messages.fields", work / "paragraph.fields"
        messages_file(messages, args.messages_mb)
        paragraph_file(paragraph, args.paragraph_mb)
        rows = ["| | seconds | peak resident (MB) | goal | holds |", "|---|---|---|---|---|"]
        bench_file("concatenated messages", messages, tool, args.repeat, rows)
        bench_file("one paragraph", paragraph, tool, args.repeat, rows)
        print(f"fieldsfilter {fieldsfilter.__version__}, {os.cpu_count()} CPUs, best of {args.repeat}\n")
        print("\n".join(rows))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""Dask's figures, from one run (a benchmark, not a test: on a shared
machine every figure is noisy; the load and the busy processors are
printed beside each):

1. read_fields on ~200 MB of small files (10,000 of 20 KB), on a
   LocalCluster of 1, 2, 4 and 8 worker processes (one thread each)
   with the default partitions, files per second: what a user's
   read_fields(glob).map(lambda d: len(d.fields)).sum().compute() takes,
   the listing included (each Document is read on a worker and only its
   number of fields comes back);
2. 2,000 small files (1.2 MB in all) on 4 workers:
   read_fields(glob).compute() with the defaults (the Documents come
   back, the listing counted), against a serial loop of read() over the
   glob, and the floor of a distributed compute: a one-task bag that
   returns nothing;
3. python -m fieldsfilter.convert (JSON) with 1, 2, 4 and 8 local worker
   processes on the small files and on 64 large files, against
   fieldsdump --jobs N -f json -o on the same files (not with
   --skip-convert).

The cluster's start is not counted: the package is imported and the
library loaded in every worker before the clock. Each figure is the best
of --repeat runs (the tiny case of three times as many). The process and
so the cluster (scheduler, nannies, workers) are pinned to --cores.

Run from the source tree, after the Linux build and with the package
importable:  /usr/bin/python3 python/bench/dask_scaling.py [--workers 1,2,4,8]
[--folder DIR (kept between runs)] [--cores 7-14] [--repeat 3] [--skip-convert]
[--wait-idle SECONDS (before each case, for the cores to be free; 120)]
"""
from __future__ import annotations

import argparse
import glob
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from typing import Any, Callable, List, Set

HERE = Path(__file__).resolve().parent
TREE = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "tests"))

import fieldsfilter  # noqa: E402
from generate import document  # noqa: E402

MB = 1024 * 1024


def best(fn: Callable[[], object], repeat: int = 3) -> float:
    """The shortest of `repeat` runs of fn()."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def cores(text: str) -> Set[int]:
    """7-14 or 0,2,4: the processors named."""
    chosen: Set[int] = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        chosen.update(range(int(low), int(high or low) + 1))
    return chosen


def busy(chosen: Set[int], seconds: float = 0.5, wait: float = 0) -> str:
    """The load average, and those of `chosen` that other processes kept
    more than a quarter busy in the last `seconds`; waits up to `wait`
    seconds for a moment when none is."""
    deadline = time.monotonic() + wait
    while True:
        taken = _taken(chosen, seconds)
        if not taken or time.monotonic() > deadline:
            return (f"load {os.getloadavg()[0]:.1f}, busy before the run: "
                    f"{', '.join(taken) if taken else 'none'}")


def _taken(chosen: Set[int], seconds: float) -> List[str]:
    def sample() -> dict:
        times = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    values = [int(v) for v in fields]
                    times[int(name[3:])] = (sum(values), values[3] + values[4])
        return times
    before = sample()
    time.sleep(seconds)
    after = sample()
    taken = []
    for cpu in sorted(chosen & set(after)):
        total = after[cpu][0] - before[cpu][0]
        idle = after[cpu][1] - before[cpu][1]
        if total and (total - idle) / total > 0.25:
            taken.append(f"{cpu} ({100 * (total - idle) // total}%)")
    return taken


def messages(folder: Path, count: int, size: int, seed: int) -> List[Path]:
    """`count` files of about `size` bytes, each messages end to end."""
    if folder.is_dir() and len(list(folder.glob("*.fields"))) == count:
        return sorted(folder.glob("*.fields"))
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    pool = [document(rng) + b"\n" for _ in range(512)]
    paths = []
    for i in range(count):
        out = bytearray()
        while len(out) < size:
            out += pool[rng.randrange(len(pool))]
        path = folder / f"m{i:06d}.fields"
        path.write_bytes(out)
        paths.append(path)
    return paths


def tiny_files(folder: Path, count: int, total: int, seed: int) -> List[Path]:
    """`count` files of generated documents, `total` bytes in all."""
    if folder.is_dir() and len(list(folder.glob("*.fields"))) == count:
        return sorted(folder.glob("*.fields"))
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        out = bytearray()
        while len(out) < total // count:
            out += document(rng) + b"\n"
        path = folder / f"msg{i:05d}.fields"
        path.write_bytes(out[:max(1, total // count)])
        paths.append(path)
    return paths


def _fields(doc: "fieldsfilter.Document") -> int:
    return len(doc.fields)


def _warm() -> int:
    """In a worker: the package imported and the library loaded."""
    return len(fieldsfilter.read(b"<begin_tag type='MAIL_SUBJECT'>x<end_tag>").fields)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--folder", type=Path, default=None)
    parser.add_argument("--cores", default="7-14", help="the processors to run on ('' for all)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-convert", action="store_true")
    parser.add_argument("--wait-idle", type=float, default=120,
                        help="seconds to wait, before each case, for --cores to be idle")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]
    chosen = cores(args.cores) if args.cores else set(range(os.cpu_count() or 1))
    os.sched_setaffinity(0, chosen)  # the cluster's processes inherit it

    import dask.bag
    import distributed
    import fieldsfilter._archive as archive
    from dask.highlevelgraph import HighLevelGraph
    from fieldsfilter.dask import read_fields
    from fieldsfilter import convert

    tool = TREE / "build/linux/bin/fieldsdump"
    work = args.folder or Path(tempfile.mkdtemp(prefix="dask-bench-"))
    small = messages(work / "small", 10_000, 20_000, seed=1)
    large = messages(work / "large", 64, 4 * MB, seed=2)
    tiny = tiny_files(work / "tiny2", 2000, 1_200_000, seed=3)
    size = lambda ps: sum(p.stat().st_size for p in ps) / 1e6  # noqa: E731
    print(f"small: {len(small)} files, {size(small):.0f} MB; large: {len(large)} files, "
          f"{size(large):.0f} MB; tiny: {len(tiny)} files, {size(tiny):.1f} MB; "
          f"{os.cpu_count()} processors, run on {args.cores or 'all'}; "
          f"{busy(chosen)} at the start")

    class cluster:
        """A LocalCluster of n worker processes and its client, the
        package imported and the library loaded in every worker."""

        def __init__(self, n: int) -> None:
            self.n = n

        def __enter__(self) -> "distributed.Client":
            self.cluster = distributed.LocalCluster(
                n_workers=self.n, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None)
            self.client = distributed.Client(self.cluster)
            self.client.run(_warm)
            return self.client

        def __exit__(self, *_: object) -> None:
            self.client.close()
            self.cluster.close()

    small_glob = str(work / "small" / "*.fields")
    print("\nread_fields, small files, only the field counts back, the listing counted")
    print("| workers | partitions | s | files/s | × 1 worker | × linear | load, busy processors |")
    base = None
    probes: dict = {}
    for n in counts:
        with cluster(n):
            state = busy(chosen, wait=args.wait_idle)
            seconds = best(lambda: read_fields(small_glob).map(_fields).sum().compute(),
                           args.repeat)
            rate = len(small) / seconds
            base = base or rate
            print(f"| {n} | {read_fields(small_glob).npartitions} | {seconds:.3f} | {rate:,.0f} | "
                  f"{rate / base:.2f} | {rate / base / n:.2f} | {state} |", flush=True)
            if n == counts[-1]:
                back = best(lambda: read_fields(small_glob).compute(), args.repeat)
            # The same with 1 to 4 partitions per thread, the rule's cap
            # and least work set aside (module constants, read per call).
            kept = archive.PARTITIONS_PER_THREAD, archive.MIN_PARTITION_WEIGHT
            for per in (1, 2, 3, 4):
                archive.PARTITIONS_PER_THREAD, archive.MIN_PARTITION_WEIGHT = per, 1
                probes.setdefault(n, []).append((
                    read_fields(small_glob).npartitions,
                    best(lambda: read_fields(small_glob).map(_fields).sum().compute(), args.repeat)))
            archive.PARTITIONS_PER_THREAD, archive.MIN_PARTITION_WEIGHT = kept
    from fieldsfilter._archive import list_paths
    listing = best(lambda: list_paths(small_glob), args.repeat)
    serial = best(lambda: sum(len(fieldsfilter.read(p).fields)
                              for p in sorted(glob.glob(small_glob))), args.repeat)
    print(f"(the listing of the {len(small):,} files alone: {listing * 1000:.1f} ms; a serial "
          f"loop of read() over the glob, the fields counted: {serial:.3f} s, "
          f"{len(small) / serial:,.0f} files/s; the Documents themselves back, "
          f"read_fields(glob).compute() on {counts[-1]} workers: {back:.3f} s)")
    print("\nthe same with 1, 2, 3 and 4 partitions per thread: partitions, seconds")
    print("| workers | 1 | 2 | 3 | 4 |")
    for n, runs in probes.items():
        print(f"| {n} | " + " | ".join(f"{k}, {t:.3f}" for k, t in runs) + " |")

    def nothing() -> object:
        """A bag of one new task that returns nothing, computed."""
        name = f"nothing-{uuid.uuid4().hex}"
        graph: Any = HighLevelGraph.from_collections(name, {(name, 0): (list, ())}, dependencies=())
        return dask.bag.Bag(graph, name, 1).compute()

    print("\n2,000 small files, the Documents back, 4 workers")
    pattern = str(work / "tiny2" / "*.fields")
    many = 3 * args.repeat
    with cluster(4):
        state = busy(chosen, wait=args.wait_idle)
        parts = read_fields(pattern).npartitions
        floor_s = best(nothing, many)
        dask_s = best(lambda: read_fields(pattern).compute(), many)
        one_s = best(lambda: read_fields(pattern, blocksize=10**9).compute(), many)
    serial_s = best(lambda: [fieldsfilter.read(p) for p in sorted(glob.glob(pattern))], many)
    listing_s = best(lambda: list_paths(pattern), many)
    print(f"| read_fields(glob).compute(), defaults ({parts} partitions) | {dask_s:.4f} s |")
    print(f"| the same in one partition | {one_s:.4f} s |")
    print(f"| a one-task bag that returns nothing, computed (the floor) | {floor_s:.4f} s |")
    print(f"| serial loop of read() over the glob | {serial_s:.4f} s |")
    print(f"| (the listing alone, in the client) | {listing_s:.4f} s |")
    print(f"| defaults / serial loop | {dask_s / serial_s:.2f} |")
    print(f"| (defaults - floor) / serial loop | {(dask_s - floor_s) / serial_s:.2f} |")
    print(f"({state})")
    if args.skip_convert:
        if args.folder is None:
            shutil.rmtree(work, ignore_errors=True)
        return

    for name, files in (("small", small), ("large", large)):
        print(f"\nconvert to JSON, {name} files: files/s (MB/s)")
        print("| workers | fieldsfilter.convert | fieldsdump --jobs N | load, busy processors |")
        for n in counts:
            with cluster(n) as client:
                state = busy(chosen, wait=args.wait_idle)
                def run() -> None:
                    out = work / "out"
                    shutil.rmtree(out, ignore_errors=True)
                    status = convert.run(str(work / name), str(out), client=client,
                                         err=io.StringIO())
                    assert status == 0
                ours = best(run, args.repeat)

            def dump() -> None:
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run([str(tool), "--jobs", str(n), "-f", "json", "-o", str(out),
                                str(work / name)], check=True, capture_output=True)
            theirs = best(dump, args.repeat)
            mb = size(files)
            print(f"| {n} | {len(files) / ours:,.0f} ({mb / ours:.0f}) | "
                  f"{len(files) / theirs:,.0f} ({mb / theirs:.0f}) | {state} |", flush=True)
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    if args.folder is None:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

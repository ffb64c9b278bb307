"""Dask's figures, from one run (a benchmark, not a test: on a shared
machine every figure is noisy):

1. read_fields on ~200 MB of small files, on a LocalCluster of 1, 2, 4
   and 8 worker processes (one thread each) with the default partitions:
   files per second; each document is read on a worker and only its
   number of fields comes back;
2. read_fields(...).compute() of 2,000 tiny files (the Documents come
   back) with the defaults on 4 workers, against a serial loop of read();
3. python -m fieldsfilter.convert (JSON) with 1, 2, 4 and 8 local worker
   processes on the small files and on 64 large files, against
   fieldsdump --jobs N -f json -o on the same files.

The cluster's start is not counted; each figure is the best of three.

Run from the source tree, after the Linux build and with the package
importable:  /usr/bin/python3 python/bench/dask_scaling.py [--workers 1,2,4,8]
[--folder DIR (kept between runs)]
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
from pathlib import Path
from typing import Callable, List

HERE = Path(__file__).resolve().parent
TREE = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "tests"))

import fieldsfilter  # noqa: E402
from generate import document, write_files  # noqa: E402

MB = 1024 * 1024


def best(fn: Callable[[], object], repeat: int = 3,
         setup: Callable[[], object] = lambda: None) -> float:
    """The shortest of `repeat` runs of fn(setup()), setup not counted."""
    times = []
    for _ in range(repeat):
        given = setup()
        start = time.perf_counter()
        fn(given) if given is not None else fn()
        times.append(time.perf_counter() - start)
    return min(times)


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


def _fields(doc: "fieldsfilter.Document") -> int:
    return len(doc.fields)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--folder", type=Path, default=None)
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    import distributed
    from fieldsfilter.dask import read_fields
    from fieldsfilter import convert

    tool = TREE / "build/linux/bin/fieldsdump"
    work = args.folder or Path(tempfile.mkdtemp(prefix="dask-bench-"))
    small = messages(work / "small", 10_000, 20_000, seed=1)
    large = messages(work / "large", 64, 4 * MB, seed=2)
    tiny = write_files(work / "tiny", 2000, seed=3) if not (work / "tiny").is_dir() else \
        sorted((work / "tiny").glob("*.fields"))
    size = lambda ps: sum(p.stat().st_size for p in ps) / 1e6  # noqa: E731
    print(f"small: {len(small)} files, {size(small):.0f} MB; large: {len(large)} files, "
          f"{size(large):.0f} MB; tiny: {len(tiny)} files, {size(tiny):.1f} MB; "
          f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f} at the start")

    class cluster:
        """A LocalCluster of n worker processes and its client, the
        package imported in every worker."""

        def __init__(self, n: int) -> None:
            self.n = n

        def __enter__(self) -> "distributed.Client":
            self.cluster = distributed.LocalCluster(
                n_workers=self.n, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None)
            self.client = distributed.Client(self.cluster)
            read_fields(tiny[:8]).map(_fields).sum().compute()
            return self.client

        def __exit__(self, *_: object) -> None:
            self.client.close()
            self.cluster.close()

    print("\nread_fields, small files, only the field counts back")
    print("| workers | partitions | s | files/s | × 1 worker |")
    base = None
    for n in counts:
        with cluster(n) as client:
            # A new bag each time (new keys): the listing is not counted.
            def bag() -> object:
                return read_fields(str(work / "small" / "*.fields"))
            seconds = best(lambda b: b.map(_fields).sum().compute(), setup=bag)
            rate = len(small) / seconds
            base = base or rate
            print(f"| {n} | {bag().npartitions} | {seconds:.2f} | {rate:.0f} | "
                  f"{rate / base:.2f} |")

    print("\n2,000 tiny files, the Documents back, 4 workers")
    pattern = str(work / "tiny" / "*.fields")
    with cluster(4):
        parts = read_fields(pattern).npartitions
        dask_s = best(lambda: read_fields(pattern).compute(), repeat=5)
        one_s = best(lambda: read_fields(pattern, blocksize=10**9).compute(), repeat=5)
    serial_s = best(lambda: [fieldsfilter.read(p) for p in sorted(glob.glob(pattern))], repeat=5)
    print(f"| read_fields defaults ({parts} partitions), listing counted | {dask_s:.3f} s |")
    print(f"| read_fields in one partition | {one_s:.3f} s |")
    print(f"| serial loop of read(), glob counted | {serial_s:.3f} s |")
    print(f"| ratio | {dask_s / serial_s:.2f} |")

    for name, files in (("small", small), ("large", large)):
        print(f"\nconvert to JSON, {name} files: files/s (MB/s)")
        print("| workers | fieldsfilter.convert | fieldsdump --jobs N |")
        for n in counts:
            with cluster(n) as client:
                def run() -> None:
                    out = work / "out"
                    shutil.rmtree(out, ignore_errors=True)
                    status = convert.run(str(work / name), str(out), client=client,
                                         err=io.StringIO())
                    assert status == 0
                ours = best(run)

            def dump() -> None:
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run([str(tool), "--jobs", str(n), "-f", "json", "-o", str(out),
                                str(work / name)], check=True, capture_output=True)
            theirs = best(dump)
            mb = size(files)
            print(f"| {n} | {len(files) / ours:.0f} ({mb / ours:.0f}) | "
                  f"{len(files) / theirs:.0f} ({mb / theirs:.0f}) |")
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    if args.folder is None:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

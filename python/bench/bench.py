"""The package's speed, from one run (not a test; the machine's load
makes every figure noisy):

1. read() on one large file of concatenated messages against the filter
   alone: a C++ host (filter_alone.cpp) whose routines only count;
2. a Dask LocalCluster of N worker processes converting a folder to JSON
   files against fieldsdump --jobs N on the same files.

Run from the source tree, after the Linux build and with the package
importable:  /usr/bin/python3 python/bench/bench.py [--megabytes 256]
[--files 20000] [--workers 1,2,4]
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TREE = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "tests"))

import fieldsfilter  # noqa: E402
from generate import write_files  # noqa: E402


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def bench_read(work: Path, megabytes: int, build: Path) -> None:
    one = b"".join(p.read_bytes() + b"\n" for p in sorted((TREE / "examples").glob("*.fields")))
    big = work / "big.fields"
    big.write_bytes(one * ((megabytes << 20) // len(one)))
    size = big.stat().st_size

    tool = work / "filter_alone"
    subprocess.run(["c++", "-O2", "-std=c++20", "-I", str(TREE / "include"), str(HERE / "filter_alone.cpp"),
                    "-L", str(build), "-lfieldsfilter", f"-Wl,-rpath,{build}", "-o", str(tool)], check=True)
    alone = {}
    for mode in ("memory", "file"):
        out = subprocess.run([str(tool), str(big), "3", mode], check=True, capture_output=True, text=True)
        alone[mode] = float(out.stdout.split()[0])
    data = big.read_bytes()

    def views(source):
        doc = fieldsfilter.read(source)
        doc.fields, doc.body

    rows = [
        ("filter alone (C++ host, from memory)", alone["memory"], alone["memory"]),
        ("filter alone (C++ host, from the file)", alone["file"], alone["file"]),
        ("read(bytes)", best(lambda: fieldsfilter.read(data)), alone["memory"]),
        ("read(path)", best(lambda: fieldsfilter.read(big)), alone["file"]),
        ("read(path) + .fields + .body", best(lambda: views(big)), alone["file"]),
        ("read(path) + to_json()", best(lambda: fieldsfilter.read(big).to_json()), alone["file"]),
        ("fieldsdump -f json -o DIR", best(lambda: subprocess.run(
            [str(build / "fieldsdump"), "-f", "json", "-o", str(work / "json"), str(big)], check=True,
            stderr=subprocess.DEVNULL)),
         alone["file"]),
    ]
    doc = fieldsfilter.read(big)
    print(f"\n{size / 2**20:.0f} MiB, {len(doc.fields)} fields, {len(doc.body)} paragraphs; best of 3\n")
    print("| | seconds | MB/s | × filter alone |\n|---|---|---|---|")
    for name, seconds, base in rows:
        print(f"| {name} | {seconds:.3f} | {size / seconds / 1e6:.0f} | {seconds / base:.2f} |")


def _write_json(doc, out):
    Path(out, Path(doc.path).stem + ".json").write_text(doc.to_json(), encoding="utf-8")
    return 1


def bench_dask(work: Path, files: int, workers, build: Path) -> None:
    import distributed

    from fieldsfilter.dask import read_fields

    folder = work / "archive"
    write_files(folder, files, seed=5)
    total = sum(p.stat().st_size for p in folder.iterdir())
    print(f"\n{files} files, {total / 2**20:.1f} MiB; cluster start-up not counted\n")
    print("| N | fieldsdump --jobs N | Dask, N workers | ratio |\n|---|---|---|---|")
    for n in workers:
        out = work / f"out-tool-{n}"
        out.mkdir()
        start = time.perf_counter()
        subprocess.run([str(build / "fieldsdump"), "-f", "json", "-o", str(out), "--jobs", str(n), str(folder)],
                       check=True, stderr=subprocess.DEVNULL)
        tool = time.perf_counter() - start

        target = work / f"out-dask-{n}"
        target.mkdir()
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("fieldsfilter").default_filter() and None)  # load the library first
            start = time.perf_counter()
            done = read_fields(folder).map(_write_json, str(target)).sum().compute()
            cluster_time = time.perf_counter() - start
        assert done == files
        print(f"| {n} | {tool:.2f} s | {cluster_time:.2f} s | {cluster_time / tool:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=int, default=256)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--build", type=Path, default=TREE / "build/linux/bin")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="fieldsfilter-bench-"))
    try:
        print(f"fieldsfilter {fieldsfilter.__version__}, library {fieldsfilter.default_filter().path}, "
              f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}")
        bench_read(work, args.megabytes, args.build)
        bench_dask(work, args.files, [int(n) for n in args.workers.split(",")], args.build)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

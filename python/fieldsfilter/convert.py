"""Converting an archive of fields files on a Dask cluster.

    python -m fieldsfilter.convert SOURCE --to DEST [--format json|text|events]
                                   [--scheduler ADDRESS | --workers N]

SOURCE is a folder (its ``*.fields`` files, those of its subfolders
too), a glob or one file, as a path or an fsspec URL; DEST a folder or
an fsspec URL. Each output has the input's name relative to SOURCE with
the format's suffix and the bytes ``fieldsdump -f FORMAT -o`` writes.
The workers read and write through fsspec themselves: the client lists
the files and hands out names, no document passes through it.

An output gets its name only when complete. A rerun converts only the
inputs whose output is missing or older than the input; a failing input
is named and the rest go on; the exit status is 0 only when every input
was converted or up to date.
"""
from __future__ import annotations

import argparse
import io
import os
import re
import sys
import time
import uuid
from typing import IO, Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import _output
from ._archive import (Input, file_system, is_local, list_source, modified, partitions, readable,
                       reason)

PROG = "fieldsfilter-convert"

#: File systems where one upload appears whole or not at all: an output
#: is put under its final name in one call. Elsewhere (but for the local
#: disk, renamed in place) it is written aside and moved.
ATOMIC_PUT = {"memory", "s3", "s3a", "gs", "gcs", "az", "abfs", "abfss", "adl"}

#: An unfinished output: NAME.SUFFIX.convert-RUN-N.tmp beside where it goes.
_TEMPORARY = re.compile(r"\.(?:json|txt|events)\.convert-([0-9a-f]{8})-[0-9a-f]+\.tmp$")


class Job(NamedTuple):
    """One input to convert and where its output goes (a path or URL)."""

    position: int
    source: str
    output: str


class Outcome(NamedTuple):
    position: int
    #: None when converted; else what went wrong, naming the file.
    error: Optional[str]
    bytes_in: int


def _protocol(fs: Any) -> str:
    p = fs.protocol
    return str(p[0] if isinstance(p, (tuple, list)) else p)


def _write_output(output: str, run: str, write: Callable[[IO[bytes]], None]) -> None:
    """Calls write(file) to make the output, which gets its name only when
    complete; nothing is left under either name when write fails."""
    local = "://" not in output
    fs, path = (None, output) if local else file_system(output)
    temporary = f"{path}.convert-{run}-{uuid.uuid4().hex[:12]}.tmp"
    if local or is_local(fs):
        try:
            try:
                f = open(temporary, "wb")
            except FileNotFoundError:  # its folder is not there yet
                os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
                f = open(temporary, "wb")
            with f:
                write(f)
            os.replace(temporary, path)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        return
    buffer = io.BytesIO()
    write(buffer)
    data = buffer.getvalue()
    if _protocol(fs) in ATOMIC_PUT:
        fs.pipe_file(path, data)
        return
    try:
        fs.pipe_file(temporary, data)
        fs.mv(temporary, path)
    except BaseException:
        try:
            fs.rm_file(temporary)
        except Exception:
            pass
        raise


def convert_partition(jobs: Sequence[Job], format: str, run: str,
                      buffer_kb: Optional[int] = None) -> List[Outcome]:
    """Converts each job on the worker this runs on; an input that fails
    is told in its Outcome and the rest go on."""
    return [_convert(job, format, run, buffer_kb) for job in jobs]


class _WriteFailure(Exception):
    pass


class _Out:
    """The output file, its failures told apart from the input's."""

    def __init__(self, f: IO[bytes]) -> None:
        self._f = f

    def write(self, data: bytes) -> int:
        try:
            return self._f.write(data)
        except Exception as e:
            raise _WriteFailure(e) from e


def _convert(job: Job, format: str, run: str, buffer_kb: Optional[int]) -> Outcome:
    size = 0

    def cannot_read(e: BaseException) -> Outcome:
        if isinstance(e, OSError):
            return Outcome(job.position, f"cannot read {job.source!r}: {reason(e)}", size)
        return Outcome(job.position, f"{job.source!r}: {reason(e)}", size)

    try:
        source = readable(job.source)
        size = len(source) if isinstance(source, bytes) else os.path.getsize(source)
    except Exception as e:
        return cannot_read(e)

    def make(out: IO[bytes]) -> None:
        _output.write(source, format, _Out(out), buffer_kb)

    try:
        _write_output(job.output, run, make)
    except _WriteFailure as e:
        return Outcome(job.position, f"cannot write {job.output!r}: {reason(e.args[0])}", size)
    except Exception as e:
        if isinstance(e, OSError) and e.filename is not None and str(e.filename) != str(source):
            return Outcome(job.position, f"cannot write {job.output!r}: {reason(e)}", size)
        return cannot_read(e)
    return Outcome(job.position, None, size)


def _stem(relative: str) -> str:
    folder, _, name = relative.rpartition("/")
    cut = name.rfind(".")
    stem = name[:cut] if cut > 0 else name
    return f"{folder}/{stem}" if folder else stem


def _join(fs: Any, root: str, relative: str, url: bool) -> str:
    path = f"{root.rstrip('/')}/{relative}" if root else relative
    return str(fs.unstrip_protocol(path)) if url else path


class Plan(NamedTuple):
    jobs: List[Job]
    up_to_date: int
    refused: Dict[int, str]
    removed: int


def plan(inputs: Sequence[Input], dest: str, format: str) -> Plan:
    """What to convert: every input whose output is missing or older than
    the input (an input whose time is unknown counts as unchanged). Also
    removes the unfinished outputs of earlier runs from DEST."""
    fs, root = file_system(dest)
    url = "://" in dest and not is_local(fs)
    try:
        present = fs.find(root, detail=True)
    except (FileNotFoundError, NotADirectoryError):
        present = {}
    removed = 0
    for name in list(present):
        if _TEMPORARY.search(name):
            try:
                fs.rm_file(name)
                removed += 1
            except OSError:
                pass
            del present[name]
    sources = {i.url for i in inputs}
    suffix = _output.SUFFIXES[format]
    jobs: List[Job] = []
    refused: Dict[int, str] = {}
    taken: Dict[str, int] = {}
    up_to_date = 0
    for n, item in enumerate(inputs):
        relative = f"{_stem(item.relative)}.{suffix}"
        path = f"{root.rstrip('/')}/{relative}" if root else relative
        output = _join(fs, root, relative, url)
        if output in sources or path in sources:
            refused[n] = f"refusing to write {output!r} for {item.url!r}: it is an input"
            continue
        if path in taken:
            refused[n] = f"{item.url!r} and {inputs[taken[path]].url!r} would both write {output!r}"
            continue
        taken[path] = n
        info = present.get(path) or present.get(fs._strip_protocol(path))
        if info is not None:
            done = modified(info)
            if item.mtime is None or (done is not None and done >= item.mtime):
                up_to_date += 1
                continue
        jobs.append(Job(n, item.url, output))
    return Plan(jobs, up_to_date, refused, removed)


def sweep(dest: str, run: str) -> int:
    """Removes what this run's workers left unfinished (a worker that
    died part-way through an output)."""
    fs, root = file_system(dest)
    try:
        names = fs.find(root)
    except (FileNotFoundError, NotADirectoryError):
        return 0
    removed = 0
    for name in names:
        found = _TEMPORARY.search(name)
        if found and found.group(1) == run:
            try:
                fs.rm_file(name)
                removed += 1
            except OSError:
                pass
    return removed


class Progress:
    """Inputs done, bytes and rate on one line of a terminal; nothing
    elsewhere."""

    def __init__(self, stream: IO[str], total: int, total_bytes: int) -> None:
        self._stream = stream
        self._show = stream.isatty()
        self._total = total
        self._total_bytes = total_bytes
        self._start = time.monotonic()
        self._drawn = 0.0

    def draw(self, done: int, done_bytes: int, final: bool = False) -> None:
        if not self._show:
            return
        now = time.monotonic()
        if not final and now - self._drawn < 0.1:
            return
        self._drawn = now
        rate = done / max(now - self._start, 1e-9)
        self._stream.write(f"\r{done}/{self._total} files, {done_bytes / 1e6:.1f}/"
                           f"{self._total_bytes / 1e6:.1f} MB, {rate:.0f} files/s   ")
        self._stream.flush()

    def clear(self) -> None:
        if self._show and self._drawn:
            self._stream.write("\r" + " " * 70 + "\r")
            self._stream.flush()


def _client(scheduler: Optional[str], workers: Optional[int]) -> Tuple[Any, Any]:
    import distributed

    Client: Any = getattr(distributed, "Client")
    LocalCluster: Any = getattr(distributed, "LocalCluster")
    if scheduler is not None:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, dashboard_address=None)
    return Client(cluster), cluster


def run(source: str, dest: str, *, format: str = "json", client: Any = None,
        scheduler: Optional[str] = None, workers: Optional[int] = None,
        partition_size: Optional[int] = None, buffer_kb: Optional[int] = None,
        err: IO[str] = sys.stderr) -> int:
    """Converts SOURCE into DEST on the cluster of `client` (else of the
    scheduler at `scheduler`, else of `workers` local worker processes,
    started once there is work); tells progress, failures and a summary
    on `err`. Returns the exit status: 0 when every input was converted
    or up to date, else 1."""
    start = time.monotonic()
    try:
        _, inputs = list_source(source, recursive=True)
        work = plan(inputs, dest, format)
    except FileNotFoundError as e:
        named = e.filename
        err.write(f"{PROG}: {'no such file or folder ' + repr(named) if named else reason(e)}\n")
        return 1
    except Exception as e:  # what the file systems raise: OSError, an HTTP status, ...
        err.write(f"{PROG}: cannot list {source!r} or {dest!r}: {reason(e)}\n")
        return 1
    if work.removed:
        err.write(f"{PROG}: removed {work.removed} unfinished output{'s' if work.removed != 1 else ''}"
                  f" of an earlier run that stopped, from {dest!r}\n")
    for message in work.refused.values():
        err.write(f"{PROG}: {message}\n")
    if client is not None or not work.jobs:
        return _convert_all(inputs, work, dest, format, client, partition_size, buffer_kb, err, start)
    try:
        client, cluster = _client(scheduler, workers)
    except (OSError, TimeoutError, ValueError) as e:
        err.write(f"{PROG}: cannot reach the scheduler {scheduler!r}: {reason(e)}\n")
        return 1
    try:
        return _convert_all(inputs, work, dest, format, client, partition_size, buffer_kb, err, start)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _convert_all(inputs: Sequence[Input], work: Plan, dest: str, format: str, client: Any,
                 partition_size: Optional[int], buffer_kb: Optional[int], err: IO[str],
                 start: float) -> int:
    import distributed

    as_completed: Any = getattr(distributed, "as_completed")
    failures: Dict[int, str] = dict(work.refused)
    threads = max(1, sum(client.nthreads().values())) if client is not None else 1
    run_id = uuid.uuid4().hex[:8]
    runs = partitions([inputs[j.position].size for j in work.jobs], threads=threads, size=partition_size)
    chunks = [[work.jobs[k] for k in r] for r in runs]
    futures = [client.submit(convert_partition, chunk, format, run_id, buffer_kb,
                             key=f"fieldsfilter-convert-{run_id}-{n}", pure=False)
               for n, chunk in enumerate(chunks)]
    pending = {f.key: chunk for f, chunk in zip(futures, chunks)}
    progress = Progress(err, len(work.jobs), sum(inputs[j.position].size for j in work.jobs))
    converted = done_bytes = 0
    for future in as_completed(futures):
        chunk = pending.pop(future.key)
        try:
            outcomes: List[Outcome] = future.result()
        except Exception as e:  # the task itself failed: its inputs are not done
            outcomes = [Outcome(j.position, f"{j.source!r}: {reason(e)}", 0) for j in chunk]
        for o in outcomes:
            done_bytes += o.bytes_in
            if o.error is None:
                converted += 1
            else:
                failures[o.position] = o.error
                progress.clear()
                err.write(f"{PROG}: {o.error}\n")
        progress.draw(converted + len(failures) - len(work.refused), done_bytes)
        future.release()
    progress.draw(converted + len(failures) - len(work.refused), done_bytes, final=True)
    progress.clear()
    if futures:
        sweep(dest, run_id)
    seconds = time.monotonic() - start
    line = (f"{PROG}: {converted} of {len(inputs)} files converted, {work.up_to_date} up to date, "
            f"{len(failures)} failed, {done_bytes / 1e6:.1f} MB, {seconds:.2f} s")
    if failures:
        named = [inputs[i].url for i in sorted(failures)]
        more = f" and {len(named) - 5} more" if len(named) > 5 else ""
        line += ": " + ", ".join(repr(n) for n in named[:5]) + more
    err.write(line + "\n")
    return 0 if not failures else 1


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return value


def arguments() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Converts the fields files of SOURCE into DEST on a Dask cluster, "
        "each output as fieldsdump -f FORMAT -o writes it. A rerun converts only what is "
        "missing or older than its input.")
    parser.add_argument("source", metavar="SOURCE",
                        help="a folder (its *.fields files, subfolders too), a glob or a file; "
                        "a path or an fsspec URL")
    parser.add_argument("--to", required=True, metavar="DEST", dest="dest",
                        help="the output folder, a path or an fsspec URL")
    parser.add_argument("-f", "--format", choices=sorted(_output.SUFFIXES), default="json",
                        help="the outputs' format (default: json)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, as tcp://HOST:PORT")
    where.add_argument("--workers", type=_positive, metavar="N",
                       help="start N local worker processes (default: one per processor)")
    parser.add_argument("--partition-size", type=_positive, metavar="BYTES",
                        help="input bytes per task (default: about four tasks per worker "
                        "thread, 1 to 64 MiB each)")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    options = arguments().parse_args(argv)
    try:
        return run(options.source, options.dest, format=options.format,
                   scheduler=options.scheduler, workers=options.workers,
                   partition_size=options.partition_size)
    except KeyboardInterrupt:
        sys.stderr.write(f"\n{PROG}: interrupted; what was converted stays, the same command "
                         "converts the rest\n")
        return 130


if __name__ == "__main__":
    # Run as the package's module, so that the workers find the tasks'
    # functions by name rather than as copies of this script's.
    from fieldsfilter.convert import main as _main

    sys.exit(_main())

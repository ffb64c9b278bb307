"""The inputs of a run over many fields files: listing them on any fsspec
file system, reading one on a worker, and cutting them into partitions
by their bytes and the workers there are."""
from __future__ import annotations

import errno
import glob as _glob
import math
import os
from datetime import datetime
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

from ._document import Document

#: A glob, a folder, a path or URL, or a list of paths or URLs.
PathsOrGlob = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]

#: The most input bytes a partition holds when no size is given.
MAX_PARTITION_BYTES = 64 * 1024 * 1024
#: What opening and reading one more file costs, as bytes read (about
#: 8 us, where a byte costs some 1.7 ns). A partition's work is its
#: bytes plus FILE_WEIGHT for each file.
FILE_WEIGHT = 4096
#: What Dask spends on one more task (the scheduler's transitions and
#: messages, the result's return), as bytes read: 1 to 1.5 ms on a
#: LocalCluster, about the time of reading 1 MiB.
TASK_WEIGHT = 1024 * 1024
#: The least work of a partition when a thread gets several: the cost
#: of a task stays a few percent of it.
MIN_PARTITION_WEIGHT = 16 * TASK_WEIGHT
#: The most partitions per worker thread, to even out files of unequal
#: sizes and workers of unequal speed. No more: Dask's scheduler hands a
#: worker of one thread two tasks at a time, so from three per thread the
#: last ones go to whichever workers ask first, and some workers finish
#: a round early (12 partitions on 4 workers took 0.33 s, 8 took 0.25 s).
PARTITIONS_PER_THREAD = 2


class Input(NamedTuple):
    """One input file: where it is, its name relative to the source, its
    size and modification time (seconds; None when the file system does
    not tell)."""

    url: str
    relative: str
    size: int
    mtime: Optional[float]


def is_url(text: str) -> bool:
    return "://" in text


def file_system(url: str) -> Tuple[Any, str]:
    """The fsspec file system of `url` (a plain path is a local one) and
    the path on it."""
    import fsspec.core  # type: ignore[import]

    fs, path = fsspec.core.url_to_fs(url)
    return fs, str(path)


def is_local(fs: Any) -> bool:
    from fsspec.implementations.local import LocalFileSystem  # type: ignore[import]

    return isinstance(fs, LocalFileSystem)


def modified(info: Dict[str, Any]) -> Optional[float]:
    """The modification time of a listing's entry, whatever the file
    system calls it."""
    for key in ("mtime", "LastModified", "last_modified", "updated", "created"):
        value = info.get(key)
        if isinstance(value, datetime):
            return value.timestamp()
        if isinstance(value, (int, float)):
            return float(value)
        if isinstance(value, str):
            try:
                return datetime.fromisoformat(value.replace("Z", "+00:00")).timestamp()
            except ValueError:
                continue
    return None


def _magic(text: str) -> bool:
    return any(c in text for c in "*?[")


def _root(pattern: str) -> str:
    """The folder a glob's matches are named relative to: its part before
    the first component with a wildcard."""
    parts = pattern.split("/")
    for i, part in enumerate(parts):
        if _magic(part):
            return "/".join(parts[:i])
    return "/".join(parts[:-1])


def _relative(path: str, root: str) -> str:
    root = root.rstrip("/")
    if root and path.startswith(root + "/"):
        return path[len(root) + 1:]
    return path.rsplit("/", 1)[-1]


def list_source(source: str, *, recursive: bool) -> Tuple[Any, List[Input]]:
    """The fields files of `source` in name order: a glob (``**``
    recurses), a folder (its ``*.fields`` files; with `recursive` those
    of its subfolders too) or one file, as a path or an fsspec URL.

    Raises FileNotFoundError naming the source when it holds nothing."""
    fs, path = file_system(source)
    protocol = source.split("://", 1)[0] + "://" if is_url(source) else ""
    if _magic(path):
        found = fs.glob(path, detail=True)
        root = _root(path)
    elif fs.isdir(path):
        root = path.rstrip("/")
        if recursive:
            found = fs.find(root, detail=True)
        else:
            found = fs.glob(root + "/*.fields", detail=True)
        found = {k: v for k, v in found.items() if k.endswith(".fields")}
    else:
        try:
            info = fs.info(path)
        except FileNotFoundError:
            raise FileNotFoundError(2, "No such file or directory", source) from None
        found = {path: info}
        root = path.rsplit("/", 1)[0] if "/" in path else ""
    names = [n for n in sorted(found) if found[n].get("type", "file") != "directory"]
    unsized = [n for n in names if found[n].get("size") is None]
    if unsized:  # a listing without sizes (an HTTP index): asked for, at once
        for name, size in zip(unsized, fs.sizes(unsized)):
            found[name] = dict(found[name], size=size)
    inputs = []
    for name in names:
        info = found[name]
        url = name if not protocol or name.startswith(protocol) else fs.unstrip_protocol(name)
        if is_local(fs) and not protocol:
            url = name
        inputs.append(Input(url, _relative(name, root), int(info.get("size") or 0), modified(info)))
    if not inputs:
        raise FileNotFoundError(f"no fields files in {source!r}")
    return fs, inputs


def list_paths(paths_or_glob: PathsOrGlob) -> Tuple[List[str], List[int]]:
    """The inputs of read_fields, their paths or URLs and their sizes: a
    glob, folder or file (a path or URL), or a list of paths or URLs
    (sizes looked up here)."""
    if isinstance(paths_or_glob, (str, os.PathLike)):
        text = os.fsdecode(os.fspath(paths_or_glob))
        if not is_url(text):
            if os.path.isdir(text):
                text = os.path.join(text, "*.fields")
            if _glob.has_magic(text):
                found = sorted(_glob.glob(text, recursive=True))
                if not found:
                    raise FileNotFoundError(f"no file matches {text!r}")
                return found, [os.stat(p).st_size for p in found]
            return [text], [os.stat(text).st_size]
        try:
            inputs = list_source(text, recursive=False)[1]
        except FileNotFoundError as e:
            if _magic(text) and not e.filename:
                raise FileNotFoundError(f"no file matches {text!r}") from None
            raise
        return [i.url for i in inputs], [i.size for i in inputs]
    urls, sizes = [], []
    for item in paths_or_glob:
        text = os.fsdecode(os.fspath(item))
        if is_url(text):
            fs, path = file_system(text)
            try:
                size = int(fs.size(path) or 0)
            except FileNotFoundError:
                raise FileNotFoundError(2, "No such file or directory", text) from None
        else:
            size = os.stat(text).st_size
        urls.append(text)
        sizes.append(size)
    return urls, sizes


def partitions(sizes: Sequence[int], *, threads: int, size: Optional[int] = None) -> List[range]:
    """Consecutive runs of the inputs, as index ranges.

    With `size`: about that many input bytes each (a file larger than
    that is a run of its own). Without: runs of about equal work (bytes,
    and FILE_WEIGHT per file), and

    - when the work is small, fewer runs than threads: about the square
      root of the work over TASK_WEIGHT, the count at which the tasks'
      cost and the longest run's work add up to the least (2,000 files
      of 600 bytes make 3 runs);
    - else one run per thread, up to PARTITIONS_PER_THREAD when each
      still holds MIN_PARTITION_WEIGHT;
    - none over MAX_PARTITION_BYTES of input unless it is one file.

    From one run per thread up, the count is a multiple of the threads:
    a last round of a few runs would leave the other threads idle while
    they are read."""
    if size is not None:
        return _runs_of_at_most(sizes, size)
    if not sizes:
        return []
    threads = max(1, threads)
    weights = [n + FILE_WEIGHT for n in sizes]
    total = sum(weights)
    least = math.ceil(sum(sizes) / MAX_PARTITION_BYTES)
    few = round(math.sqrt(total / TASK_WEIGHT))
    if few < threads:
        count = max(1, few)
    else:
        per = min(PARTITIONS_PER_THREAD, total // (threads * MIN_PARTITION_WEIGHT))
        count = max(1, per) * threads
    count = max(count, least)
    if count > threads:
        count -= count % threads
        if count < least:
            count += threads
    count = min(count, len(sizes))
    # A file goes to the run its middle falls in, the work cut into
    # `count` equal parts: runs differ by at most about one file (none
    # is empty unless a file outweighs a part).
    runs: List[range] = []
    start = held = current = 0
    for i, w in enumerate(weights):
        run = (2 * held + w) * count // (2 * total)
        if run != current and i > start:
            runs.append(range(start, i))
            start = i
        current = run
        held += w
    runs.append(range(start, len(sizes)))
    # A part of 64 MiB or more of a few large files can still go over.
    return [piece for r in runs
            for piece in _runs_of_at_most([sizes[i] for i in r], MAX_PARTITION_BYTES, r.start)]


def _runs_of_at_most(weights: Sequence[int], cap: int, offset: int = 0) -> List[range]:
    """Consecutive runs of at most `cap` of weight each, as index ranges
    from `offset`; a file heavier than that is a run of its own."""
    runs: List[range] = []
    start = held = 0
    for i, w in enumerate(weights):
        if i > start and held + w > cap:
            runs.append(range(offset + start, offset + i))
            start, held = i, 0
        held += w
    if start < len(weights):
        runs.append(range(offset + start, offset + len(weights)))
    return runs


def worker_threads() -> int:
    """The threads of the Dask cluster the current client is connected
    to; without a client, this machine's processors (what Dask's local
    schedulers use)."""
    try:
        import distributed

        client: Any = getattr(distributed, "default_client")()
    except (ImportError, ValueError):
        return os.cpu_count() or 1
    return max(1, sum(int(n) for n in client.nthreads().values()))


def readable(url: str) -> Union[str, bytes]:
    """What fieldsfilter.read takes for `url`: a local path as it is (the
    filter reads the file itself), else the file's bytes, fetched whole."""
    if not is_url(url):
        return url
    fs, path = file_system(url)
    if is_local(fs):
        return str(path)
    try:
        return bytes(fs.cat_file(path))
    except FileNotFoundError:
        raise FileNotFoundError(2, "No such file or directory", url) from None
    except Exception as e:  # OSError and the file systems' own (an HTTP status, ...)
        raise OSError(getattr(e, "errno", None) or errno.EIO, reason(e), url) from None


def reason(e: BaseException) -> str:
    """What went wrong, in words: an OSError's text, an HTTP status."""
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    status, message = getattr(e, "status", None), getattr(e, "message", None)
    if isinstance(status, int) and message:  # an HTTP answer
        return f"HTTP {status} {message}"
    return str(e) or type(e).__name__


def read_document(url: str, buffer_kb: Optional[int] = None) -> Document:
    """The Document of `url`, its path the URL."""
    from . import read

    doc = read(readable(url), buffer_kb=buffer_kb)
    if doc.path == url:
        return doc
    return Document(doc._record, url)

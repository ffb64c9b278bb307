"""Converting many fields files on a Dask cluster.

    >>> from dask.distributed import Client
    >>> from fieldsfilter.dask import read_fields, to_dataframe
    >>> client = Client("tcp://scheduler:8786")      # or Client(LocalCluster())
    >>> docs = read_fields("/archive/**/*.fields")
    >>> docs.map(lambda d: d.properties.get("MAIL_SUBJECT")).take(3)

The paths are listed where the graph is built; each worker opens its own
files, so every worker must see them at the same paths (a shared file
system). Needs Dask's bag (python3-dask); to_dataframe also pandas.
"""
from __future__ import annotations

import glob
import os
from typing import Iterable, List, Optional, Sequence, Union

import dask.bag as db

from ._document import Document, Field

#: Cap of the input bytes per partition when blocksize is not given.
DEFAULT_BLOCKSIZE = 64 * 1024 * 1024
#: With blocksize not given, the files are split into at least this many
#: partitions when there are that many, so that every worker has work.
MIN_PARTITIONS = 128

PathsOrGlob = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


def _expand(paths_or_glob: PathsOrGlob) -> List[str]:
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fsdecode(os.fspath(paths_or_glob))
        if os.path.isdir(pattern):
            pattern = os.path.join(pattern, "*.fields")
        found = sorted(glob.glob(pattern, recursive=True))
        if not found:
            # A plain path that does not exist is named as such.
            if not glob.has_magic(pattern):
                raise FileNotFoundError(2, "No such file or directory", pattern)
            raise FileNotFoundError(f"no file matches {pattern!r}")
        return found
    return [os.fsdecode(os.fspath(p)) for p in paths_or_glob]


def _partitions(paths: Sequence[str], blocksize: Optional[int]) -> List[List[str]]:
    """Consecutive runs of paths of about `blocksize` input bytes each."""
    sizes = [os.path.getsize(p) for p in paths]
    if blocksize is None:
        target = min(DEFAULT_BLOCKSIZE, max(1, sum(sizes) // MIN_PARTITIONS))
    else:
        target = blocksize
    parts: List[List[str]] = []
    run: List[str] = []
    held = 0
    for path, size in zip(paths, sizes):
        if run and held + size > target:
            parts.append(run)
            run, held = [], 0
        run.append(path)
        held += size
    if run:
        parts.append(run)
    return parts


def _read_partition(paths: Sequence[str], buffer_kb: Optional[int]) -> List[Document]:
    from . import read

    return [read(p, buffer_kb=buffer_kb) for p in paths]


def read_fields(paths_or_glob: PathsOrGlob, *, blocksize: Optional[int] = None,
                buffer_kb: Optional[int] = None) -> db.Bag:
    """A Dask bag of the Documents of many fields files, in path order.

    ``paths_or_glob``: a glob pattern (``**`` recurses), a folder (its
    ``*.fields`` files), one path, or a list of paths. ``blocksize``: the
    input bytes per partition (files are not split; a file larger than it
    is a partition of its own). Default: enough for at least 128
    partitions when there are that many files, at most 64 MiB each.

    Raises FileNotFoundError when a pattern matches nothing or a listed
    path is missing (the sizes are read here). Reading happens on the
    workers, when the bag is computed.
    """
    if blocksize is not None and blocksize <= 0:
        raise ValueError(f"blocksize must be positive, not {blocksize}")
    paths = _expand(paths_or_glob)
    parts = _partitions(paths, blocksize)
    return db.from_sequence(parts, partition_size=1).map_partitions(
        lambda chunk: [doc for run in chunk for doc in _read_partition(run, buffer_kb)])


FIELD_COLUMNS = ("file", "seq", "name", "id97", "id49", "text")


def _rows(doc: Document) -> List[tuple]:
    return [(doc.path, f.seq, f.name, f.id97, f.id49, f.text) for f in doc.fields]


def to_dataframe(bag: db.Bag):
    """A Dask DataFrame with one row per field of every Document in the
    bag: file, seq, name, id97, id49, text. Needs pandas."""
    import pandas as pd

    meta = pd.DataFrame({
        "file": pd.Series(dtype=object),
        "seq": pd.Series(dtype="int64"),
        "name": pd.Series(dtype=object),
        "id97": pd.Series(dtype="int64"),
        "id49": pd.Series(dtype="int64"),
        "text": pd.Series(dtype=object),
    })
    return bag.map(_rows).flatten().to_dataframe(meta=meta)


__all__ = ["read_fields", "to_dataframe", "Document", "Field"]

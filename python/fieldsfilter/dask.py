"""Reading many fields files on a Dask cluster.

    >>> from dask.distributed import Client
    >>> from fieldsfilter.dask import read_fields, to_dataframe
    >>> client = Client("tcp://scheduler:8786")      # or Client(LocalCluster())
    >>> docs = read_fields("/archive/**/*.fields")
    >>> docs.map(lambda d: d.properties.get("MAIL_SUBJECT")).take(3)

The files are listed where the graph is built; each worker reads its own
files: a path must name the same file on every worker (a shared file
system), an fsspec URL (``s3://``, ``http://``, ...) is fetched by the
worker itself. Needs Dask's bag (python3-dask); URLs need fsspec,
to_dataframe also pandas. To convert an archive to files, see
fieldsfilter.convert.
"""
from __future__ import annotations

import uuid
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, cast

from dask.bag.core import Bag, from_sequence

from ._archive import PathsOrGlob, list_paths, partitions, read_document, worker_threads
from ._document import Document, Field

if TYPE_CHECKING:
    from dask.dataframe.core import DataFrame


def _read_chunk(chunk: Sequence[Sequence[str]], buffer_kb: Optional[int], call: str) -> List[Document]:
    return [read_document(url, buffer_kb) for urls in chunk for url in urls]


def read_fields(paths_or_glob: PathsOrGlob, *, blocksize: Optional[int] = None,
                buffer_kb: Optional[int] = None) -> Bag:
    """A Dask bag of the Documents of many fields files, in name order (a
    list in its own order).

    ``paths_or_glob``: a glob pattern (``**`` recurses), a folder (its
    ``*.fields`` files), one file, or a list of them, each a local path or
    an fsspec URL (``memory://``, ``http://``, ``s3://`` ...: the worker
    fetches the file whole). A Document's path is the path or URL read.

    ``blocksize``: the input bytes per partition (files are not split; a
    file larger than it is a partition of its own). Default: about four
    partitions per worker thread of the connected Dask client (without
    one, per processor here), none of less than about 10 ms of reading (1
    MiB, a file counting as 4 KiB more than its size) unless the files
    are fewer, none over 64 MiB.

    Raises FileNotFoundError when a pattern matches nothing or a listed
    file is missing (the sizes are read here). Reading happens on the
    workers, when the bag is computed; a file that cannot be read then
    raises an OSError naming it.
    """
    if blocksize is not None and blocksize <= 0:
        raise ValueError(f"blocksize must be positive, not {blocksize}")
    inputs = list_paths(paths_or_glob)
    runs = partitions([i.size for i in inputs], threads=worker_threads(), size=blocksize)
    chunks = [[inputs[k].url for k in run] for run in runs]
    sequence: Any = from_sequence  # untyped in Dask
    # A key of its own for each call: the files may have changed since
    # the last bag of the same names, whose results Dask could reuse.
    bag = sequence(chunks, partition_size=1).map_partitions(
        _read_chunk, buffer_kb, uuid.uuid4().hex, token="read-fields")
    return cast(Bag, bag)


Row = Tuple[Optional[str], int, Optional[str], int, int, str]


def _rows(doc: Document) -> List[Row]:
    return [(doc.path, f.seq, f.name, f.id97, f.id49, f.text) for f in doc.fields]


def to_dataframe(bag: Bag) -> "DataFrame":
    """A Dask DataFrame with one row per field of every Document in the
    bag: file, seq, name, id97, id49, text. Needs pandas."""
    import pandas as pd  # type: ignore[import]

    meta: Any = pd.DataFrame({
        "file": pd.Series(dtype=object),
        "seq": pd.Series(dtype="int64"),
        "name": pd.Series(dtype=object),
        "id97": pd.Series(dtype="int64"),
        "id49": pd.Series(dtype="int64"),
        "text": pd.Series(dtype=object),
    })
    documents: Any = bag  # Bag.map is untyped in Dask
    return cast("DataFrame", documents.map(_rows).flatten().to_dataframe(meta=meta))


__all__ = ["read_fields", "to_dataframe", "Document", "Field"]

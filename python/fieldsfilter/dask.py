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
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Tuple, cast

from dask.bag.core import Bag, reify
from dask.bag.core import optimize as bag_optimize
from dask.highlevelgraph import HighLevelGraph

from ._archive import PathsOrGlob, list_paths, partitions, read_document, worker_threads
from ._document import Document, Field

if TYPE_CHECKING:
    from dask.dataframe.core import DataFrame


class Partition(List[Document]):
    """The Documents of one partition, as a worker keeps them and sends
    them on: a list of a type of its own, because Dask sends a plain list
    element by element (a pickle, a header and a frame for each Document:
    at 2,000 small files 11 ms against 1 ms in one pickle)."""

    __slots__ = ()


class _Paths:
    """The paths or URLs of one partition, as its task carries them: an
    object Dask does not look into (a tuple or list of them it walks
    path by path, several times, looking for keys and futures: 12 ms
    of the client's time for 10,000 files)."""

    __slots__ = ("urls",)

    def __init__(self, urls: Sequence[str]) -> None:
        self.urls = tuple(urls)

    def __reduce__(self) -> Tuple[Any, Tuple[Tuple[str, ...]]]:
        return (_Paths, (self.urls,))


def _read(paths: _Paths, buffer_kb: Optional[int]) -> Iterator[Document]:
    return (read_document(url, buffer_kb) for url in paths.urls)


def _read_partition(paths: _Paths, buffer_kb: Optional[int]) -> Partition:
    return Partition(_read(paths, buffer_kb))


def _keep_partitions(graph: Dict[Any, Any]) -> Dict[Any, Any]:
    """`graph` with the reads whose Documents are a result themselves (not
    fused into a map or a reduction) made into Partitions."""
    kept = {}
    for key, task in graph.items():
        if (type(task) is tuple and len(task) == 2 and task[0] is reify
                and type(task[1]) is tuple and task[1][:1] == (_read,)):
            task = (_read_partition,) + task[1][1:]
        kept[key] = task
    return kept


def _optimize(graph: Any, keys: Any, **kwargs: Any) -> Dict[Any, Any]:
    # Fused tasks keep the names of their results: renamed, each result
    # would be one more task (an alias of the fused one), a scheduler
    # round trip more for every partition.
    kwargs.setdefault("rename_fused_keys", False)
    optimize: Any = bag_optimize  # untyped in Dask
    return _keep_partitions(dict(optimize(graph, keys, **kwargs)))


class DocumentBag(Bag):
    """A Dask bag of Documents, as read_fields makes it.

    A partition's files are read one by one as the tasks after the read
    take them (a map, a filter, a reduction fused with it see each
    Document in turn, and it is freed after: holding a partition's
    Documents and the fields a map makes of them costs more in Python's
    garbage collection than the reading). A partition computed as it is
    is kept as a Partition. Maps keep this type; its only difference
    from Bag is that step of the graph's optimisation."""

    __dask_optimize__ = staticmethod(_optimize)


def read_fields(paths_or_glob: PathsOrGlob, *, blocksize: Optional[int] = None,
                buffer_kb: Optional[int] = None) -> Bag:
    """A Dask bag of the Documents of many fields files, in name order (a
    list in its own order).

    ``paths_or_glob``: a glob pattern (``**`` recurses), a folder (its
    ``*.fields`` files), one file, or a list of them, each a local path or
    an fsspec URL (``memory://``, ``http://``, ``s3://`` ...: the worker
    fetches the file whole). A Document's path is the path or URL read.

    ``blocksize``: the input bytes per partition (files are not split; a
    file larger than it is a partition of its own). Default: from the
    bytes (a file counting as 4 KiB more than its size) and the worker
    threads of the connected Dask client (without one, the processors
    here): one partition per thread, two when each still holds
    16 MiB; fewer than the threads when there is little to read (about
    the square root of the MiB: 3 for 2,000 files of 600 bytes); none
    over 64 MiB.

    A partition is one task, its files read one by one as the next
    step (a map, a filter, a reduction) takes them.

    Raises FileNotFoundError when a pattern matches nothing or a listed
    file is missing (the sizes are read here). Reading happens on the
    workers, when the bag is computed; a file that cannot be read then
    raises an OSError naming it.
    """
    if blocksize is not None and blocksize <= 0:
        raise ValueError(f"blocksize must be positive, not {blocksize}")
    urls, sizes = list_paths(paths_or_glob)
    runs = partitions(sizes, threads=worker_threads(), size=blocksize)
    # One task per partition, its paths in the task itself: a task of
    # its own holding them (what from_sequence makes) costs a scheduler
    # round trip more per partition, which was most of the time of a
    # small run. The reify is the form of Dask's own bag tasks: Dask
    # drops it where the read is fused into the next task, which then
    # takes the Documents one by one. A name of its own for each call:
    # the files may have changed since the last bag of the same names,
    # whose results Dask could reuse.
    name = "read-fields-" + uuid.uuid4().hex
    layer: Dict[Any, Any] = {
        (name, i): (reify, (_read, _Paths(urls[run.start:run.stop]), buffer_kb))
        for i, run in enumerate(runs)}
    graph = cast(Any, HighLevelGraph).from_collections(name, layer, dependencies=())
    return DocumentBag(graph, name, len(runs))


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


__all__ = ["read_fields", "to_dataframe", "DocumentBag", "Partition", "Document", "Field"]

"""Finding and loading the filter library, and reading through it."""
import os
import sys
import threading
from pathlib import Path
from typing import IO, Callable, Generator, Optional, Tuple, Union

from . import _native
from ._document import Document
from ._events import Event

#: A path, the bytes of a fields file, or a binary file object that can
#: seek (read from its current position).
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes]]

LIBRARY_NAME = "fieldsfilter.dll" if sys.platform == "win32" else "libfieldsfilter.so"
ENVIRONMENT = "FIELDSFILTER_LIBRARY"

Error = _native.Error
Error.__module__ = "fieldsfilter"
Error.__doc__ = "The filter library cannot be loaded, is not a fields filter, or failed."


def default_library_path() -> str:
    """The library the module-level functions use: the file named by the
    FIELDSFILTER_LIBRARY environment variable, else the copy installed
    inside the package."""
    given = os.environ.get(ENVIRONMENT)
    if given:
        return given
    beside = Path(__file__).resolve().with_name(LIBRARY_NAME)
    if beside.is_file():
        return str(beside)
    raise Error(f"no filter library: {beside} is missing and {ENVIRONMENT} is not set")


def _split(source: Source) -> Tuple[object, Optional[str]]:
    """What the extension reads, and the path for Document.path."""
    if isinstance(source, os.PathLike):
        source = os.fsdecode(os.fspath(source))
    if isinstance(source, str):
        return source, source
    return source, None


def _drain(stream: _native.EventStream) -> Generator[Event, None, None]:
    try:
        while True:
            batch = stream.next()
            if batch is None:
                return
            yield from batch
    finally:
        stream.close()


class Filter:
    """One loaded filter library. Reads on it may run in any number of
    threads at once: each read has an instance of its own, and the filter
    runs without the GIL."""

    def __init__(self, path: Union[str, os.PathLike[str], None] = None) -> None:
        """Loads the library at ``path`` (default: default_library_path()).

        Raises Error when it cannot be loaded or is not a fields filter
        (format 1301, a 16-byte save record)."""
        self._native = _native.Library(os.fsdecode(path) if path is not None else default_library_path())

    @property
    def path(self) -> str:
        """The library's path."""
        return self._native.path

    def read(self, source: Source, *, buffer_kb: Optional[int] = None) -> Document:
        """Reads a whole fields file.

        ``source``: a path (str or os.PathLike), the file's bytes (bytes,
        bytearray, memoryview), or a binary file object that can seek,
        read from its current position. ``buffer_kb``: the filter's read
        buffer in KB (its option 112) for this read; None leaves the
        default (2 KB).

        Raises FileNotFoundError (or another OSError) naming the file when
        it cannot be opened or read, TypeError for a source of another
        kind, ValueError for an input of 2 GiB or more, Error when the
        filter fails. What the file object raises is raised as it is.
        """
        native_source, path = _split(source)
        return Document(_native.Record.read(self._native, native_source, buffer_kb), path)

    def iter_events(self, source: Source, *,
                    buffer_kb: Optional[int] = None) -> Generator[Event, None, None]:
        """Streams the filter's calls for ``source`` without holding the
        document: the filter reads on a thread of its own, a bounded batch
        of events ahead of the consumer.

        ``source``: a path (str or os.PathLike), the file's bytes (bytes,
        bytearray, memoryview), or a binary file object that can seek,
        read from its current position. ``buffer_kb``: the filter's read
        buffer in KB (its option 112) for this read; None leaves the
        default (2 KB).

        The source is opened now, so a missing file raises
        FileNotFoundError (or another OSError) here, and a source of
        another kind TypeError; a read or filter failure (OSError, Error)
        is raised after the last event. Closing the iterator early stops
        the read.
        """
        native_source, _ = _split(source)
        return _drain(_native.EventStream(self._native, native_source, buffer_kb))

    def __repr__(self) -> str:
        return f"<fieldsfilter.Filter {self.path!r}>"

    def __reduce__(self) -> Tuple[Callable[[str], "Filter"], Tuple[str]]:
        # Pickled by path (for Dask and multiprocessing): the receiving
        # process loads the library at the same path.
        return (Filter, (self.path,))


_default: Optional[Filter] = None
_default_lock = threading.Lock()


def default_filter() -> Filter:
    """The Filter of default_library_path(), loaded on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Filter()
        return _default

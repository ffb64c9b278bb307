"""Read fields files, the property files of mail messages, through the
native fields filter.

    >>> import fieldsfilter
    >>> doc = fieldsfilter.read("message.fields")
    >>> doc.properties["MAIL_SUBJECT"]
    ['Lunch']

read() gives a Document; iter_events() streams the filter's calls for a
file too large to hold; fieldsfilter.dask converts archives on a Dask
cluster. The filter runs without the GIL, so threads read in parallel.
"""
from typing import Generator, NamedTuple, Optional, Tuple

from . import _native
from ._document import Document, Field
from ._events import Char, End, Event, FieldBegin, FieldEnd, Para
from ._library import Error, Filter, Source, default_filter, default_library_path

__version__: str = _native.VERSION

_native.register_types((Char, Para, FieldBegin, FieldEnd, End, Field))


class Property(NamedTuple):
    """A row of the filter's property table."""

    name: str
    id97: int
    id49: int


#: The 82 properties a field may carry, in the filter's table order.
PROPERTIES: Tuple[Property, ...] = tuple(Property(*row) for row in _native.properties())


def read(source: Source, *, buffer_kb: Optional[int] = None) -> Document:
    """Reads a whole fields file through the default filter library
    (default_filter()).

    ``source``: a path (str or os.PathLike), the file's bytes (bytes,
    bytearray, memoryview), or a binary file object that can seek, read
    from its current position. ``buffer_kb``: the filter's read buffer in
    KB (its option 112) for this read; None leaves the default (2 KB).

    Raises FileNotFoundError (or another OSError) naming the file when it
    cannot be opened or read, TypeError for a source of another kind,
    ValueError for an input of 2 GiB or more, Error when the filter fails
    or the library cannot be loaded. What the file object raises is
    raised as it is.
    """
    return default_filter().read(source, buffer_kb=buffer_kb)


def iter_events(source: Source, *,
                buffer_kb: Optional[int] = None) -> Generator[Event, None, None]:
    """Streams the filter's calls for ``source`` through the default
    filter library (default_filter()) without holding the document: the
    filter reads on a thread of its own, a bounded batch of events ahead
    of the consumer.

    ``source``: a path (str or os.PathLike), the file's bytes (bytes,
    bytearray, memoryview), or a binary file object that can seek, read
    from its current position. ``buffer_kb``: the filter's read buffer in
    KB (its option 112) for this read; None leaves the default (2 KB).

    The source is opened now, so a missing file raises FileNotFoundError
    (or another OSError) here, and a source of another kind TypeError; a
    read or filter failure (OSError, Error) is raised after the last
    event. Closing the iterator early stops the read.
    """
    return default_filter().iter_events(source, buffer_kb=buffer_kb)


__all__ = [
    "Char", "Document", "End", "Error", "Event", "Field", "FieldBegin", "FieldEnd", "Filter",
    "PROPERTIES", "Para", "Property", "Source", "__version__", "default_filter",
    "default_library_path", "iter_events", "read",
]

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
from __future__ import annotations

from typing import Iterator, NamedTuple, Optional, Tuple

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
    """Reads a whole fields file through the default filter library; see
    Filter.read."""
    return default_filter().read(source, buffer_kb=buffer_kb)


def iter_events(source: Source, *, buffer_kb: Optional[int] = None) -> Iterator[Event]:
    """Streams the filter's calls for a fields file without holding the
    document; see Filter.iter_events."""
    return default_filter().iter_events(source, buffer_kb=buffer_kb)


__all__ = [
    "Char", "Document", "End", "Error", "Event", "Field", "FieldBegin", "FieldEnd", "Filter",
    "PROPERTIES", "Para", "Property", "Source", "__version__", "default_filter",
    "default_library_path", "iter_events", "read",
]

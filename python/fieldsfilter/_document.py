"""The Document a read gives, and its Field rows."""
# Annotations stay evaluated (no `from __future__ import annotations`), so
# that inspect.signature(Field) shows types, not strings.
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple

from . import _native
from ._events import Event


class Field(NamedTuple):
    """One field: a property's value in the document."""

    #: The filter's sequence number (it grows at every end_tag).
    seq: int
    #: The property name; None when the property table has no row for id97.
    name: str | None
    id97: int
    id49: int
    #: The field's text; a paragraph break inside it is a "\\n".
    text: str


class Document:
    """One fields file, read whole.

    The text of fields and paragraphs is made once, natively; the lists
    below are built on first access and kept. Documents pickle (for Dask
    and multiprocessing) as the compact record of the filter's calls.
    """

    __slots__ = ("_record", "_path", "_fields", "_body", "_properties")

    def __init__(self, record: _native.Record, path: Optional[str] = None) -> None:
        self._record = record
        self._path = path
        self._fields: Optional[Tuple[Field, ...]] = None
        self._body: Optional[Tuple[str, ...]] = None
        self._properties: Optional[Dict[str, List[str]]] = None

    @property
    def path(self) -> Optional[str]:
        """The file read, when the source was a path; else None."""
        return self._path

    @property
    def fields(self) -> Tuple[Field, ...]:
        """Every field in document order.

        A field runs from its begin to its end_tag, to the next begin, or
        to the end of the document.
        """
        if self._fields is None:
            self._fields = self._record.fields()
        return self._fields

    @property
    def body(self) -> Tuple[str, ...]:
        """The non-empty paragraphs outside fields, in order."""
        if self._body is None:
            self._body = self._record.body()
        return self._body

    @property
    def properties(self) -> Dict[str, List[str]]:
        """Property name to the texts of its fields, in document order.

        Properties come in the order of their first field. A field whose
        id97 has no name in the table is listed under ``"id97:N"``. The
        dict is a new copy at each access.
        """
        if self._properties is None:
            grouped: Dict[str, List[str]] = {}
            keys: Dict[int, str] = {}
            for f in self.fields:
                key = keys.get(f.id97)
                if key is None:
                    key = keys[f.id97] = _native.property_key(f.id97)
                grouped.setdefault(key, []).append(f.text)
            self._properties = grouped
        return {name: list(values) for name, values in self._properties.items()}

    def to_json(self) -> str:
        """The document as ``fieldsdump -f json`` writes it, to the byte."""
        return self._record.to_json()

    def events(self) -> List[Event]:
        """The filter's calls for this document, as ``fieldsdump -f events``
        shows them (``str(event)`` is the line)."""
        return self._record.events()

    def __repr__(self) -> str:
        where = f" {self._path!r}" if self._path is not None else ""
        return f"<fieldsfilter.Document{where}: {len(self.fields)} fields, {len(self.body)} paragraphs>"

    def __reduce__(self) -> Tuple[Callable[[bytes, Optional[str]], "Document"],
                                  Tuple[bytes, Optional[str]]]:
        return (_restore, (self._record.state(), self._path))


def _restore(state: bytes, path: Optional[str]) -> Document:
    return Document(_native.Record.from_state(state), path)

"""A fields file written in one of fieldsdump's formats, byte for byte as
``fieldsdump -f FORMAT`` writes it: json from Document.to_json(), events
and text streamed from iter_events (the document is never held)."""
from __future__ import annotations

import sys
from array import array
from typing import Callable, Dict, Iterator, List, Optional, Protocol, Union

from ._events import Char, Para

#: The suffix of each format's outputs, as fieldsdump names them.
SUFFIXES: Dict[str, str] = {"json": "json", "text": "txt", "events": "events"}

#: Bytes gathered before each write.
_CHUNK = 1 << 16

Readable = Union[str, bytes]


class Writable(Protocol):
    def write(self, data: bytes, /) -> object: ...


_UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


def _units_text(units: "array[int]") -> str:
    # A lone surrogate, or a high one the run ends on, becomes U+FFFD.
    return units.tobytes().decode(_UTF16, "replace")


def _text_pieces(source: Readable, buffer_kb: Optional[int]) -> Iterator[str]:
    from . import iter_events

    units = array("H")
    for event in iter_events(source, buffer_kb=buffer_kb):
        if type(event) is Char:
            units.append(event.unit)
            continue
        if units:
            yield _units_text(units)
            units = array("H")
        if type(event) is Para:
            yield "\n"
    if units:
        yield _units_text(units)


def _event_pieces(source: Readable, buffer_kb: Optional[int]) -> Iterator[str]:
    from . import iter_events

    for event in iter_events(source, buffer_kb=buffer_kb):
        yield f"{event}\n"


def _json_pieces(source: Readable, buffer_kb: Optional[int]) -> Iterator[str]:
    from . import read

    yield read(source, buffer_kb=buffer_kb).to_json()


_PIECES: Dict[str, Callable[[Readable, Optional[int]], Iterator[str]]] = {
    "json": _json_pieces, "text": _text_pieces, "events": _event_pieces,
}


def write(source: Readable, format: str, out: Writable, buffer_kb: Optional[int] = None) -> int:
    """Writes `source` (a path or a file's bytes) in `format` to `out`;
    returns the bytes written."""
    pending: List[bytes] = []
    held = written = 0
    for piece in _PIECES[format](source, buffer_kb):
        data = piece.encode("utf-8")
        pending.append(data)
        held += len(data)
        if held >= _CHUNK:
            out.write(b"".join(pending))
            written += held
            pending, held = [], 0
    if pending:
        out.write(b"".join(pending))
        written += held
    return written

"""The events of a read: one per call the filter makes to its host, in
order. ``str(event)`` is the event's line in ``fieldsdump -f events``,
written by the same events writer (tools/output) natively."""
# Annotations stay evaluated, so that inspect.signature shows types.
from typing import NamedTuple, Union

from . import _native


class Char(NamedTuple):
    """One UTF-16 code unit of text (routine 1)."""

    unit: int
    #: The character this unit completes when it is printable: the unit
    #: itself, or on the second half of a surrogate pair the pair's
    #: character; ``""`` for controls and unpaired halves.
    glyph: str

    def __str__(self) -> str:
        return _native.event_line(self)


class Para(NamedTuple):
    """A paragraph break (routine 5, kind 1) and the stop code answered."""

    answer: int

    def __str__(self) -> str:
        return _native.event_line(self)


class FieldBegin(NamedTuple):
    """The start of a field: a begin_tag that named a property."""

    seq: int
    id97: int
    id49: int
    #: The property's name; None when the property table has no row for id97.
    name: str | None

    def __str__(self) -> str:
        return _native.event_line(self)


class FieldEnd(NamedTuple):
    """An end_tag (routine 50); it may close no field."""

    seq: int

    def __str__(self) -> str:
        return _native.event_line(self)


class End(NamedTuple):
    """The end break (routine 5, kind 2): the last event of a read."""

    answer: int

    def __str__(self) -> str:
        return _native.event_line(self)


Event = Union[Char, Para, FieldBegin, FieldEnd, End]

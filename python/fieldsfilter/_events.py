"""The events of a read: one per call the filter makes to its host, in
order. ``str(event)`` is the event's line in ``fieldsdump -f events``."""
# Annotations stay evaluated, so that inspect.signature shows types.
from typing import NamedTuple, Union


class Char(NamedTuple):
    """One UTF-16 code unit of text (routine 1)."""

    unit: int
    #: The character this unit completes when it is printable: the unit
    #: itself, or on the second half of a surrogate pair the pair's
    #: character; ``""`` for controls and unpaired halves.
    glyph: str

    def __str__(self) -> str:
        line = f"char U+{self.unit:04X}"
        return f"{line} '{self.glyph}'" if self.glyph else line


class Para(NamedTuple):
    """A paragraph break (routine 5, kind 1) and the stop code answered."""

    answer: int

    def __str__(self) -> str:
        return f"para answer={self.answer}"


class FieldBegin(NamedTuple):
    """The start of a field: a begin_tag that named a property."""

    seq: int
    id97: int
    id49: int
    #: The property's name; None when the property table has no row for id97.
    name: str | None

    def __str__(self) -> str:
        name = f'"{self.name}"' if self.name is not None else "?"
        return f"field-begin seq={self.seq} id97={self.id97} id49={self.id49} name={name}"


class FieldEnd(NamedTuple):
    """An end_tag (routine 50); it may close no field."""

    seq: int

    def __str__(self) -> str:
        return f"field-end seq={self.seq}"


class End(NamedTuple):
    """The end break (routine 5, kind 2): the last event of a read."""

    answer: int

    def __str__(self) -> str:
        return f"end answer={self.answer}"


Event = Union[Char, Para, FieldBegin, FieldEnd, End]

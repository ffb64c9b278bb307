"""Code as a user of the package writes it, over its public API.

test_typing.py checks it with mypy --strict against the installed
package, then runs it on a fields file: it prints the subject, the named
fields and a summary of the events, and fails on any disagreement
between the ways of reading.
"""
import contextlib
import io
import pickle
import sys
from collections import Counter
from pathlib import Path

import fieldsfilter
from fieldsfilter import Char, Document, End, Event, Field, FieldBegin, FieldEnd, Para


def subject(doc: Document) -> str | None:
    values: list[str] = doc.properties.get("MAIL_SUBJECT", [])
    return values[0] if values else None


def named(fields: tuple[Field, ...]) -> dict[str, str]:
    return {f.name: f.text for f in fields if f.name is not None}


def kind(event: Event) -> str:
    if isinstance(event, Char):
        return "char" if event.glyph else f"control U+{event.unit:04X}"
    if isinstance(event, FieldBegin):
        return f"begin {event.name or f'id97:{event.id97}'}"
    if isinstance(event, FieldEnd):
        return "end_tag"
    if isinstance(event, Para):
        return f"para {event.answer}"
    assert isinstance(event, End)
    return f"end {event.answer}"


def main(path: Path) -> None:
    doc = fieldsfilter.read(path)
    data = path.read_bytes()
    with path.open("rb") as f:
        from_file = fieldsfilter.read(f, buffer_kb=1)
    others: list[Document] = [
        fieldsfilter.read(data), fieldsfilter.read(bytearray(data), buffer_kb=8),
        fieldsfilter.read(memoryview(data)), fieldsfilter.read(io.BytesIO(data)),
        fieldsfilter.read(str(path)), from_file, pickle.loads(pickle.dumps(doc))]
    json: str = doc.to_json()
    assert all(other.to_json() == json for other in others)
    assert doc.path == str(path) and others[0].path is None

    library = fieldsfilter.Filter(fieldsfilter.default_library_path())
    assert library.path == fieldsfilter.default_filter().path
    assert library.read(path).fields == doc.fields

    events: list[Event] = doc.events()
    lines = [str(e) for e in events]
    streamed = fieldsfilter.iter_events(path)
    assert [str(e) for e in streamed] == lines
    with contextlib.closing(fieldsfilter.iter_events(data)) as early:
        first = next(early)
    assert str(first) == lines[0]

    by_name = {p.name: p for p in fieldsfilter.PROPERTIES}
    for field in doc.fields:
        if field.name is not None:
            assert by_name[field.name].id97 == field.id97
    try:
        fieldsfilter.Filter(path)
    except fieldsfilter.Error as error:
        assert str(path) in str(error)
    else:
        raise AssertionError("a fields file loaded as a library")

    print(f"fieldsfilter {fieldsfilter.__version__}")
    print(f"subject: {subject(doc)}")
    for name, text in named(doc.fields).items():
        print(f"{name}: {text}")
    print(f"{len(doc.body)} paragraphs")
    for what, n in sorted(Counter(kind(e) for e in events).items()):
        print(f"{n} x {what}")


if __name__ == "__main__":
    main(Path(sys.argv[1]))

"""read(): the document of every example and of generated files against
the reference host, every kind of source, and the Document's views."""
from __future__ import annotations

import io
import json
import pickle
import random
import re
from pathlib import Path

import pytest

import fieldsfilter
from generate import big_file, document


def test_every_example_gives_the_json_and_events_of_fieldsdump(examples, fieldsdump):
    for path in examples:
        doc = fieldsfilter.read(path)
        assert doc.to_json().encode() == fieldsdump("-f", "json", path), path.name
        events = "".join(f"{e}\n" for e in doc.events())
        assert events.encode() == fieldsdump("-f", "events", path), path.name


def test_generated_documents_match_fieldsdump(tmp_path, fieldsdump):
    rng = random.Random(16)
    for i in range(40):
        path = tmp_path / f"g{i}.fields"
        path.write_bytes(document(rng))
        doc = fieldsfilter.read(path)
        assert doc.to_json().encode() == fieldsdump("-f", "json", path), path.read_bytes()
        events = "".join(f"{e}\n" for e in doc.events())
        assert events.encode() == fieldsdump("-f", "events", path), path.read_bytes()


def test_views_agree_with_the_json(examples, fieldsdump):
    for path in examples:
        doc = fieldsfilter.read(path)
        expected = json.loads(fieldsdump("-f", "json", path))
        assert doc.properties == expected["properties"]
        assert [f._asdict() for f in doc.fields] == expected["fields"]
        assert list(doc.body) == expected["body"]


def test_document_of_a_small_file():
    doc = fieldsfilter.read(
        b"<begin_tag type='MAIL_TO'>a<end_tag><begin_tag type='MAIL_TO'>b\nc<end_tag>"
        b"x<begin_tag type='MAIL_SUBJECT'>s<end_tag>y\n\n<end_tag>z\xf0\x9f\x8e\x89")
    assert doc.properties == {"MAIL_TO": ["a", "b\nc"], "MAIL_SUBJECT": ["s"]}
    assert [(f.seq, f.name, f.text) for f in doc.fields] == [
        (0, "MAIL_TO", "a"), (1, "MAIL_TO", "b\nc"), (2, "MAIL_SUBJECT", "s")]
    # Text around a field stays one paragraph; empty ones are dropped.
    assert doc.body == ("xy", "z\U0001F389")
    assert doc.path is None


# \xed\xa0\x80 is a lone high surrogate, \xed\xb0\x80 a lone low one: a pair
# only when nothing but text comes between them.
SURROGATE_CASES = [
    (b"\xed\xa0\x80\xed\xb0\x80", [], ["\U00010000"]),
    # An end with no field open still ends the waiting pair.
    (b"a\xed\xa0\x80<end_tag>\xed\xb0\x80b", [], ["a\ufffd\ufffdb"]),
    (b"\xed\xa0\x80<begin_tag type='MAIL_TO'>\xed\xb0\x80<end_tag>", ["\ufffd"], ["\ufffd"]),
    (b"<begin_tag type='MAIL_TO'>x\xed\xa0\x80\n\xed\xb0\x80<begin_tag type='MAIL_CC'>\xed\xa0\x80"
     b"<begin_tag type='MAIL_CC'>\xed\xb0\x80", ["x\ufffd\n\ufffd", "\ufffd", "\ufffd"], []),
]


@pytest.mark.parametrize("data, texts, body", SURROGATE_CASES)
def test_views_end_a_surrogate_pair_where_the_json_does(data, texts, body, tmp_path, fieldsdump):
    doc = fieldsfilter.read(data)
    assert [f.text for f in doc.fields] == texts
    assert list(doc.body) == body
    path = tmp_path / "pair.fields"
    path.write_bytes(data)
    expected = json.loads(fieldsdump("-f", "json", path))
    assert [f._asdict() for f in doc.fields] == expected["fields"]
    assert list(doc.body) == expected["body"]


SOURCES = {
    "str": lambda p: str(p),
    "PathLike": lambda p: p,
    "bytes PathLike": lambda p: _BytesPath(p),
    "bytes": lambda p: p.read_bytes(),
    "bytearray": lambda p: bytearray(p.read_bytes()),
    "memoryview": lambda p: memoryview(p.read_bytes()),
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "open file": lambda p: open(p, "rb"),
    "unbuffered file": lambda p: open(p, "rb", buffering=0),
    "file object with read only": lambda p: _ReadOnly(p.read_bytes()),
}


class _BytesPath:
    def __init__(self, path):
        self._path = bytes(path)

    def __fspath__(self):
        return self._path


class _ReadOnly:
    """A file object without readinto."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def read(self, n=-1):
        return self._f.read(n)

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)

    def tell(self):
        return self._f.tell()


@pytest.mark.parametrize("tail", ["", "<p>late \u00e9</p>", "<p>late \U0001F389</p>"])
def test_a_large_document_gives_the_json_of_fieldsdump(tmp_path, fieldsdump, tail):
    # Far past the json writer's first chunks: its parts wait in many
    # blocks, and the str takes pieces of several MB. ASCII with what json
    # escapes, then a character beyond ASCII at the very end (widening a
    # str already long), and messages of every kind of text.
    path = tmp_path / "large.fields"
    names = [p.name for p in fieldsfilter.PROPERTIES]
    block = b"".join(f"<begin_tag type='{names[i % 82]}'>value {i} \"q\" back\\slash \x01"
                     f"<end_tag>\n<p>paragraph {i} of text</p>\n".encode() for i in range(2000))
    with open(path, "wb") as f:
        for _ in range(40):
            f.write(block)
        f.write(tail.encode())
    assert fieldsfilter.read(path).to_json().encode() == fieldsdump("-f", "json", path)
    if not tail:
        big_file(path, 6)
        assert fieldsfilter.read(path).to_json().encode() == fieldsdump("-f", "json", path)


@pytest.mark.parametrize("kind", list(SOURCES))
@pytest.mark.parametrize("buffer_kb", [None, 1, 64])
def test_every_kind_of_source_gives_the_same_document(kind, buffer_kb, examples, fieldsdump):
    for path in examples:
        source = SOURCES[kind](path)
        doc = fieldsfilter.read(source, buffer_kb=buffer_kb)
        assert doc.to_json().encode() == fieldsdump("-f", "json", path), (kind, path.name)
        if isinstance(source, io.IOBase):
            source.close()
        if kind in ("str", "PathLike", "bytes PathLike"):
            assert doc.path == str(path)


def test_a_file_object_is_read_from_where_it_stands(examples):
    data = examples[0].read_bytes()
    f = io.BytesIO(b"<begin_tag type='MAIL_TO'>not this<end_tag>\n" + data)
    f.seek(len(b"<begin_tag type='MAIL_TO'>not this<end_tag>\n"))
    assert fieldsfilter.read(f).to_json() == fieldsfilter.read(data).to_json()


def test_documents_pickle(examples):
    for path in examples:
        doc = fieldsfilter.read(path)
        back = pickle.loads(pickle.dumps(doc))
        assert back.to_json() == doc.to_json()
        assert back.events() == doc.events()
        assert back.path == doc.path
    f = pickle.loads(pickle.dumps(fieldsfilter.default_filter()))
    assert f.path == fieldsfilter.default_filter().path
    assert f.read(examples[0]).to_json() == fieldsfilter.read(examples[0]).to_json()
    state = doc._record.state()
    for broken in (state + b"\xe4", state[:-1], state + state, b"\xf5" + state, state[:-2] + b"\xf0\x80\xf2"):
        with pytest.raises(ValueError, match="not the state of a document"):
            fieldsfilter._native.Record.from_state(broken)


def test_properties_are_the_filters_table(examples, fieldsdump, tree):
    # many.fields names all 82 properties: what the filter reported for
    # them is what the table says.
    many = next(p for p in examples if p.name == "many.fields")
    seen = {(f["name"], f["id97"], f["id49"]) for f in json.loads(fieldsdump("-f", "json", many))["fields"]}
    assert len(fieldsfilter.PROPERTIES) == 82
    assert set(fieldsfilter.PROPERTIES) == seen
    assert fieldsfilter.PROPERTIES[66].name == "MAIL_INTERNET_ARTICLE_NUMBER "
    project = re.search(r"project\(fieldsfilter VERSION ([0-9.]+)", (tree / "CMakeLists.txt").read_text())
    assert fieldsfilter.__version__ == project.group(1)

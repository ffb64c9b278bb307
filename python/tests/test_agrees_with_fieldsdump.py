"""Generated fields files give the same document through the package as
through fieldsdump: read()'s views, to_json() and events() from a path,
from bytes and from a file object that reads a little at a time, for
every buffer size. The inputs mix markup (tags cut off anywhere, attribute
and name lengths at the lexer's limits, entities) with broken UTF-8, and
a run of filler can put any of it across a buffer boundary."""
from __future__ import annotations

import io
import json
import tempfile
from pathlib import Path

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.configuration import set_hypothesis_home_dir

import fieldsfilter

# Hypothesis keeps a cache of Unicode tables; outside the checkout.
set_hypothesis_home_dir(str(Path(tempfile.gettempdir()) / "fieldsfilter-hypothesis"))

NAMES = [p.name for p in fieldsfilter.PROPERTIES]


def _quote(value: str, mark: str) -> bytes:
    return f"{mark}{value}{mark}".encode()


property_name = st.one_of(st.sampled_from(NAMES), st.sampled_from(NAMES).map(str.lower),
                          st.text(max_size=70))
attribute = st.one_of(
    st.builds(lambda name, mark: b"type=" + _quote(name, mark), property_name, st.sampled_from("'\"")),
    st.builds(lambda name, blank: b"type" + blank + b"=" + blank + _quote(name, "'"), property_name,
              st.sampled_from([b" ", b"\t", b"\r\n"])),
    st.builds(lambda name, value: name.encode() + b"=" + _quote(value, "'"),
              st.sampled_from(["Type", "types", "x" * 46, "kind", ""]), st.text(max_size=70)),
)
tag = st.one_of(
    st.builds(lambda attrs, end: b"<begin_tag " + b" ".join(attrs) + end, st.lists(attribute, max_size=3),
              st.sampled_from([b">", b"/>", b" >", b""])),
    st.sampled_from([b"<end_tag>", b"<end_tag/>", b"</end_tag>", b"<p>", b"</p>", b"</p/>", b"<P>",
                     b"</begin_tag>", b"<begin_tag>", b"<" + b"b" * 31 + b">", b"<foo bar='>'>", b"<",
                     b">", b"</", b"<!-- x -->", b"< p>"]),
)
# A tag cut off anywhere, with whatever follows read as its rest.
cut_tag = st.builds(lambda t, n: t[:n], tag, st.integers(0, 80))
entity = st.sampled_from([b"&amp;", b"&lt;", b"&gt;", b"&quot;", b"&apos;", b"&nbsp;", b"&#39;",
                          b"&#x41;", b"&#65", b"&", b"&amp", b"&unknown;", b"&#;"])
text = st.text(max_size=20).map(str.encode)
bad_utf8 = st.one_of(st.binary(max_size=6),
                     st.sampled_from([b"\xc3", b"\x80", b"\xff", b"\x00", b"\xc0\x80", b"\xed\xa0\x80",
                                      b"\xed\xa0\xbd\xed\xb8\x80", b"\xf0\x9f\x8e", b"\xf4\x90\x80\x80"]))
line_end = st.sampled_from([b"\n", b"\r\n", b"\r", b"\n\r"])
# A well-formed field, its end_tag sometimes left out.
field = st.builds(lambda name, inside, end: f"<begin_tag type='{name}'>".encode() + b"".join(inside) + end,
                  st.sampled_from(NAMES),
                  st.lists(st.one_of(text, entity, bad_utf8, line_end), max_size=4),
                  st.sampled_from([b"<end_tag>", b"<end_tag>", b""]))
piece = st.one_of(field, tag, cut_tag, field, entity, text, bad_utf8, line_end)


@st.composite
def fields_file(draw) -> bytes:
    # Filler before the markup, long enough to carry it across the first
    # or second 1 KB boundary; its unit may be cut mid-character.
    unit = draw(st.sampled_from(["a", "é", "€", "\U0001F389", "a\n"])).encode()
    filler = draw(st.one_of(st.just(0), st.integers(1010, 1030), st.integers(2035, 2050),
                            st.integers(0, 5000)))
    body = b"".join(draw(st.lists(piece, max_size=40)))
    if draw(st.booleans()):
        # Cut off anywhere in the markup: a tag, an entity or a character
        # left open at the end.
        body = body[:draw(st.integers(0, len(body)))]
    return (unit * filler)[:filler] + body


buffer_kb = st.one_of(st.sampled_from([None, 1, 2, 3, 4, 7, 64, 1024, 1048576]), st.integers(1, 16))


class _Trickle(io.BytesIO):
    """A file object that gives at most `most` bytes a read."""

    def __init__(self, data: bytes, most: int) -> None:
        super().__init__(data)
        self._most = most

    def readinto(self, buffer) -> int:
        return super().readinto(memoryview(buffer)[:self._most])


@settings(max_examples=150, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(files=st.lists(fields_file(), min_size=1, max_size=8), kb=buffer_kb, most=st.integers(1, 5000))
def test_the_package_agrees_with_fieldsdump(fieldsdump, files, kb, most):
    with tempfile.TemporaryDirectory() as folder:
        inputs, out = Path(folder, "in"), Path(folder, "out")
        inputs.mkdir()
        for i, data in enumerate(files):
            (inputs / f"m{i}.fields").write_bytes(data)
        # One fieldsdump run a format for the whole batch.
        buffer = ["--buffer-kb", kb] if kb is not None else []
        for form in ("json", "events"):
            fieldsdump("-f", form, "-o", out, *buffer, inputs)
        for i, data in enumerate(files):
            json_text = (out / f"m{i}.json").read_text(encoding="utf-8")
            events_text = (out / f"m{i}.events").read_text(encoding="utf-8")
            doc = fieldsfilter.read(inputs / f"m{i}.fields", buffer_kb=kb)
            assert doc.to_json() == json_text
            assert "".join(f"{e}\n" for e in doc.events()) == events_text
            expected = json.loads(json_text)
            assert doc.properties == expected["properties"]
            assert [f._asdict() for f in doc.fields] == expected["fields"]
            assert list(doc.body) == expected["body"]
            assert fieldsfilter.read(data, buffer_kb=kb).to_json() == json_text
            assert fieldsfilter.read(_Trickle(data, most), buffer_kb=kb).events() == doc.events()
            assert list(fieldsfilter.iter_events(_Trickle(data, most), buffer_kb=kb)) == doc.events()

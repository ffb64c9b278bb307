"""iter_events: the same events as a whole read, streamed in bounded
memory, stopped early on request."""
from __future__ import annotations

import io
import os
import sys
import time

import pytest

import fieldsfilter
from generate import big_file


def _rss_kb() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def _threads() -> int:
    return len(os.listdir("/proc/self/task"))


linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self")


def test_streamed_events_are_the_documents_events(examples):
    for path in examples:
        for source in (path, path.read_bytes(), io.BytesIO(path.read_bytes())):
            assert list(fieldsfilter.iter_events(source, buffer_kb=1)) == fieldsfilter.read(path).events()


@linux_only
def test_a_large_file_streams_in_flat_memory(tmp_path):
    # 64 MB of messages is some 20 million events: held as a list they
    # would take gigabytes, and even the native log of the read 2 bytes a
    # character. Streamed, memory stays where it was after the first
    # batches.
    path = tmp_path / "big.fields"
    big_file(path, 64)
    size = path.stat().st_size
    counts = {}
    baseline = peak = 0
    for n, event in enumerate(fieldsfilter.iter_events(path)):
        counts[type(event)] = counts.get(type(event), 0) + 1
        if n % 1_000_000 == 0:
            rss = _rss_kb()
            if n == 1_000_000:
                baseline = rss
            peak = max(peak, rss)
    assert n > 10_000_000
    assert counts[fieldsfilter.End] == 1 and counts[fieldsfilter.Char] > size // 8
    assert baseline > 0
    assert peak - baseline < 16 * 1024, f"memory grew by {peak - baseline} KB over a {size}-byte file"


@linux_only
def test_closing_early_stops_the_read(tmp_path):
    path = tmp_path / "big.fields"
    big_file(path, 8)
    before = _threads()
    events = fieldsfilter.iter_events(path)
    first = [next(events) for _ in range(10)]
    assert _threads() == before + 1  # the reading thread
    started = time.perf_counter()
    events.close()
    assert time.perf_counter() - started < 1.0
    assert _threads() == before
    with open(path, "rb") as f:
        assert first == fieldsfilter.read(f.read(4096)).events()[:10]
    # An iterator dropped without being started stops too.
    fieldsfilter.iter_events(path)
    assert _threads() == before


def test_events_print_as_fieldsdump_shows_them():
    doc = fieldsfilter.read("<begin_tag type='MAIL_TO'>A\U0001F389\x01<end_tag>\n".encode())
    assert [str(e) for e in doc.events()] == [
        'field-begin seq=0 id97=79466 id49=79466 name="MAIL_TO"',
        "char U+0041 'A'",
        "char U+D83C",
        "char U+DF89 '\U0001F389'",
        "char U+0001",
        "field-end seq=0",
        "para answer=0",
        "end answer=0",
    ]


@pytest.mark.parametrize("event, line", [
    # A pair's character stands on its second half, as the event carries it.
    (fieldsfilter.Char(0xDE00, "\U0001F600"), "char U+DE00 '\U0001F600'"),
    (fieldsfilter.Char(0xFFFF, ""), "char U+FFFF"),
    (fieldsfilter.Char(0x22, '"'), "char U+0022 '\"'"),
    (fieldsfilter.Para(4294967295), "para answer=4294967295"),
    (fieldsfilter.FieldBegin(1, 2, 3, None), "field-begin seq=1 id97=2 id49=3 name=?"),
    (fieldsfilter.FieldBegin(7, 79466, 0, "MAIL_TO"), 'field-begin seq=7 id97=79466 id49=0 name="MAIL_TO"'),
    (fieldsfilter.FieldEnd(0), "field-end seq=0"),
    (fieldsfilter.End(2), "end answer=2"),
])
def test_an_event_prints_its_own_values(event, line):
    assert str(event) == line


@pytest.mark.parametrize("event, error", [
    (fieldsfilter.Char(0x10000, ""), ValueError),
    (fieldsfilter.Char(-1, ""), ValueError),
    (fieldsfilter.Char(0x41, "AB"), ValueError),
    (fieldsfilter.Char(0xD800, "\ud800"), ValueError),
    (fieldsfilter.Para(1 << 32), ValueError),
    (fieldsfilter.FieldEnd("0"), TypeError),  # type: ignore[arg-type]
    (fieldsfilter.FieldBegin(0, 0, 0, b"MAIL_TO"), TypeError),  # type: ignore[arg-type]
])
def test_values_no_line_has_are_refused(event, error):
    with pytest.raises(error):
        str(event)

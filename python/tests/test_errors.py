"""Failures come out as Python exceptions that name what failed."""
from __future__ import annotations

import ctypes.util
import errno
import io
import os

import pytest

import fieldsfilter


@pytest.mark.parametrize("call", [fieldsfilter.read, fieldsfilter.iter_events])
def test_a_missing_file_is_named(tmp_path, call):
    missing = tmp_path / "no such.fields"
    with pytest.raises(FileNotFoundError) as caught:
        call(missing)  # iter_events opens at once, before the first event
    assert caught.value.filename == str(missing)
    assert str(missing) in str(caught.value)


def test_a_folder_is_not_a_file(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        fieldsfilter.read(tmp_path)
    assert caught.value.filename == str(tmp_path)


def test_a_read_failure_part_way_is_raised_after_the_events(examples):
    class Failing(io.BytesIO):
        def readinto(self, buffer):
            if self.tell() > 100:
                raise OSError(errno.EIO, "the disk went away")
            return super().readinto(memoryview(buffer)[:50])

    data = examples[0].read_bytes()
    with pytest.raises(OSError, match="the disk went away"):
        fieldsfilter.read(Failing(data))
    seen = []
    with pytest.raises(OSError, match="the disk went away"):
        for event in fieldsfilter.iter_events(Failing(data)):
            seen.append(event)
    # The events streamed are the document's first ones; the failure
    # ended the input, and no end break passes the document off as whole.
    assert seen == fieldsfilter.read(data).events()[:len(seen)]
    assert not any(isinstance(e, fieldsfilter.End) for e in seen)
    assert len(seen) > 10


class _Lying(io.BytesIO):
    def __init__(self, answer):
        super().__init__(b"<p>text</p>")
        self.answer = answer

    def readinto(self, buffer):
        return self.answer


@pytest.mark.parametrize("answer, error", [(1 << 20, ValueError), (-1, ValueError), ("3", TypeError),
                                           (None, TypeError)])
def test_a_file_object_that_reports_nonsense_is_refused(answer, error):
    with pytest.raises(error):
        fieldsfilter.read(_Lying(answer))
    with pytest.raises(error):
        list(fieldsfilter.iter_events(_Lying(answer)))


@pytest.mark.parametrize("source, error", [
    (42, TypeError),
    (io.StringIO("<p>text</p>"), TypeError),
    (object(), TypeError),
])
def test_sources_of_another_kind_are_refused(source, error):
    with pytest.raises(error):
        fieldsfilter.read(source)


def test_a_stream_that_cannot_seek_is_refused():
    r, w = os.pipe()
    os.close(w)
    with open(r, "rb") as pipe:
        with pytest.raises(TypeError, match="cannot seek"):
            fieldsfilter.read(pipe)


@pytest.mark.parametrize("kb, error", [(0, ValueError), (-1, ValueError), (2**32, ValueError),
                                       ("8", TypeError), (True, TypeError), (1.5, TypeError)])
def test_bad_buffer_sizes_are_refused(kb, error):
    with pytest.raises(error):
        fieldsfilter.read(b"<p>x</p>", buffer_kb=kb)


def test_a_library_that_is_not_a_fields_filter(fake_filter, tmp_path):
    with pytest.raises(fieldsfilter.Error, match="reports format number 1300") as caught:
        fieldsfilter.Filter(fake_filter)
    assert str(fake_filter) in str(caught.value)

    libm = ctypes.util.find_library("m")
    with pytest.raises(fieldsfilter.Error, match="does not export VwGetRtns"):
        fieldsfilter.Filter(libm)

    missing = tmp_path / "libnothing.so"
    with pytest.raises(fieldsfilter.Error, match="cannot load") as caught:
        fieldsfilter.Filter(missing)
    assert str(missing) in str(caught.value)
    assert issubclass(fieldsfilter.Error, Exception)
    assert fieldsfilter.Error.__module__ == "fieldsfilter"


def test_the_default_library_can_be_named_in_the_environment(fake_filter, monkeypatch):
    monkeypatch.setenv("FIELDSFILTER_LIBRARY", str(fake_filter))
    assert fieldsfilter.default_library_path() == str(fake_filter)
    with pytest.raises(fieldsfilter.Error):
        fieldsfilter.Filter()

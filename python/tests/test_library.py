"""The library the package drives: its own copy, with the host library
beside it, and the buffer size option reaching the filter."""
from __future__ import annotations

import io
import os
import sys
from pathlib import Path

import pytest

import fieldsfilter


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/maps")
@pytest.mark.skipif("FIELDSFILTER_LIBRARY" in os.environ, reason="a library is named in the environment")
def test_the_package_loads_its_own_library_and_host_library():
    here = Path(fieldsfilter.__file__).resolve().parent
    assert Path(fieldsfilter.default_filter().path).resolve() == here / "libfieldsfilter.so"
    mapped = {Path(line.split()[-1]).resolve() for line in open("/proc/self/maps") if line.rstrip().endswith(".so")}
    hostutils = {p for p in mapped if p.name == "libhostutil.so"}
    assert hostutils == {here / "libhostutil.so"}


class _Recording(io.BytesIO):
    """Notes the size of every buffer the filter asks to have filled."""

    def __init__(self, data):
        super().__init__(data)
        self.asked = set()

    def readinto(self, buffer):
        self.asked.add(len(buffer))
        return super().readinto(buffer)


@pytest.mark.parametrize("kb, asked", [(None, 2048), (1, 1024), (64, 65536), (None, 2048)])
def test_buffer_kb_is_the_filters_read_buffer_for_that_read_only(kb, asked, examples):
    source = _Recording(b"".join(p.read_bytes() for p in examples) * 40)
    fieldsfilter.read(source, buffer_kb=kb)
    assert source.asked == {asked}

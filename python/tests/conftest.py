"""Fixtures: the source tree, the reference host fieldsdump, the fake
filter, and generated fields files."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

TREE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))


@pytest.fixture(scope="session")
def tree() -> Path:
    return TREE


@pytest.fixture(scope="session")
def examples() -> list:
    found = sorted((TREE / "examples").glob("*.fields"))
    assert found, "examples/ has no fields files"
    return found


@pytest.fixture(scope="session")
def fieldsdump():
    """Runs the reference host: fieldsdump(*args) -> its standard output
    (bytes); a non-zero exit fails the test. FIELDSDUMP names the tool,
    else the Linux build's."""
    tool = Path(os.environ.get("FIELDSDUMP", TREE / "build/linux/bin/fieldsdump"))
    if not tool.is_file():
        pytest.fail(f"{tool} is missing: build it (cmake --preset linux && cmake --build "
                    "--preset linux) or set FIELDSDUMP")

    def run(*args) -> bytes:
        done = subprocess.run([str(tool), *map(str, args)], capture_output=True)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        return done.stdout

    return run


@pytest.fixture(scope="session")
def fake_filter(tmp_path_factory) -> Path:
    """tests/tool/fake_filter.c built as a library: it fills the entry
    table like a filter but reports format 1300."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.fail("no C compiler to build the fake filter")
    out = tmp_path_factory.mktemp("fake") / "libfake_filter.so"
    subprocess.run([cc, "-shared", "-fPIC", "-I", str(TREE / "include"),
                    str(TREE / "tests/tool/fake_filter.c"), "-o", str(out)], check=True)
    return out

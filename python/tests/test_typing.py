"""The package as a typed library: mypy --strict over it and over user
code, its native module's stub against the module, signatures and help
as a user sees them."""
import inspect
import subprocess
import sys
from pathlib import Path
from typing import Any, get_args

import pytest

import fieldsfilter
from fieldsfilter import _native

HERE = Path(__file__).resolve().parent


def mypy(*args: str, cwd: Path) -> subprocess.CompletedProcess:
    """mypy --strict of this interpreter, so the installed package is what
    it checks (as a user's mypy does); no cache is written."""
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", "/dev/null",
                           "--no-error-summary", *args],
                          cwd=cwd, capture_output=True, text=True)


def modules() -> list[str]:
    """The package's modules as mypy sees them: its sources and stubs."""
    folder = Path(fieldsfilter.__file__).parent
    stems = {p.stem for p in folder.iterdir() if p.suffix in (".py", ".pyi")} - {"__init__"}
    return ["fieldsfilter"] + [f"fieldsfilter.{stem}" for stem in sorted(stems)]


def test_the_installed_package_passes_mypy_strict(tmp_path):
    names = modules()
    assert "fieldsfilter._native" in names and "fieldsfilter.dask" in names
    done = mypy(*(a for m in names for a in ("-m", m)), cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_user_code_passes_mypy_strict_and_runs(tmp_path, tree):
    sample = HERE / "user_code.py"
    done = mypy(str(sample), cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    ran = subprocess.run([sys.executable, str(sample), str(tree / "examples/plain.fields")],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert "subject: Quarterly figures & the offsite agenda\n" in ran.stdout


# User code that is wrong, and what mypy must say of it: the types reach
# the user, they are not Any.
WRONG = {
    "path_as_int": ("fieldsfilter.read(42)", "arg-type"),
    "buffer_as_str": ("fieldsfilter.read('a.fields', buffer_kb='2')", "arg-type"),
    "text_file": ("fieldsfilter.read(open('a.fields'))", "arg-type"),
    "json_is_str": ("fieldsfilter.read('a.fields').to_json().decode()", "attr-defined"),
    "seq_is_int": ("s: str = fieldsfilter.read('a.fields').fields[0].seq", "assignment"),
    "name_may_be_none": ("n: str = fieldsfilter.read('a.fields').fields[0].name", "assignment"),
    "body_is_str": ("b: bytes = fieldsfilter.read(b'').body[0]", "assignment"),
    "events_mixed": ("[e.name for e in fieldsfilter.iter_events('a.fields')]", "union-attr"),
    "event_list": ("u: int = fieldsfilter.read(b'').events()[0].unit", "union-attr"),
    "properties": ("p: dict[str, str] = fieldsfilter.read(b'').properties", "assignment"),
    "filter_path": ("fieldsfilter.Filter(3)", "arg-type"),
    "table_row": ("i: str = fieldsfilter.PROPERTIES[0].id97", "assignment"),
    "version": ("v: int = fieldsfilter.__version__", "assignment"),
}


def test_wrong_user_code_fails_mypy_strict(tmp_path):
    for name, (line, _) in WRONG.items():
        (tmp_path / f"wrong_{name}.py").write_text(f"import fieldsfilter\n{line}\n")
    done = mypy(*sorted(str(p) for p in tmp_path.glob("wrong_*.py")), cwd=tmp_path)
    for name, (line, code) in WRONG.items():
        said = [out for out in done.stdout.splitlines() if out.startswith(f"wrong_{name}.py:2:")]
        assert any(f"[{code}]" in out for out in said), f"{line}: mypy said {said or 'nothing'}"


def test_the_native_stub_matches_the_module(tmp_path):
    # pybind11 classes have a metaclass of their own, and Record no
    # constructor; stubtest cannot read pybind11 signatures, so the values
    # are checked below.
    allow = tmp_path / "allowlist"
    allow.write_text("".join(f"fieldsfilter._native.{n}\n"
                             for n in ("Library", "Record", "EventStream", "Record.__init__")))
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(allow),
                           "fieldsfilter._native"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def _all_of(values: Any, kind: type) -> bool:
    return all(isinstance(v, kind) for v in values)


def test_native_values_are_of_the_stubs_types(examples):
    assert isinstance(_native.VERSION, str)
    rows = _native.properties()
    assert isinstance(rows, list) and rows
    assert all(isinstance(r, tuple) and [type(v) for v in r] == [str, int, int] for r in rows)
    library = _native.Library(fieldsfilter.default_library_path())
    assert isinstance(library.path, str)
    many = next(p for p in examples if p.name == "many.fields")
    record = _native.Record.read(library, str(many), None)
    assert isinstance(record, _native.Record)
    fields, body = record.fields(), record.body()
    assert isinstance(fields, tuple) and fields and _all_of(fields, fieldsfilter.Field)
    assert isinstance(body, tuple) and body and _all_of(body, str)
    assert isinstance(record.to_json(), str)
    events = record.events()
    assert isinstance(events, list) and _all_of(events, get_args(fieldsfilter.Event))
    state = record.state()
    assert isinstance(state, bytes) and state
    assert isinstance(_native.Record.from_state(state), _native.Record)
    stream = _native.EventStream(library, many.read_bytes(), 4)
    batches = []
    while (batch := stream.next()) is not None:
        assert isinstance(batch, list)
        batches.append(batch)
    stream.close()
    assert [e for b in batches for e in b] == events


@pytest.mark.parametrize("cls, shown", [
    (fieldsfilter.Field, "(seq: int, name: str | None, id97: int, id49: int, text: str)"),
    (fieldsfilter.Char, "(unit: int, glyph: str)"),
    (fieldsfilter.FieldBegin, "(seq: int, id97: int, id49: int, name: str | None)"),
    (fieldsfilter.End, "(answer: int)"),
    (fieldsfilter.Property, "(name: str, id97: int, id49: int)"),
])
def test_signatures_show_types(cls, shown):
    assert str(inspect.signature(cls)) == shown


@pytest.mark.parametrize("function", [fieldsfilter.read, fieldsfilter.iter_events,
                                      fieldsfilter.Filter.read, fieldsfilter.Filter.iter_events])
def test_help_of_a_reading_function_is_whole(function):
    # What help() shows under the signature, which names the types itself.
    text = " ".join(inspect.getdoc(function).split())
    assert "see " not in text.lower(), text
    for term in ("os.PathLike", "bytearray", "memoryview", "binary file object", "buffer_kb",
                 "option 112", "FileNotFoundError", "TypeError"):
        assert term in text, f"{function.__qualname__}: no {term!r} in {text}"

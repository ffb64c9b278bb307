"""Every input the project keeps (the test cases, the examples, both fuzz
corpora) gives the json and the events of fieldsdump, byte for byte, and
the Document's views say what that json says."""
from __future__ import annotations

import json


import pytest

import fieldsfilter

CORPORA = {
    "tests/cases": "*.fields",
    "examples": "*.fields",
    "fuzz/corpus/fuzz_reader": "*",
    "fuzz/corpus/fuzz_calls": "*",
}


@pytest.mark.parametrize("folder", list(CORPORA))
def test_every_input_gives_the_json_and_events_of_fieldsdump(folder, tree, fieldsdump, tmp_path):
    inputs = sorted(p for p in (tree / folder).glob(CORPORA[folder]) if p.is_file())
    assert inputs, f"{folder} holds no inputs"
    for form in ("json", "events"):
        (tmp_path / form).mkdir()
        fieldsdump("-f", form, "-o", tmp_path / form, "-j", "4", *inputs)
    for path in inputs:
        doc = fieldsfilter.read(path)
        expected = (tmp_path / "json" / f"{path.stem}.json").read_bytes()
        assert doc.to_json().encode() == expected, path
        parsed = json.loads(expected)
        assert doc.properties == parsed["properties"], path
        assert [f._asdict() for f in doc.fields] == parsed["fields"], path
        assert list(doc.body) == parsed["body"], path
        events = "".join(f"{e}\n" for e in doc.events())
        assert events.encode() == (tmp_path / "events" / f"{path.stem}.events").read_bytes(), path

"""fieldsfilter.dask on a LocalCluster of two worker processes on this
machine, against fieldsdump --jobs 4 over the same 1,000 files."""
from __future__ import annotations

import os
from pathlib import Path

import pytest

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

import fieldsfilter  # noqa: E402
from fieldsfilter.dask import read_fields, to_dataframe  # noqa: E402
from generate import write_files  # noqa: E402


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("archive")
    write_files(folder / "in", 1000, seed=1000)
    return folder


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as c:
        yield c


def _converted(doc):
    return Path(doc.path).stem, doc.to_json(), os.getpid()


def test_the_cluster_converts_like_fieldsdump(archive, client, fieldsdump):
    out = archive / "out"
    fieldsdump("-f", "json", "-o", out, "--jobs", "4", archive / "in")
    expected = {p.stem: p.read_text(encoding="utf-8") for p in out.glob("*.json")}
    assert len(expected) == 1000

    bag = read_fields(str(archive / "in" / "*.fields"))
    assert bag.npartitions > 2  # work for both workers
    converted = bag.map(_converted).compute()
    assert {name: text for name, text, _ in converted} == expected
    assert len(converted) == 1000
    # Converted in the two worker processes, not here.
    workers = {pid for _, _, pid in converted}
    assert len(workers) == 2 and os.getpid() not in workers


def test_to_dataframe_has_a_row_per_field(archive, client):
    paths = sorted((archive / "in").glob("*.fields"))[:50]
    frame = to_dataframe(read_fields(paths, blocksize=2048)).compute()
    assert list(frame.columns) == ["file", "seq", "name", "id97", "id49", "text"]
    expected = [(str(p), f.seq, f.name, f.id97, f.id49, f.text)
                for p in paths for f in fieldsfilter.read(p).fields]
    assert [tuple(r) for r in frame.itertuples(index=False)] == expected


def test_paths_can_be_a_folder_a_glob_or_a_list(archive):
    folder = archive / "in"
    every = sorted(str(p) for p in folder.glob("*.fields"))
    for given in (folder, str(folder / "msg*.fields"), every):
        bag = read_fields(given, blocksize=10**9)
        assert bag.npartitions == 1
        assert [d.path for d in bag.compute()] == every
    sizes = sum(Path(p).stat().st_size for p in every[:10])
    assert read_fields(every[:10], blocksize=1).npartitions == 10
    assert read_fields(every[:10], blocksize=sizes).npartitions == 1


def test_missing_inputs_are_named(tmp_path):
    with pytest.raises(FileNotFoundError, match="no file matches"):
        read_fields(str(tmp_path / "*.fields"))
    with pytest.raises(FileNotFoundError) as caught:
        read_fields(tmp_path / "gone.fields")
    assert caught.value.filename == str(tmp_path / "gone.fields")
    with pytest.raises(ValueError):
        read_fields(tmp_path, blocksize=0)

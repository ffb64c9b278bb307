"""fieldsfilter.dask on a LocalCluster of two worker processes on this
machine, against fieldsdump --jobs 4 over the same 1,000 files; its
partitions; fsspec URLs."""
from __future__ import annotations

import os
import random
from pathlib import Path

import pytest

dask = pytest.importorskip("dask")
pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

import fieldsfilter  # noqa: E402
from fieldsfilter._archive import FILE_WEIGHT, MAX_PARTITION_BYTES, partitions  # noqa: E402
from fieldsfilter.dask import Partition, read_fields, to_dataframe  # noqa: E402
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

    pattern = str(archive / "in" / "*.fields")
    sizes = [p.stat().st_size for p in sorted((archive / "in").glob("*.fields"))]
    # The defaults count the client's four worker threads.
    assert read_fields(pattern).npartitions == len(partitions(sizes, threads=4))
    bag = read_fields(pattern, blocksize=sum(sizes) // 8)  # work for both workers
    assert bag.npartitions >= 8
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


def test_a_task_per_partition_and_documents_back_in_one_piece(archive, client):
    paths = sorted((archive / "in").glob("*.fields"))[:200]
    bag = read_fields(paths, blocksize=sum(p.stat().st_size for p in paths) // 4)
    # One task per partition, the paths in it; a map fused into it under
    # its own name (no alias task per partition).
    for step in (bag, bag.map(_converted)):
        (optimized,) = dask.optimize(step)
        assert len(dict(optimized.__dask_graph__())) == bag.npartitions >= 4
    # A partition computed as it is comes back as one pickle, not one
    # message part per Document.
    parts = client.compute(bag.to_delayed())
    received = client.gather(parts)
    assert all(type(p) is Partition for p in received)
    assert [d.to_json() for p in received for d in p] == [fieldsfilter.read(p).to_json()
                                                         for p in paths]
    frames = distributed.protocol.dumps({"data": distributed.protocol.to_serialize(received[0])})
    assert len(frames) < 5
    assert [d.path for d in bag.compute()] == [str(p) for p in paths]


def test_a_map_takes_each_document_as_its_file_is_read(tmp_path):
    # The next file is read after the map has seen the one before, so a
    # partition's Documents (and what a map makes of them) are not all
    # held at once.
    first, second = tmp_path / "a.fields", tmp_path / "b.fields"
    first.write_bytes(b"<begin_tag type='MAIL_SUBJECT'>one<end_tag>")
    second.write_bytes(b"<begin_tag type='MAIL_SUBJECT'>two<end_tag>")

    def rewrite_the_next(doc):
        if doc.path == str(first):
            second.write_bytes(b"<begin_tag type='MAIL_SUBJECT'>changed<end_tag>")
        return doc.fields[0].text

    bag = read_fields([first, second], blocksize=10**9)
    assert bag.npartitions == 1
    assert bag.map(rewrite_the_next).compute(scheduler="sync") == ["one", "changed"]
    assert [d.fields[0].text for d in bag.compute(scheduler="sync")] == ["one", "changed"]


def unequal(count: int, largest: int, seed: int) -> list:
    rng = random.Random(seed)
    return [rng.randrange(largest) for _ in range(count)]


@pytest.mark.parametrize("sizes, threads, count", [
    # 200 MB: one partition per thread, two while each holds 16 MiB of
    # work; none over 64 MiB of input.
    ([100_000] * 2000, 1, 3),
    ([100_000] * 2000, 2, 4),
    ([100_000] * 2000, 4, 8),
    ([100_000] * 2000, 8, 8),
    # Little work for the threads: fewer partitions than threads.
    ([100_000] * 2000, 32, 14),
    ([600] * 2000, 8, 3),                 # 1.2 MB of small files
    ([10] * 3, 8, 1),                     # few files: one partition
    # 2 GB: none over 64 MiB of input, in whole rounds of the threads.
    ([10**6] * 2000, 1, 30),
    ([10**6] * 2000, 8, 32),
    (unequal(3000, 2 * 10**6, seed=5), 8, 48),  # 3 GB of unequal sizes
])
def test_partitions_follow_the_bytes_and_the_worker_threads(sizes, threads, count):
    runs = partitions(sizes, threads=threads)
    assert [i for r in runs for i in r] == list(range(len(sizes)))
    assert len(runs) == count
    assert len(runs) <= threads or len(runs) % threads == 0
    # About equal work: each run is within about one file of its share,
    # so no two differ by more than two of the largest (a file larger
    # than a share is a run of its own).
    weights = [sum(sizes[i] + FILE_WEIGHT for i in r) for r in runs if len(r) > 1]
    assert max(weights) - min(weights) <= 2 * (max(sizes) + FILE_WEIGHT)
    assert all(sum(sizes[i] for i in r) <= MAX_PARTITION_BYTES or len(r) == 1 for r in runs)


def test_a_large_file_is_a_partition_of_its_own():
    runs = partitions([100, 100, 10**8, 100], threads=1, size=1000)
    assert [list(r) for r in runs] == [[0, 1], [2], [3]]
    # By default too, when it outweighs a partition's share of the work.
    sizes = [10**5] * 500 + [10**9] + [10**5] * 500
    runs = partitions(sizes, threads=4)
    assert range(500, 501) in runs
    assert [i for r in runs for i in r] == list(range(len(sizes)))


def test_fsspec_urls_are_read_like_paths(archive):
    import fsspec

    memory = fsspec.filesystem("memory")
    paths = sorted((archive / "in").glob("*.fields"))[:30]
    for p in paths:
        memory.pipe_file(f"/arch/{p.name}", p.read_bytes())
    expected = [(f"memory:///arch/{p.name}", fieldsfilter.read(p).to_json()) for p in paths]
    urls = [u for u, _ in expected]
    for given in ("memory://arch/*.fields", "memory://arch", urls):
        bag = read_fields(given, blocksize=4096)
        assert bag.npartitions > 1
        got = bag.map(lambda d: (d.path, d.to_json())).compute(scheduler="sync")
        assert got == expected
    with pytest.raises(FileNotFoundError) as caught:
        read_fields(["memory://arch/gone.fields"])
    assert caught.value.filename == "memory://arch/gone.fields"
    with pytest.raises(FileNotFoundError, match="no file matches"):
        read_fields("memory://arch/*.nothing")

"""read_fields(...).compute() on a LocalCluster of worker processes under
faults: a worker killed part-way, a file that cannot be read or that
vanished after the bag was made. Every wait is bounded."""
from __future__ import annotations

import os
import signal
import time

import pytest

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")
pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")

import fieldsfilter  # noqa: E402
from dask_cluster import BOUND, serve, wait_for  # noqa: E402,F401
from fieldsfilter.dask import read_fields  # noqa: E402
from generate import write_files  # noqa: E402


@pytest.fixture
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster, timeout=BOUND) as c:
        yield c


def _converted(doc):
    return doc.path.rsplit("/", 1)[1], doc.to_json()


def test_a_worker_killed_part_way_leaves_the_result_complete(client, serve, tmp_path):
    paths = write_files(tmp_path / "in", 200, seed=24)
    expected = [(p.name, fieldsfilter.read(p).to_json()) for p in paths]
    server = serve(tmp_path)
    server.delay = 0.01
    bag = read_fields(f"{server.url}/in/*.fields", blocksize=2048)
    assert bag.npartitions > 20
    future = client.compute(bag.map(_converted))
    wait_for(lambda: sum(server.requests.values()) >= 60, "reads")
    victim = next(iter(client.run(os.getpid).values()))
    os.kill(victim, signal.SIGKILL)
    assert future.result(timeout=BOUND) == expected
    # The killed worker's partitions, those it had read too, were read again.
    assert sum(server.requests.values()) > 200
    assert victim not in client.run(os.getpid).values()


def test_a_file_that_cannot_be_read_is_named_without_a_hang(client, serve, tmp_path):
    paths = write_files(tmp_path / "in", 40, seed=25)
    bag = read_fields([str(p) for p in paths], blocksize=1024)
    paths[17].unlink()  # vanished after the bag was made
    start = time.monotonic()
    with pytest.raises(FileNotFoundError) as caught:
        client.compute(bag).result(timeout=BOUND)
    assert str(paths[17]) in str(caught.value)
    assert time.monotonic() - start < BOUND

    server = serve(tmp_path)
    server.failing = {"/in/msg00003.fields"}
    with pytest.raises(OSError) as caught:
        client.compute(read_fields(f"{server.url}/in/*.fields")).result(timeout=BOUND)
    assert f"{server.url}/in/msg00003.fields" in str(caught.value)
    assert "403" in str(caught.value)

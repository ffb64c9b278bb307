"""Reads in threads: each has an instance of its own and runs without
the GIL."""
from __future__ import annotations

import random
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import fieldsfilter
from generate import document


def test_threads_read_different_documents_at_once():
    rng = random.Random(3)
    inputs = [document(rng) * rng.randint(1, 200) for _ in range(64)]
    expected = [fieldsfilter.read(data).to_json() for data in inputs]
    barrier = threading.Barrier(8)

    def convert(i):
        if i < 8:
            barrier.wait()  # the first eight start together
        return fieldsfilter.read(inputs[i], buffer_kb=1 + i % 3).to_json()

    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(convert, range(len(inputs)))) == expected
    with ThreadPoolExecutor(4) as pool:
        streamed = list(pool.map(lambda d: list(fieldsfilter.iter_events(d)), inputs[:8]))
    assert streamed == [fieldsfilter.read(d).events() for d in inputs[:8]]


def test_the_gil_is_released_while_the_filter_reads():
    # One read of some 100 MB takes a good fraction of a second in native
    # code. Were the GIL held through it, this thread would stand still
    # that long; released, it goes on ticking every few milliseconds.
    data = b"<p>" + b"text without markup " * 5_000_000 + b"</p>"
    done = threading.Event()
    took = []

    def reader():
        started = time.perf_counter()
        fieldsfilter.read(data)
        took.append(time.perf_counter() - started)
        done.set()

    thread = threading.Thread(target=reader)
    last = time.perf_counter()
    longest = 0.0
    thread.start()
    while not done.is_set():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
        time.sleep(0.001)
    thread.join()
    assert took[0] > 0.1, "the read was too short to tell"
    assert longest < took[0] / 2, f"this thread stood still {longest:.3f}s of a {took[0]:.3f}s read"

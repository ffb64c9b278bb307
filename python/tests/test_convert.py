"""fieldsfilter.convert: the formats against fieldsdump over every input
of the corpora, then whole runs on a real deployment (a `dask scheduler`
and two `dask worker` processes on 127.0.0.1): from a folder, from HTTP
on loopback, into fsspec's memory file system, and under faults."""
from __future__ import annotations

import io
import os
import re
import signal
from pathlib import Path

import pytest

pytest.importorskip("dask.bag")
pytest.importorskip("distributed")
pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")

from dask_cluster import (BOUND, deploy, reference, run_convert, serve,  # noqa: E402,F401
                          start_convert, tree, wait_for)
from fieldsfilter import _output, convert  # noqa: E402
from generate import write_files  # noqa: E402

FORMATS = ("json", "text", "events")
SUMMARY = re.compile(r"^fieldsfilter-convert: (\d+) of (\d+) files converted, (\d+) up to date, "
                     r"(\d+) failed, [\d.]+ MB, [\d.]+ s", re.M)


def summary(stderr: str) -> tuple:
    found = SUMMARY.findall(stderr)
    assert len(found) == 1, stderr
    return tuple(int(n) for n in found[0])


def corpora(tree_root: Path) -> list:
    """Every input of tests/cases, the examples and both fuzz corpora, by folder."""
    folders = [tree_root / "tests/cases", tree_root / "examples",
               *sorted(p for p in (tree_root / "fuzz/corpus").iterdir() if p.is_dir())]
    return [(f, sorted(p for p in f.iterdir() if p.is_file() and p.suffix not in {".events", ".md",
                                                                                ".json", ".txt"}))
            for f in folders]


@pytest.mark.parametrize("fmt", FORMATS)
def test_each_format_is_fieldsdumps_to_the_byte(fmt, tree, tmp_path, fieldsdump):
    checked = 0
    for n, (folder, files) in enumerate(corpora(tree)):
        out = tmp_path / str(n)
        fieldsdump("-f", fmt, "-o", out, *files)
        for f in files:
            made = io.BytesIO()
            _output.write(str(f), fmt, made, None)
            expected = (out / f"{f.stem}.{_output.SUFFIXES[fmt]}").read_bytes()
            assert made.getvalue() == expected, f
            checked += 1
    assert checked > 1000


def test_a_folder_converts_through_the_scheduler_like_fieldsdump(deploy, tmp_path, fieldsdump):
    cluster = deploy()
    write_files(tmp_path / "in", 2000, seed=2000)
    (tmp_path / "in" / "sub").mkdir()
    write_files(tmp_path / "in" / "sub", 3, seed=3)
    expected = reference(fieldsdump, tmp_path / "in", tmp_path / "ref", "json")
    expected.update({f"sub/{k}": v for k, v in
                     reference(fieldsdump, tmp_path / "in" / "sub", tmp_path / "ref-sub", "json").items()})

    done = run_convert(tmp_path / "in", "--to", tmp_path / "out", "--scheduler", cluster.address)
    assert done.returncode == 0, done.stderr
    assert summary(done.stderr) == (2003, 2003, 0, 0)
    assert tree(tmp_path / "out") == expected
    # Quiet but for the summary when standard error is no terminal.
    assert done.stderr.count("\n") == 1 and done.stdout == ""

    # A rerun converts only what is missing or older than its input.
    (tmp_path / "out" / "msg00005.json").unlink()
    os.utime(tmp_path / "in" / "msg00006.fields", (2e9, 2e9))
    again = run_convert(tmp_path / "in", "--to", tmp_path / "out", "--scheduler", cluster.address)
    assert again.returncode == 0, again.stderr
    assert summary(again.stderr) == (2, 2003, 2001, 0)
    assert tree(tmp_path / "out") == expected

    # The other formats, on a glob of some of the files.
    for fmt in ("text", "events"):
        want = reference(fieldsdump, tmp_path / "in", tmp_path / f"ref-{fmt}", fmt)
        done = run_convert(tmp_path / "in" / "msg001*.fields", "--to", tmp_path / fmt, "-f", fmt,
                           "--scheduler", cluster.address)
        assert done.returncode == 0, done.stderr
        assert tree(tmp_path / fmt) == {k: v for k, v in want.items() if k.startswith("msg001")}


def test_an_http_source_into_memory_is_converted_by_the_workers(deploy, serve, tmp_path, fieldsdump):
    def memory_outputs(root: str):  # sent to the workers by value
        from fsspec.implementations.memory import MemoryFileSystem

        return {k: f.getvalue() for k, f in MemoryFileSystem.store.items() if k.startswith(root)}

    cluster = deploy()
    write_files(tmp_path / "in", 300, seed=300)
    expected = reference(fieldsdump, tmp_path / "in", tmp_path / "ref", "events")
    server = serve(tmp_path)
    status = convert.run(f"{server.url}/in/*.fields", "memory://converted", format="events",
                         client=cluster.client, err=io.StringIO())
    assert status == 0
    # The workers wrote into their own memory; nothing came through here.
    assert memory_outputs("/converted") == {}
    written = {}
    for outputs in cluster.client.run(memory_outputs, "/converted").values():
        written.update({k.rsplit("/", 1)[1]: v for k, v in outputs.items()})
    assert written == expected
    assert sum(server.requests.values()) == 300


def test_a_worker_killed_part_way_leaves_the_result_complete(deploy, serve, tmp_path, fieldsdump):
    cluster = deploy()
    write_files(tmp_path / "in", 300, seed=301)
    expected = reference(fieldsdump, tmp_path / "in", tmp_path / "ref", "json")
    server = serve(tmp_path)
    server.delay = 0.01  # some 1.5 s of work for the two workers
    run = start_convert(f"{server.url}/in/*.fields", "--to", tmp_path / "out", "--scheduler",
                        cluster.address, "--partition-size", 4096)
    try:
        wait_for(lambda: len(list((tmp_path / "out").glob("*.json"))) >= 30, "outputs", process=run)
        cluster.kill_worker(0)
        _, err = run.communicate(timeout=BOUND)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert run.returncode == 0, err
    assert summary(err) == (300, 300, 0, 0)
    assert tree(tmp_path / "out") == expected  # nothing missing, nothing partial, no temporary


def test_a_client_killed_part_way_then_rerun_converts_only_the_rest(deploy, serve, tmp_path, fieldsdump):
    cluster = deploy()
    write_files(tmp_path / "in", 300, seed=302)
    expected = reference(fieldsdump, tmp_path / "in", tmp_path / "ref", "json")
    server = serve(tmp_path)
    server.delay = 0.01
    out = tmp_path / "out"
    source = f"{server.url}/in/*.fields"
    first = start_convert(source, "--to", out, "--scheduler", cluster.address, "--partition-size", 4096)
    try:
        wait_for(lambda: len(list(out.glob("*.json"))) >= 40, "outputs", process=first)
    finally:
        os.killpg(first.pid, signal.SIGKILL)
        first.wait(BOUND)
    # Whatever has its final name is complete.
    at_kill = {p.name: p.stat().st_mtime_ns for p in out.glob("*.json")}
    for name in at_kill:
        assert (out / name).read_bytes() == expected[name]
    assert len(at_kill) < 300

    again = run_convert(source, "--to", out, "--scheduler", cluster.address)
    assert again.returncode == 0, again.stderr
    converted, total, up_to_date, failed = summary(again.stderr)
    assert total == 300 and failed == 0 and converted + up_to_date == 300
    assert up_to_date >= len(at_kill) and converted > 0
    assert tree(out) == expected
    # What the first run finished was not converted again.
    assert all((out / n).stat().st_mtime_ns == t for n, t in at_kill.items())


def test_unreadable_inputs_are_named_and_the_rest_converted(deploy, serve, tmp_path, fieldsdump):
    cluster = deploy()
    write_files(tmp_path / "in", 120, seed=303)
    expected = reference(fieldsdump, tmp_path / "in", tmp_path / "ref", "json")
    server = serve(tmp_path)
    server.failing = {"/in/msg00042.fields"}
    done = run_convert(f"{server.url}/in/*.fields", "--to", tmp_path / "http", "--scheduler",
                       cluster.address)
    assert done.returncode == 1
    assert summary(done.stderr) == (119, 120, 0, 1)
    bad = f"'{server.url}/in/msg00042.fields'"
    assert f"fieldsfilter-convert: cannot read {bad}: " in done.stderr and "403" in done.stderr
    assert done.stderr.rstrip().endswith(bad)  # named in the summary too
    assert tree(tmp_path / "http") == {k: v for k, v in expected.items() if k != "msg00042.json"}

    # On a local disk: an input that vanished (a link to nothing).
    (tmp_path / "in" / "msg00050.fields").unlink()
    (tmp_path / "in" / "msg00050.fields").symlink_to(tmp_path / "nowhere")
    done = run_convert(tmp_path / "in", "--to", tmp_path / "local", "--scheduler", cluster.address)
    assert done.returncode == 1
    assert summary(done.stderr) == (119, 120, 0, 1)
    assert re.search(r"cannot read '[^']*msg00050\.fields': No such file or directory", done.stderr)
    assert tree(tmp_path / "local") == {k: v for k, v in expected.items() if k != "msg00050.json"}


def test_the_command_refuses_what_it_cannot_do(tmp_path):
    write_files(tmp_path / "in", 2, seed=4)
    (tmp_path / "in" / "msg00000.json").write_text("{}")  # an input of the glob below
    cases = [
        (["--to", tmp_path / "out"], 2, "SOURCE"),
        ([tmp_path / "in", "--to", tmp_path / "out", "--workers", "0"], 2, "positive"),
        ([tmp_path / "in", "--to", tmp_path / "out", "--workers", "1", "--scheduler", "x"], 2,
         "not allowed with"),
        ([tmp_path / "nothing", "--to", tmp_path / "out", "--workers", "1"], 1, "no such file or folder"),
        ([tmp_path / "in" / "msg0000*", "--to", tmp_path / "in", "--workers", "1"], 1,
         "it is an input"),
    ]
    for args, status, said in cases:
        done = run_convert(*args)
        assert done.returncode == status, (args, done.stderr)
        assert said in done.stderr, (args, done.stderr)


class _Terminal(io.StringIO):
    def __init__(self, terminal: bool) -> None:
        super().__init__()
        self.terminal = terminal

    def isatty(self) -> bool:
        return self.terminal


def test_progress_is_drawn_on_a_terminal_only():
    for terminal in (True, False):
        err = _Terminal(terminal)
        progress = convert.Progress(err, total=10, total_bytes=2_000_000)
        progress.draw(3, 600_000, final=True)
        progress.clear()
        if terminal:
            assert "\r3/10 files, 0.6/2.0 MB, " in err.getvalue() and "files/s" in err.getvalue()
            assert err.getvalue().endswith("\r")  # the line is cleared again
        else:
            assert err.getvalue() == ""

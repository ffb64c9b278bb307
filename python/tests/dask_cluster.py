"""What the Dask tests share: a folder served over HTTP on loopback (slow
or failing on demand), a real deployment of `dask scheduler` and `dask
worker` processes, and fieldsdump's outputs to compare with. Every
process started here is killed when its fixture ends, whatever happened."""
from __future__ import annotations

import http.server
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Set

import pytest

import fieldsfilter

#: The longest any start, stop or run in these tests may take.
BOUND = 90


class _Listener(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # fsspec asks for the sizes of many files at once: a short queue of
    # connections would drop some, to be tried again seconds later.
    request_queue_size = 1024


class Server:
    """A folder on http://127.0.0.1:PORT/, its listings as HTML pages of
    links. `delay` slows each file's GET; a path in `failing` answers
    403; `requests` counts the GETs of each file."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.delay = 0.0
        self.failing: Set[str] = set()
        self.requests: Dict[str, int] = {}
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):  # type: ignore[no-untyped-def]
                super().__init__(*args, directory=str(root), **kwargs)

            def do_GET(self) -> None:
                if self.path.endswith(".fields"):
                    server.requests[self.path] = server.requests.get(self.path, 0) + 1
                    if self.path in server.failing:
                        self.send_error(403, "Forbidden")
                        return
                    time.sleep(server.delay)
                super().do_GET()

            def log_message(self, *args) -> None:  # type: ignore[no-untyped-def]
                pass

        self._httpd = _Listener(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def close(self) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()


@pytest.fixture
def serve() -> Iterator:
    """serve(folder) -> a Server of that folder, shut down at the end."""
    servers: List[Server] = []

    def start(root: Path) -> Server:
        servers.append(Server(root))
        return servers[-1]

    yield start
    for s in servers:
        s.close()


def _dask_command(role: str) -> List[str]:
    """`dask scheduler` / `dask worker` of Debian's python3-distributed
    (older releases have only dask-scheduler / dask-worker)."""
    if shutil.which("dask"):
        return [shutil.which("dask") or "dask", role]
    single = shutil.which(f"dask-{role}")
    if single:
        return [single]
    pytest.fail(f"neither `dask {role}` nor `dask-{role}` is installed (python3-distributed)")


class Deployment:
    """A scheduler and worker processes on 127.0.0.1, each a process of
    its own as on separate machines, and a client of them."""

    def __init__(self, folder: Path, workers: int, threads: int) -> None:
        self.processes: List[subprocess.Popen] = []
        self.workers: List[subprocess.Popen] = []
        self.client = None
        try:
            self._launch(folder, workers, threads)
        except BaseException:
            self.close()
            raise

    def _launch(self, folder: Path, workers: int, threads: int) -> None:
        # The workers import the package under test from where this
        # interpreter has it, and load the same filter library.
        package = str(Path(fieldsfilter.__file__).resolve().parents[1])
        self.env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
            FIELDSFILTER_LIBRARY=fieldsfilter.default_filter().path)
        scheduler_file = folder / "scheduler.json"
        self._start(_dask_command("scheduler") + [
            "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--no-show",
            "--scheduler-file", str(scheduler_file)], folder / "scheduler.log")
        deadline = time.monotonic() + BOUND
        while not scheduler_file.exists():
            self._check_running()
            if time.monotonic() > deadline:
                raise TimeoutError("the scheduler did not start")
            time.sleep(0.1)
        import json

        while True:
            try:
                self.address = json.loads(scheduler_file.read_text())["address"]
                break
            except (ValueError, KeyError):
                time.sleep(0.1)
        for n in range(workers):
            self.workers.append(self._start(_dask_command("worker") + [
                self.address, "--nworkers", "1", "--nthreads", str(threads), "--no-nanny",
                "--no-dashboard", "--host", "127.0.0.1", "--local-directory", str(folder / f"w{n}"),
                "--death-timeout", str(BOUND)], folder / f"worker{n}.log"))
        from distributed import Client

        self.client = Client(self.address, timeout=BOUND)
        self.client.wait_for_workers(workers, timeout=BOUND)

    def _start(self, command: List[str], log: Path) -> subprocess.Popen:
        with open(log, "wb") as out:
            p = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                 start_new_session=True)
        self.processes.append(p)
        return p

    def _check_running(self) -> None:
        for p in self.processes:
            if p.poll() is not None:
                raise RuntimeError(f"{p.args} ended with status {p.returncode}")

    def kill_worker(self, n: int) -> None:
        os.killpg(self.workers[n].pid, signal.SIGKILL)
        self.workers[n].wait(BOUND)

    def close(self) -> None:
        if self.client is not None:
            try:
                self.client.close(timeout=10)
            except Exception:
                pass
        # The workers first, each told to stop while the scheduler still
        # answers; then the scheduler. Killed when that takes too long.
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(BOUND)


@pytest.fixture
def deploy(tmp_path_factory) -> Iterator:
    """deploy(workers=2, threads=2) -> a running Deployment, stopped at the end."""
    made: List[Deployment] = []

    def start(workers: int = 2, threads: int = 2) -> Deployment:
        made.append(Deployment(tmp_path_factory.mktemp("deployment"), workers, threads))
        return made[-1]

    yield start
    for d in made:
        d.close()


def reference(fieldsdump, inputs: Path, out: Path, fmt: str) -> Dict[str, bytes]:
    """fieldsdump -f FMT -o OUT over the *.fields of INPUTS: name to bytes."""
    fieldsdump("-f", fmt, "-o", out, inputs)
    return {p.name: p.read_bytes() for p in out.iterdir()}


def tree(folder: Path) -> Dict[str, bytes]:
    """Every file under `folder`, by its name relative to it."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def run_convert(*args: object, timeout: float = BOUND) -> subprocess.CompletedProcess:
    """python -m fieldsfilter.convert ARGS, bounded in time: on a timeout
    it is killed with every process it started (a local cluster's)."""
    p = start_convert(*args)
    try:
        out, err = p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    return subprocess.CompletedProcess(p.args, p.returncode, out, err)


def start_convert(*args: object) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-m", "fieldsfilter.convert", *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def wait_for(condition, what: str, timeout: float = BOUND, process: Optional[subprocess.Popen] = None) -> None:  # type: ignore[no-untyped-def]
    deadline = time.monotonic() + timeout
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError(f"ended before {what}: {process.stderr.read() if process.stderr else ''}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {timeout} s")
        time.sleep(0.02)

"""Sources that misbehave: file objects whose read, readinto, seek or tell
answer nonsense or raise, files closed by another thread part-way, and
buffers that someone tries to resize or free while they are read. Each
ends in an exception that names what went wrong, never in a crash, a
hang, or a document passed off as whole; events streamed before the
failure are the true document's first events."""
from __future__ import annotations

import errno
import faulthandler
import io
import mmap
import random
import re
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import fieldsfilter
from generate import document

# A tag whose name ends exactly at the end of the first 1 KB buffer makes
# the filter seek part-way (to offset 1024); the document after it has
# fields, broken UTF-8 and entities, some 6 KB. It ends inside a tag left
# open, so bytes appended to it change nothing in the document.
DATA = (b"x" * (1024 - len(b"<begin_tag ")) + b"<begin_tag type='MAIL_TO'>to<end_tag>\n"
        + b"".join(document(random.Random(24)) for _ in range(30)) + b"<left open ")
KB = 1  # the buffer of every read here: one refill per KB of DATA
GOOD = fieldsfilter.read(DATA, buffer_kb=KB)


@pytest.fixture(autouse=True)
def hang_guard():
    # A hang ends the run with every thread's traceback instead of
    # holding CI until its own timeout.
    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def isolated(code: str) -> str:
    """Runs `code` in a fresh interpreter (DATA and GOOD defined), so that
    memory corruption or a crash fails this test alone; its output."""
    prelude = textwrap.dedent(f"""\
        import io, sys, threading
        sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})
        import fieldsfilter
        from test_misbehaving_sources import DATA, GOOD, KB
        """)
    try:
        done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired as hung:
        raise AssertionError(f"the child hung: {hung.stderr}") from None
    assert done.returncode == 0, f"the child ended with {done.returncode}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def outcome(call, source):
    """What the read gives (read or iter_events): its exception, with the
    events streamed before it."""
    seen = []
    try:
        if call is fieldsfilter.read:
            call(source, buffer_kb=KB)
        else:
            for event in call(source, buffer_kb=KB):
                seen.append(event)
    except BaseException as failure:  # KeyboardInterrupt is among the cases
        return failure, seen
    raise AssertionError("the read was taken for good")


class Reader:
    """DATA behind read, seek and tell only (no readinto). From the moment
    `when(position, args)` holds for a call of `method`, `fault(self,
    real, *args)` answers that and every later call of it in place of
    the real one."""

    def __init__(self, method, when, fault):
        self._f = io.BytesIO(DATA)
        self._method, self._when, self._fault = method, when, fault
        self.fired = False
        self.raised = None

    def _call(self, name, real, *args):
        if name == self._method and (self.fired or self._when(self._f.tell(), args)):
            self.fired = True
            return self._fault(self, real, *args)
        return real(*args)

    def read(self, n=-1):
        return self._call("read", self._f.read, n)

    def seek(self, offset, whence=0):
        return self._call("seek", self._f.seek, offset, whence)

    def tell(self):
        return self._call("tell", self._f.tell)

    def seekable(self):
        return True

    def raise_(self, failure):
        if self.raised is None:  # the first is the one to come out
            self.raised = failure
        raise failure


class ReadIntoReader(Reader):
    def readinto(self, buffer):
        return self._call("readinto", self._f.readinto, buffer)


def past_first_kb(position, args):
    return position >= 1024


def at_the_end(position, args):
    return position >= len(DATA)


def seek_part_way(position, args):
    offset, whence = args
    return whence == 0 and offset != 0  # the seeks before the first read go to the start


def at_once(position, args):
    return True


def seek_to_end(position, args):
    return args == (0, 2)


def overfill(self, real, buffer):
    real(buffer)
    return len(buffer) + 1


def read_more(self, real, n):
    return real(n) + b"!" * (n + 1)


def tell_off_by_one(self, real):
    return real() + 1


def seek_elsewhere(self, real, offset, whence=0):
    return real(offset - 100, whence)


# (case, reader class, method, when, fault, exception, message pattern)
CASES = [
    ("readinto more than the buffer", ReadIntoReader, "readinto", past_first_kb, overfill,
     ValueError, r"readinto\(\).*more"),
    ("readinto a count past 64 bits", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: 1 << 70, ValueError, r"readinto\(\).*more"),
    ("readinto a negative count", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: -1, ValueError, r"readinto\(\).*negative"),
    ("readinto None", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: None, TypeError, r"readinto\(\).*None"),
    ("readinto a str", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: "3", TypeError, r"readinto\(\).*str"),
    ("readinto a float", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: 3.0, TypeError, r"readinto\(\).*float"),
    ("readinto raises part-way", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: self.raise_(OSError(errno.EIO, "the disk went away")), OSError, "disk"),
    ("readinto raises at the end", ReadIntoReader, "readinto", at_the_end,
     lambda self, real, b: self.raise_(OSError(errno.EIO, "the disk went away")), OSError, "disk"),
    ("readinto is interrupted", ReadIntoReader, "readinto", past_first_kb,
     lambda self, real, b: self.raise_(KeyboardInterrupt()), KeyboardInterrupt, ""),
    ("read more than asked", Reader, "read", past_first_kb, read_more, ValueError, r"read\(\).*more"),
    ("read a str", Reader, "read", past_first_kb,
     lambda self, real, n: real(n).decode("latin-1"), TypeError, r"read\(\).*str.*binary"),
    ("read None", Reader, "read", past_first_kb, lambda self, real, n: None, TypeError,
     r"read\(\).*None"),
    ("read raises part-way", Reader, "read", past_first_kb,
     lambda self, real, n: self.raise_(ZeroDivisionError("in read")), ZeroDivisionError, "in read"),
    ("tell off by one", ReadIntoReader, "tell", past_first_kb, tell_off_by_one, ValueError, r"tell\(\)"),
    ("tell stuck at 0", ReadIntoReader, "tell", past_first_kb, lambda self, real: 0, ValueError,
     r"tell\(\)"),
    ("tell negative", ReadIntoReader, "tell", past_first_kb, lambda self, real: -1, ValueError,
     r"tell\(\)"),
    ("tell a str", ReadIntoReader, "tell", past_first_kb, lambda self, real: str(real()), TypeError,
     r"tell\(\).*str"),
    ("tell None", ReadIntoReader, "tell", past_first_kb, lambda self, real: None, TypeError,
     r"tell\(\).*None"),
    ("tell raises part-way", ReadIntoReader, "tell", past_first_kb,
     lambda self, real: self.raise_(OSError(errno.EIO, "no position")), OSError, "no position"),
    ("seek lands elsewhere", ReadIntoReader, "seek", seek_part_way, seek_elsewhere, ValueError,
     r"seek\("),
    ("seek a wrong position", ReadIntoReader, "seek", seek_part_way,
     lambda self, real, offset, whence=0: real(offset, whence) + 1, ValueError, r"seek\("),
    ("seek a str", ReadIntoReader, "seek", seek_part_way,
     lambda self, real, offset, whence=0: str(real(offset, whence)), TypeError, r"seek\(.*str"),
    ("seek raises part-way", ReadIntoReader, "seek", seek_part_way,
     lambda self, real, offset, whence=0: self.raise_(OSError(errno.ESPIPE, "cannot go there")),
     OSError, "cannot go there"),
    ("tell raises at once", ReadIntoReader, "tell", at_once,
     lambda self, real: self.raise_(ValueError("I/O operation on closed file.")), ValueError, "closed"),
    ("tell a str at once", ReadIntoReader, "tell", at_once, lambda self, real: "0", TypeError,
     r"tell\(\).*str"),
    ("seek to the end raises", ReadIntoReader, "seek", seek_to_end,
     lambda self, real, offset, whence=0: self.raise_(OSError(errno.EIO, "no end")), OSError, "no end"),
    ("seek to the end before the start", ReadIntoReader, "seek", seek_to_end,
     lambda self, real, offset, whence=0: -5, ValueError, r"seek\("),
]


@pytest.mark.parametrize("call", [fieldsfilter.read, fieldsfilter.iter_events],
                         ids=["read", "iter_events"])
@pytest.mark.parametrize("case, kind, method, when, fault, error, pattern", CASES, ids=[c[0] for c in CASES])
def test_a_misbehaving_file_object_is_named(call, case, kind, method, when, fault, error, pattern):
    source = kind(method, when, fault)
    failure, seen = outcome(call, source)
    assert source.fired, "the fault never came into play"
    assert isinstance(failure, error), f"{type(failure).__name__}: {failure}"
    assert failure is source.raised or source.raised is None, "not the file object's own exception"
    assert re.search(pattern, str(failure)), str(failure)
    assert seen == GOOD.events()[:len(seen)], "an event that is not the document's"


def test_an_honest_reader_with_short_reads_gives_the_document():
    # The control for the cases above: the same sources without a fault,
    # reading one to 1024 bytes at a time, give the document.
    rng = random.Random(5)
    source = ReadIntoReader("readinto", at_once, lambda self, real, b: real(b[:rng.randint(1, len(b))]))
    assert fieldsfilter.read(source, buffer_kb=KB).to_json() == GOOD.to_json()
    source = Reader("read", at_once, lambda self, real, n: real(rng.randint(1, n)))
    assert list(fieldsfilter.iter_events(source, buffer_kb=KB)) == GOOD.events()


def test_a_readinto_that_keeps_its_buffer_cannot_write_into_the_filter():
    # The file object keeps a view of every buffer it was handed and,
    # after each read, scribbles over all the earlier ones; once the read
    # is over it scribbles again. Whatever it writes must land in memory
    # of its own, never in the filter's buffer (a wrong document) or in
    # memory freed after the read (a crash, or heap corruption).
    print(isolated("""
        class Keeper(io.BytesIO):
            kept = []
            def scribble(self):
                for old in self.kept:
                    try:
                        old[:] = b"<" * len(old)
                    except (ValueError, TypeError):  # released: it cannot be written
                        pass
            def readinto(self, buffer):
                n = super().readinto(buffer)
                self.scribble()
                self.kept.append(buffer[:])
                self.kept.append(memoryview(buffer))
                return n
        for call in ("read", "iter_events"):
            for round in range(20):
                source = Keeper(DATA)
                if call == "read":
                    got = fieldsfilter.read(source, buffer_kb=KB).events()
                else:
                    got = list(fieldsfilter.iter_events(source, buffer_kb=KB))
                source.scribble()
                assert got == GOOD.events(), (call, round)
                junk = [bytes(1000) for _ in range(1000)]
        print("same document each time")
        """))


def _wait(event: threading.Event) -> None:
    assert event.wait(10), "the other thread never came"


@pytest.mark.parametrize("buffered", [False, True], ids=["FileIO", "BufferedReader"])
def test_a_file_closed_by_another_thread_part_way(tmp_path, buffered):
    path = tmp_path / "data.fields"
    path.write_bytes(DATA)
    reached, closed = threading.Event(), threading.Event()

    def readinto(self, buffer):
        # Once past the first KB, waits for the other thread to close it.
        if not reached.is_set() and self.tell() >= 1024:
            reached.set()
            _wait(closed)
        return super(type(self), self).readinto(buffer)

    if buffered:
        source = type("Watched", (io.BufferedReader,), {"readinto": readinto})(io.FileIO(path))
    else:
        source = type("Watched", (io.FileIO,), {"readinto": readinto})(path)

    def closer():
        _wait(reached)
        source.close()
        closed.set()

    thread = threading.Thread(target=closer)
    thread.start()
    with pytest.raises(ValueError, match="closed file"):
        fieldsfilter.read(source, buffer_kb=KB)
    thread.join()
    assert source.closed


def test_a_file_closed_while_its_events_stream():
    # iter_events reads on a thread of its own; here the consumer closes
    # the file under it after a few events.
    source = io.BufferedReader(io.BytesIO(DATA * 200), buffer_size=4096)
    seen = []
    with pytest.raises(ValueError, match="closed file"):
        for event in fieldsfilter.iter_events(source, buffer_kb=KB):
            seen.append(event)
            if len(seen) == 100:
                source.close()
    assert len(seen) < len(GOOD.events()) * 200
    assert seen == fieldsfilter.read(DATA * 200).events()[:len(seen)]


def test_closing_the_stream_while_a_slow_read_is_under_way_returns():
    # The reading thread sits in a slow Python read (past the first batch
    # of events) when the consumer stops: stopping waits for that read,
    # not for the rest of the file, and not forever.
    for stop in ("close", "drop"):
        slow = threading.Event()

        class Slow(io.BytesIO):
            def readinto(self, buffer):
                if self.tell() >= 200 * 1024:
                    slow.set()
                    time.sleep(0.2)
                return super().readinto(buffer)

        events = fieldsfilter.iter_events(Slow(DATA * 200), buffer_kb=KB)
        first = [next(events) for _ in range(5)]
        _wait(slow)
        started = time.perf_counter()
        if stop == "close":
            events.close()
        else:
            del events
        assert time.perf_counter() - started < 2, stop
        assert first == GOOD.events()[:5]


def test_a_bytearray_cannot_be_resized_while_its_events_stream():
    data = bytearray(DATA)
    events = fieldsfilter.iter_events(data, buffer_kb=KB)
    seen = [next(events) for _ in range(10)]
    for resize in (lambda: data.append(0), lambda: data.clear(), lambda: data.extend(bytes(1 << 20)),
                   lambda: data.__delitem__(slice(0, 100))):
        with pytest.raises(BufferError):
            resize()
    seen += events
    assert seen == GOOD.events()
    data.append(0)  # the read is over: the buffer is free again
    assert len(data) == len(DATA) + 1

    events = fieldsfilter.iter_events(data)
    next(events)
    events.close()
    data.clear()  # so is a stream closed early


def test_a_bytearray_cannot_be_resized_by_another_thread_during_a_read():
    # The read holds the buffer from before the filter starts to after it
    # ends. Bytes appended before the read took it fall into the tag DATA
    # leaves open and change nothing; once an append has been refused,
    # the next that succeeds must come as the read returns, not while
    # the filter is still at work.
    data = bytearray(DATA * 4000)  # some 25 MB: a read of a few tenths of a second
    expected = fieldsfilter.read(bytes(data)).to_json()
    started = threading.Event()
    result = []

    def reader():
        started.set()
        began = time.perf_counter()
        doc = fieldsfilter.read(data)
        ended = time.perf_counter()
        result.extend((doc.to_json(), ended - began, ended))

    thread = threading.Thread(target=reader)
    thread.start()
    _wait(started)
    refused = 0
    while thread.is_alive():
        try:
            data.append(0)
        except BufferError:
            refused += 1
        else:
            if refused:
                grown = time.perf_counter()
                thread.join()
                early = result[2] - grown
                assert early < result[1] / 10, \
                    f"the bytearray grew {early:.3f}s before a {result[1]:.3f}s read ended"
    thread.join()
    assert refused > 0, "the read was over before an append was tried"
    assert result[0] == expected
    data.clear()


def test_an_mmap_cannot_be_closed_while_it_is_read(tmp_path):
    path = tmp_path / "data.fields"
    path.write_bytes(DATA)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        events = fieldsfilter.iter_events(mapped, buffer_kb=KB)
        seen = [next(events) for _ in range(10)]
        with pytest.raises(BufferError):
            mapped.close()
        seen += events
        assert seen == GOOD.events()
        view = memoryview(mapped)
        events = fieldsfilter.iter_events(view, buffer_kb=KB)
        seen = [next(events) for _ in range(10)]
        with pytest.raises(BufferError):
            view.release()
        assert seen + list(events) == GOOD.events()
        view.release()
    assert mapped.closed


def test_a_dead_or_scattered_buffer_is_refused(tmp_path):
    view = memoryview(DATA)
    view.release()
    path = tmp_path / "data.fields"
    path.write_bytes(DATA)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    mapped.close()
    cases = [(view, ValueError, "released"), (mapped, ValueError, "closed"),
             (memoryview(DATA)[::2], BufferError, "contiguous")]
    for source, error, pattern in cases:
        for call in (fieldsfilter.read, lambda s: list(fieldsfilter.iter_events(s))):
            with pytest.raises(error, match=pattern):
                call(source)

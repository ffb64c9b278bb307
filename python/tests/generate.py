"""Random fields files that reach the parts of a document the formats
treat specially: repeated and unknown properties, fields left open, ends
without a begin, entities, every UTF-8 class and broken ones, control
characters and the characters JSON escapes, CR, LF and CR LF."""
from __future__ import annotations

import random

import fieldsfilter

NAMES = [p.name for p in fieldsfilter.PROPERTIES]

TEXTS = [
    "plain text", "Ünïcödé", "李小龙", "emoji \U0001F389", 'quote " and back\\slash',
    "tab\there", "ctl \x01\x1f\x7f", "&amp; &lt;x&gt; &quot;q&quot; &apos;", "&nbsp; &#39; &", "",
    "a < b > c", "{\"json\": [1, 2]}", "\u2028 line separator", "slash / solidus",
]
# Bytes that are not characters on their own: cut sequences, stray
# continuations, NUL, overlong NUL and LF, surrogate forms alone, as a
# pair, and a pair with an end_tag between its halves.
BROKEN = [b"\xc3", b"\x80", b"\xff", b"\x00", b"\xc0\x80", b"\xc0\x8a", b"\xed\xa0\x80",
          b"\xed\xb0\x80", b"\xed\xa0\xbd\xed\xb8\x80", b"\xed\xa0\x80<end_tag>\xed\xb0\x80",
          b"\xf0\x9f\x8e"]
ENDS = [b"\n", b"\r\n", b"\r", b"</p>", b"<p>"]


def document(rng: random.Random) -> bytes:
    out = bytearray()
    for _ in range(rng.randint(0, 12)):
        roll = rng.random()
        if roll < 0.45:
            name = rng.choice(NAMES) if rng.random() < 0.9 else "NOT_A_PROPERTY"
            out += f"<begin_tag type='{name}'>".encode()
            out += rng.choice(TEXTS).encode()
            if rng.random() < 0.1:
                out += rng.choice(ENDS) + rng.choice(TEXTS).encode()
            if rng.random() < 0.85:
                out += b"<end_tag>"
        elif roll < 0.55:
            out += b"<end_tag>"
        elif roll < 0.65:
            out += rng.choice(BROKEN)
        else:
            out += rng.choice(TEXTS).encode()
        out += rng.choice(ENDS) if rng.random() < 0.7 else b""
    return bytes(out)


def write_files(folder, count: int, seed: int) -> list:
    rng = random.Random(seed)
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        path = folder / f"msg{i:05d}.fields"
        path.write_bytes(document(rng))
        paths.append(path)
    return paths


def big_file(path, megabytes: int) -> None:
    """Concatenated messages, about `megabytes` MB, written in pieces."""
    rng = random.Random(7)
    messages = [document(rng) + b"\n" for _ in range(64)]
    block = b"".join(messages)
    with open(path, "wb") as f:
        written = 0
        while written < megabytes * 1024 * 1024:
            f.write(block)
            written += len(block)

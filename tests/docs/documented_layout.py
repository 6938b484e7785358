#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's table of the Molvane layout, held to the program.

Inputs with an even and an odd format chunk, a chunk to drop, a receiver
chunk and a chunk after the samples are converted by molvane; every row of
the table, its offset and width worked out for that input (N, D, and "(+1)"
when N is odd), must name the bytes the output holds there, and the rows
must cover the output exactly.

    documented_layout.py MOLVANE README [EMULATOR...]
"""
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

molvane, readme, runner = str(pathlib.Path(sys.argv[1]).resolve()), pathlib.Path(sys.argv[2]), sys.argv[3:]


def fail(why):
    sys.exit(f"FAIL: {why}")


def layout_rows():
    sync_docs = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "sync-docs"
    run = subprocess.run([sys.executable, str(sync_docs), "--table", "layout", "--readme", str(readme)],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fail("no layout table in the README")
    return [line.split("\t") for line in run.stdout.splitlines()]


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def check(n):
    fmt_body = struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16) + bytes(range(n - 16))
    payload = bytes(range(0x41, 0x41 + 34))
    samples = bytes(range(200)) + chunk(b"LIST", b"after the samples")
    head = b"WAVE" + chunk(b"fmt ", fmt_body) + chunk(b"junk", b"dropped") + chunk(b"rcvr", payload)
    data = b"data" + struct.pack("<I", 200) + samples
    riff_size = struct.pack("<I", len(head) + len(data))
    source = b"RIFF" + riff_size + head + data
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder)
        (path / "in.wav").write_bytes(source)
        run = subprocess.run(runner + [molvane, "in.wav"], cwd=folder, capture_output=True)
        if run.returncode != 0:
            fail(f"N = {n}: molvane exited {run.returncode}: {run.stdout!r}")
        out = (path / "molvane-in.wav").read_bytes()

    pad = n % 2
    values = {"N": n, "D": len(samples)}

    def number(expr):
        expr = expr.replace("(+1)", f"+ {pad}").replace("0 or 1", str(pad))
        return eval(expr, {}, values)  # the table's own arithmetic: numbers, N, D, +

    # What each row's words say the bytes are.
    def expected(content, width):
        tag = re.fullmatch(r"`(.{4})`", content)
        if tag:
            return tag.group(1).encode()
        hexes = re.search(r"`((?:[0-9a-f]{2} ?)+)`", content)
        if hexes:
            return bytes.fromhex(hexes.group(1))
        known = [
            ("the input's RIFF size, unchanged", riff_size),
            ("N, unchanged", struct.pack("<I", n)),
            ("the format chunk's body, unchanged", fmt_body),
            ("a zero pad byte when N is odd", b"\0" * width),
            ("the receiver payload", payload),
            ("the input's data size, unchanged", struct.pack("<I", 200)),
            ("every input byte after the data size field", samples),
        ]
        for words, value in known:
            if content.startswith(words):
                return value
        fail(f"the layout table's row \"{content}\" says nothing this test knows how to check")

    at = 0
    for offset, width, content in layout_rows():
        start, size = number(offset), number(width)
        if start != at:
            fail(f"N = {n}: the row \"{content}\" starts at {start}, after the rows before it end at {at}")
        want = expected(content, size)
        if len(want) != size or out[start:start + size] != want:
            fail(f"N = {n}: at {start} the output holds {out[start:start + size]!r}, the README says {content}")
        at = start + size
    if at != len(out):
        fail(f"N = {n}: the table covers {at} bytes of an output of {len(out)}")


for n in (16, 17, 18):
    check(n)
print("the README's layout table is the output, byte for byte, for format chunks of 16, 17 and 18 bytes")

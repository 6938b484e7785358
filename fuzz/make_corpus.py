#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz seed corpus: one small file per accepted format, per
header error code, and per chunk layout worth starting from (receiver
chunks, odd chunks with and without their pad, chunks after the data).

Run from anywhere: python3 fuzz/make_corpus.py (files go to fuzz/corpus/seed-*).
Beside them, under their hash names, are the inputs of longer fuzz runs that
reached new code, merged in with `molvane_fuzz -merge=1 fuzz/corpus NEW_DIR`;
an input that made the fuzzer fail is kept as fuzz/corpus/finding-* with its fix.
"""
import struct
from pathlib import Path

OUT = Path(__file__).with_name("corpus")


def chunk(tag, body, pad=True):
    c = tag + struct.pack("<I", len(body)) + body
    return c + (b"\0" if pad and len(body) % 2 else b"")


def fmt(tag=1, ch=2, align=4, bits=16, extra=b""):
    body = struct.pack("<HhIIhH", tag, ch, 8000, 8000 * align, align, bits) + extra
    return chunk(b"fmt ", body)


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


SAMPLES = bytes(range(1, 20))
DATA = chunk(b"data", SAMPLES, pad=False)

seeds = {
    "pcm8-mono": riff(fmt(1, 1, 1, 8), DATA),
    "pcm16-stereo": riff(fmt(), DATA),
    "pcm24-stereo": riff(fmt(1, 2, 6, 24), DATA),
    "float-stereo": riff(fmt(3, 2, 8, 32), DATA),
    "float-mono-ext": riff(fmt(3, 1, 4, 32, struct.pack("<H", 0)), DATA),
    "e00-empty": b"",
    "e01-rifx": b"RIFX" + riff(fmt(), DATA)[4:],
    "e02-not-wave": b"RIFF\0\0\0\0WAVX",
    "e03-list-first": riff(chunk(b"LIST", b"INFO"), fmt(), DATA),
    "e04-cut-size": riff(fmt(), DATA)[:18],
    "e05-extensible": riff(fmt(0xFFFE), DATA),
    "e06-three-channels": riff(fmt(1, 3, 6), DATA),
    "e07-cut-rate": riff(fmt(), DATA)[:26],
    "e08-cut-byterate": riff(fmt(), DATA)[:30],
    "e09-align-zero": riff(fmt(1, 2, 0), DATA),
    "e10-float-8bit": riff(fmt(3, 1, 1, 8), DATA),
    "e11-tiny-fmt": b"RIFF\0\0\0\0WAVEfmt \x0c\0\0\0" + riff(fmt(), DATA)[20:],
    "e12-end-after-fmt": riff(fmt()),
    "e13-rcvr-cut": riff(fmt(), b"rcvr" + struct.pack("<I", 60) + bytes(20)),
    "e25-list-cut": riff(fmt(), b"LIST" + struct.pack("<I", 100) + bytes(10)),
    "rcvr-34": riff(fmt(), chunk(b"rcvr", bytes(range(100, 134))), DATA),
    "rcvr-two": riff(fmt(), chunk(b"rcvr", b"\xaa" * 34), chunk(b"rcvr", b"\xbb" * 10), DATA),
    "rcvr-odd-padded": riff(fmt(), chunk(b"rcvr", b"\xcc" * 11), DATA),
    "rcvr-odd-unpadded": riff(fmt(), chunk(b"rcvr", b"\xcc" * 11, pad=False), DATA),
    "list-odd-padded": riff(fmt(), chunk(b"LIST", b"abcde"), DATA),
    "list-odd-unpadded": riff(fmt(), chunk(b"LIST", b"abcde", pad=False), DATA),
    "fmt-odd-padded": riff(fmt(extra=b"\x7f"), DATA),
    "fmt-odd-unpadded": riff(fmt(extra=b"\x7f")[:-1], DATA),
    "list-after-data": riff(fmt(), chunk(b"data", SAMPLES), chunk(b"LIST", b"INFOtail")),
}

OUT.mkdir(exist_ok=True)
for name, data in seeds.items():
    (OUT / f"seed-{name}").write_bytes(data)

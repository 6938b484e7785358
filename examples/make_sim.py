#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes examples/sim.wav: half a second of 16-bit stereo PCM at 8 kHz.

A 440 Hz tone on the left, 660 Hz on the right, made with Python's own wave
module so that the example is a plain canonical file (44-byte header).
Run it again to get the same bytes: python3 examples/make_sim.py
"""
import math
import struct
import wave
from pathlib import Path

RATE = 8000
FRAMES = RATE // 2

frames = bytearray()
for i in range(FRAMES):
    left = round(12000 * math.sin(2 * math.pi * 440 * i / RATE))
    right = round(12000 * math.sin(2 * math.pi * 660 * i / RATE))
    frames += struct.pack("<hh", left, right)

with wave.open(str(Path(__file__).with_name("sim.wav")), "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))

# SPDX-License-Identifier: MIT
"""What a Python caller pays for convert_bytes(), beside a plain copy of the
same bytes into a new bytes object (bytes(memoryview(data)): one copy, as
the conversion makes one), in the same process and in rounds that
run the two in a fresh random order: the ratio holds whatever the machine's
speed.

    PYTHONPATH=python MOLVANE_LIBRARY=build/release/lib/libmolvane.so.1 python3 bench/python_bytes.py [ROUNDS]

Prints, for each input size, each call's median time and the median and
spread of the per-round ratio.
"""

import random
import statistics
import sys
import timeit

import molvane


def recording(samples):
    return (b"RIFF" + (36 + samples).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
            bytes.fromhex("01000200401f0000007d000004001000") + b"data" + samples.to_bytes(4, "little") +
            bytes(samples))


def main(rounds):
    print("| input | convert_bytes | bytes(memoryview(x)) | ratio, median (min..max) |")
    print("|---|---|---|---|")
    for samples in (0, 64 * 1024 - 44, 1024 * 1024 - 44, 16 * 1024 * 1024 - 44):
        data = recording(samples)
        number = max(1, 200_000 // (len(data) // 1024 + 10))
        calls = {"convert": lambda: molvane.convert_bytes(data), "copy": lambda: bytes(memoryview(data))}
        times = {name: [] for name in calls}
        for _ in range(rounds):
            for name in random.sample(list(calls), len(calls)):
                times[name].append(timeit.timeit(calls[name], number=number) / number)
        ratios = [c / p for c, p in zip(times["convert"], times["copy"])]
        print(f"| {len(data)} bytes | {statistics.median(times['convert']) * 1e6:.1f} us |"
              f" {statistics.median(times['copy']) * 1e6:.1f} us |"
              f" {statistics.median(ratios):.2f} ({min(ratios):.2f}..{max(ratios):.2f}) |")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 7)

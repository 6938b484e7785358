# SPDX-License-Identifier: MIT
"""Ctrl-C and exceptions raised by signal handlers, at random moments of
conversions: each comes out as itself, leaves the process with the
descriptors and threads it had, and every conversion that returns has the
exact output.

    python_interrupts.py [SIGNALS [WAY...]]   (PYTHONPATH and MOLVANE_LIBRARY
                                              set by the caller; SIGNALS a
                                              way, default 50; WAY one of
                                              convert_bytes, convert,
                                              convert_stream,
                                              convert_stream_files,
                                              default all)

A child process converts over and over, convert_bytes() on 128 MiB,
convert() on a 64 MiB file, convert_stream() from an io.BytesIO of 1 MiB
onto a stream whose write() takes at most 1,000 bytes a call (neither has a
descriptor: one thread feeds the library and another drains it) or
convert_stream() from one open 64 MiB file onto another (through their
descriptors, the library on a thread of its own with a stop pipe), checking
each output against one built here; this process sends it SIGINT and SIGUSR1
(whose handler raises an exception of the child's own) after random pauses,
one at a time, and waits for the child to say what it caught, and how many
descriptors and threads it holds then, before the next.
"""

import io
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import threading
import traceback

MIB = 1 << 20
WAYS = ("convert_bytes", "convert", "convert_stream", "convert_stream_files")


def recording(samples):
    """A 16-bit stereo recording and what the command makes of it."""
    data = (bytes(range(256)) * (samples // 256 + 1))[:samples]
    head = (b"RIFF" + (36 + samples).to_bytes(4, "little") + b"WAVE" + b"fmt " + (16).to_bytes(4, "little") +
            bytes.fromhex("01000200401f0000007d000004001000"))
    tail = b"data" + samples.to_bytes(4, "little") + data
    receiver = b"rcvr" + (34).to_bytes(4, "little") + bytes(34)
    return head + tail, head + receiver + tail


class Trickle:
    """A destination whose write() takes at most 1,000 bytes a call."""

    def __init__(self):
        self.out = bytearray()

    def write(self, data):
        n = min(len(data), 1000)
        self.out += data[:n]
        return n


class Stop(Exception):
    """What the child's SIGUSR1 handler raises."""


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def threads(start):
    """The live threads of this process, given a moment to let one that has
    ended its work leave (one still at work stays in the count)."""
    now = len(os.listdir("/proc/self/task"))
    for _ in range(100):
        if now == start:
            break
        threading.Event().wait(0.01)
        now = len(os.listdir("/proc/self/task"))
    return now


def child(way, folder):
    import molvane  # pylint: disable=import-outside-toplevel

    def stop(_signum, _frame):
        raise Stop()

    signal.signal(signal.SIGUSR1, stop)
    # Ctrl-C's KeyboardInterrupt, also where this started with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    # A stream conversion is short, so that many signals come while it
    # starts its threads or ends them.
    samples = {"convert_bytes": 128 * MIB, "convert": 64 * MIB, "convert_stream": MIB,
               "convert_stream_files": 64 * MIB}[way]
    data, expected = recording(samples)
    src = os.path.join(folder, "in.wav")
    dst = os.path.join(folder, "out.wav")
    if way in ("convert", "convert_stream_files"):
        with open(src, "wb") as f:
            f.write(data)
        del data
    exact = 0
    start = descriptors(), len(os.listdir("/proc/self/task"))
    print("ready", *start, flush=True)
    caught = None
    while True:
        # Python takes a pending signal at a loop's jump back too: the loop
        # runs inside the try, and what was caught is told from inside it,
        # once the last conversion's memory is let go, so that the next
        # signal cannot come before the try.
        try:
            if caught:
                print(*caught, exact, threads(start[1]), flush=True)
                caught = None
            while True:
                if way == "convert_bytes":
                    out = molvane.convert_bytes(data)
                elif way == "convert":
                    molvane.convert(src, dst)
                    with open(dst, "rb") as f:
                        out = f.read()
                elif way == "convert_stream_files":
                    with open(src, "rb") as f, open(dst, "wb") as g:
                        molvane.convert_stream(f, g)
                    with open(dst, "rb") as f:
                        out = f.read()
                else:
                    trickle = Trickle()
                    molvane.convert_stream(io.BytesIO(data), trickle)
                    out = trickle.out
                if out != expected:
                    print("WRONG output", len(out), flush=True)
                    return 3
                exact += 1
                del out
                if select.select([sys.stdin], [], [], 0)[0]:
                    print("end", descriptors(), threads(start[1]), flush=True)
                    return 0
        except (KeyboardInterrupt, Stop) as error:
            # Whether it came out of the module's call, or between calls.
            inside = any(frame.f_code.co_filename == molvane.__file__
                         for frame, _ in traceback.walk_tb(error.__traceback__))
            # The descriptors as the interruption comes out: a pipe still
            # open is a conversion still at work.
            caught = (type(error).__name__, int(inside), descriptors())
        trickle = out = None


def parent(count, ways):
    failures = 0
    for way in ways:
        with tempfile.TemporaryDirectory() as folder:
            proc = subprocess.Popen([sys.executable, __file__, "--child", way, folder], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
            words = proc.stdout.readline().split()
            if words[:1] != ["ready"]:
                print(f"{way}: the child did not start")
                failures += 1
                continue
            start = words[1:]
            caught = {"KeyboardInterrupt": 0, "Stop": 0}
            inside = 0
            exact = 0
            held_wrong = []
            sent = [signal.SIGINT] * count + [signal.SIGUSR1] * (count // 2)
            random.shuffle(sent)
            for signum in sent:
                # Past the child's answer to the last one, then anywhere.
                select.select([], [], [], random.uniform(0.01, 0.2))
                proc.send_signal(signum)
                if not select.select([proc.stdout], [], [], 60)[0]:
                    print(f"{way}: no answer to {signum.name} within a minute")
                    break
                words = proc.stdout.readline().split()
                expect = "KeyboardInterrupt" if signum == signal.SIGINT else "Stop"
                if not words or words[0] != expect:
                    print(f"{way}: {signum.name} came out as {' '.join(words) or 'nothing (the child ended)'}")
                    break
                caught[expect] += 1
                inside += int(words[1])
                exact = int(words[3])
                held = [words[2], words[4]]  # descriptors as it came out, threads
                if held != start:
                    held_wrong.append(f"{'/'.join(held)} after {signum.name}")
            try:
                proc.stdin.write("stop\n")
                proc.stdin.close()
            except BrokenPipeError:
                pass  # it has ended already
            end = proc.stdout.read().split()
            status = proc.wait(timeout=120)
            if end[1:] != start:
                held_wrong.append(f"{'/'.join(end[1:]) or 'nothing told'} at the end")
            ok = (status == 0 and caught["KeyboardInterrupt"] == count and caught["Stop"] == count // 2 and exact > 0
                  and not held_wrong)
            print(f"{way}: {caught['KeyboardInterrupt']} SIGINT and {caught['Stop']} SIGUSR1 came out as themselves"
                  f" ({inside} out of the module's call, the rest between calls), {exact} conversions returned the"
                  f" exact output, child status {status}, descriptors/threads {'/'.join(start)} at the start",
                  f"and {'; '.join(held_wrong[:5])}{' ...' if len(held_wrong) > 5 else ''}" if held_wrong
                  else "and after each", f": {'passed' if ok else 'FAILED'}")
            failures += 0 if ok else 1
    print(f"{len(ways) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child(sys.argv[2], sys.argv[3]))
    sys.exit(parent(int(sys.argv[1]) if len(sys.argv) > 1 else 50, sys.argv[2:] or WAYS))

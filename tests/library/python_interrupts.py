# SPDX-License-Identifier: MIT
"""Ctrl-C and exceptions raised by signal handlers, at random moments of
large conversions: each comes out as itself, and every conversion that
returns has the exact output.

    python_interrupts.py [SIGNALS]   (PYTHONPATH and MOLVANE_LIBRARY set by
                                      the caller; SIGNALS a way, default 50)

A child process converts over and over, convert_bytes() on 128 MiB or
convert() on a 64 MiB file, checking each output against one built here;
this process sends it SIGINT and SIGUSR1 (whose handler raises an exception
of the child's own) after random pauses, one at a time, and waits for the
child to say what it caught before the next.
"""

import os
import random
import select
import signal
import subprocess
import sys
import tempfile

MIB = 1 << 20


def recording(samples):
    """A 16-bit stereo recording and what the command makes of it."""
    data = (bytes(range(256)) * (samples // 256 + 1))[:samples]
    head = (b"RIFF" + (36 + samples).to_bytes(4, "little") + b"WAVE" + b"fmt " + (16).to_bytes(4, "little") +
            bytes.fromhex("01000200401f0000007d000004001000"))
    tail = b"data" + samples.to_bytes(4, "little") + data
    receiver = b"rcvr" + (34).to_bytes(4, "little") + bytes(34)
    return head + tail, head + receiver + tail


class Stop(Exception):
    """What the child's SIGUSR1 handler raises."""


def child(way, folder):
    import molvane  # pylint: disable=import-outside-toplevel

    def stop(_signum, _frame):
        raise Stop()

    signal.signal(signal.SIGUSR1, stop)
    # Ctrl-C's KeyboardInterrupt, also where this started with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    samples = 128 * MIB if way == "convert_bytes" else 64 * MIB
    data, expected = recording(samples)
    src = os.path.join(folder, "in.wav")
    dst = os.path.join(folder, "out.wav")
    if way == "convert":
        with open(src, "wb") as f:
            f.write(data)
        del data
    exact = 0
    print("ready", flush=True)
    caught = None
    while True:
        # Python takes a pending signal at a loop's jump back too: the loop
        # runs inside the try, and what was caught is told from inside it,
        # once the last conversion's memory is let go, so that the next
        # signal cannot come before the try.
        try:
            if caught:
                print(caught, exact, flush=True)
                caught = None
            while True:
                if way == "convert_bytes":
                    out = molvane.convert_bytes(data)
                else:
                    molvane.convert(src, dst)
                    with open(dst, "rb") as f:
                        out = f.read()
                if out != expected:
                    print("WRONG output", len(out), flush=True)
                    return 3
                exact += 1
                del out
                if select.select([sys.stdin], [], [], 0)[0]:
                    return 0
        except KeyboardInterrupt:
            caught = "KeyboardInterrupt"
        except Stop:
            caught = "Stop"


def parent(count):
    failures = 0
    for way in ("convert_bytes", "convert"):
        with tempfile.TemporaryDirectory() as folder:
            proc = subprocess.Popen([sys.executable, __file__, "--child", way, folder], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
            if proc.stdout.readline().strip() != "ready":
                print(f"{way}: the child did not start")
                failures += 1
                continue
            caught = {"KeyboardInterrupt": 0, "Stop": 0}
            exact = 0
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
                exact = int(words[1])
            try:
                proc.stdin.write("stop\n")
                proc.stdin.close()
            except BrokenPipeError:
                pass  # it has ended already
            status = proc.wait(timeout=120)
            ok = status == 0 and caught["KeyboardInterrupt"] == count and caught["Stop"] == count // 2 and exact > 0
            print(f"{way}: {caught['KeyboardInterrupt']} SIGINT and {caught['Stop']} SIGUSR1 came out as themselves,"
                  f" {exact} conversions returned the exact output, child status {status}:"
                  f" {'passed' if ok else 'FAILED'}")
            failures += 0 if ok else 1
    print(f"{2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.exit(child(sys.argv[2], sys.argv[3]))
    sys.exit(parent(int(sys.argv[1]) if len(sys.argv) > 1 else 50))

# SPDX-License-Identifier: MIT
"""molvane-batch as a user meets it, one group of cases a run:

    batch_test.py GROUP MOLVANE_BATCH MOLVANE [EMULATOR...]

GROUP is one of the functions named below (convert, stops, full_disk,
permissions, links, progress). Every output is compared byte for byte
with what molvane itself writes for the same input. Exits 77 (skipped)
with the reason when the group cannot run here.
"""
import os
import pty
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
TEMPORARY = ".molvane-batch-"


class Skip(Exception):
    pass


def recording(size, seed):
    """A 16-bit stereo PCM recording of `size` sample bytes, told apart by `seed`."""
    seed = zlib.crc32(str(seed).encode())
    block = bytes((seed + i * 7) & 0xFF for i in range(4096))
    data = (block * (size // len(block) + 1))[:size]
    fmt = struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Tools:
    def __init__(self, batch, molvane, emulator, scratch):
        self.batch = batch
        self.molvane = molvane
        self.emulator = emulator
        self.scratch = scratch
        self.cache = {}

    def command(self, *args):
        return [*self.emulator, self.batch, *args]

    def run(self, *args, cwd, stdin=None, **kw):
        return subprocess.run(self.command(*args), cwd=cwd, input=stdin, capture_output=True, **kw)

    def molvane_of(self, data):
        """What molvane writes and prints for an input of these bytes."""
        key = zlib.crc32(data), len(data)
        if key not in self.cache:
            folder = tempfile.mkdtemp(dir=self.scratch)
            write(os.path.join(folder, "x.wav"), data)
            p = subprocess.run([*self.emulator, self.molvane, "x.wav"], cwd=folder, capture_output=True)
            out = os.path.join(folder, "molvane-x.wav")
            banner = b"\n Convert x.wav to Molvane format (molvane-x.wav)\n\n"
            assert p.stdout.startswith(banner), p.stdout
            message = p.stdout[len(banner):].decode()
            # The command's frame around a failure: a line of its own after "ERROR: ".
            message = message.removeprefix("\nERROR: ").removesuffix("\n")
            self.cache[key] = (read(out) if p.returncode == 0 else None, message)
            shutil.rmtree(folder)
        return self.cache[key]


def outputs_beside(root):
    """Every molvane-* file below root: {path: bytes}."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.startswith("molvane-"):
                found[os.path.join(folder, name)] = read(os.path.join(folder, name))
    return found


def output_count(root):
    return sum(n.startswith("molvane-") for _, _, files in os.walk(root) for n in files)


def temporaries(root):
    return [os.path.join(f, n) for f, dirs, files in os.walk(root) for n in files + dirs if n.startswith(TEMPORARY)]


def output_of(path):
    folder, name = os.path.split(path)
    return os.path.join(folder, "molvane-" + name)


def identity(path):
    st = os.lstat(path)
    return st.st_ino, st.st_mtime_ns


class Check:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what, file=sys.stderr)

    def exact(self, tools, inputs):
        """Each input's output exists, is a regular file and holds molvane's bytes."""
        for path in inputs:
            out = output_of(path)
            expected, _ = tools.molvane_of(read(path))
            self(os.path.isfile(out) and not os.path.islink(out), f"{out!r} is not a regular file")
            if os.path.isfile(out):
                self(read(out) == expected, f"{out!r} differs from molvane's output for {path!r}")

    def whole(self, tools, root, inputs):
        """Every output under its final name is whole: molvane's bytes for its input."""
        for out, data in outputs_beside(root).items():
            folder, name = os.path.split(out)
            source = os.path.join(folder, name[len("molvane-"):])
            if source in inputs:
                expected, _ = tools.molvane_of(read(source))
                self(data == expected, f"{out!r} under its final name is not whole ({len(data)} bytes)")


def failed_list(stderr):
    """The names after the closing 'N files failed:' line."""
    text = stderr.decode(errors="replace")
    m = re.search(r"molvane-batch: \d+ files? failed:\n", text)
    return set(text[m.end():].splitlines()) if m else set()


# --- convert: names, failures, re-runs, named files and standard input -------------


def convert(tools, work, check):
    root = os.path.join(work, "rec")
    good = {
        "a.wav": 3000, "B.WAV": 2000, "sp ace.wav": 100, "new\nline.wav": 400, "-lead.wav": 50,
        "sub/deep/c.Wav": 5000, "dir\nwith newline/d.wav": 64, "n" * 243 + ".wav": 10,
    }
    for i, (name, size) in enumerate(good.items()):
        write(os.path.join(root, name), recording(size, i))
    # Left alone: an earlier output's name, a temporary name, other files.
    write(os.path.join(root, "molvane-old.wav"), recording(8, "old"))
    write(os.path.join(root, TEMPORARY + "x.wav"), recording(8, "tmp"))
    write(os.path.join(root, "notes.txt"), b"not a recording")
    damaged = {"bad.wav": b"RIFX" + recording(100, "bad")[4:], "empty.wav": b"",
               "nofmt.wav": b"RIFF\x10\x00\x00\x00WAVEJUNK\x00\x00\x00\x00"}
    for name, data in damaged.items():
        write(os.path.join(root, name), data)
    too_long = "n" * 244 + ".wav"  # 248 bytes: its output name has 256
    write(os.path.join(root, too_long), recording(10, "long"))

    p = tools.run("rec", cwd=work)
    err = p.stderr.decode(errors="replace")
    check(p.returncode == 1, f"status {p.returncode} with damaged files, want 1")
    check(p.stdout == b"", f"standard output not empty: {p.stdout!r}")
    for name, data in damaged.items():
        _, message = tools.molvane_of(data)
        line = f"rec/{name}: {message}\n"
        check(line in err, f"no line {line!r} on standard error: {err!r}")
    line = f"rec/{too_long}: Could not open rec/molvane-{too_long}\n"
    check(line in err, f"no line {line!r}")
    want_failed = {f"rec/{n}" for n in damaged} | {f"rec/{too_long}"}
    check(failed_list(p.stderr) == want_failed, f"failed list {failed_list(p.stderr)} want {want_failed}")
    inputs = [os.path.join(root, n) for n in good]
    check.exact(tools, inputs)
    made = set(outputs_beside(root))
    want = {output_of(p) for p in inputs} | {os.path.join(root, "molvane-old.wav")}
    check(made == want, f"outputs {sorted(made - want)} made, {sorted(want - made)} missing")
    check(temporaries(root) == [os.path.join(root, TEMPORARY + "x.wav")], f"temporary files {temporaries(root)}")

    # A re-run converts the new recordings and the one whose output is gone, nothing else.
    before = {out: identity(out) for out in outputs_beside(root)}
    os.remove(os.path.join(root, "molvane-a.wav"))
    del before[os.path.join(root, "molvane-a.wav")]
    write(os.path.join(root, "later.wav"), recording(700, "later"))
    write(os.path.join(root, "sub/deep/later2.wav"), recording(900, "later2"))
    p = tools.run("rec", cwd=work)
    check(p.returncode == 1, f"re-run status {p.returncode}, want 1 (the damaged files again)")
    check(failed_list(p.stderr) == want_failed, f"re-run failed list {failed_list(p.stderr)}")
    for out, ident in before.items():
        check(identity(out) == ident, f"re-run wrote {out!r} again")
    check.exact(tools, inputs + [os.path.join(root, "later.wav"), os.path.join(root, "sub/deep/later2.wav")])

    # --force converts them all again.
    p = tools.run("--force", "rec/sub", cwd=work)
    check(p.returncode == 0, f"--force status {p.returncode}: {p.stderr!r}")
    out = os.path.join(root, "sub/deep/molvane-c.Wav")
    check(identity(out)[0] != before[out][0], "--force did not write molvane-c.Wav anew")
    check.exact(tools, [os.path.join(root, "sub/deep/c.Wav")])

    # Named files are taken as molvane takes its argument: a link, a FIFO, a missing name.
    named = os.path.join(work, "named")
    os.mkdir(named)
    os.symlink("../rec/a.wav", os.path.join(named, "lnk.wav"))
    os.mkfifo(os.path.join(named, "fifo.wav"))
    fifo_data = recording(300000, "fifo")

    def feed():
        with open(os.path.join(named, "fifo.wav"), "wb") as f:
            f.write(fifo_data)

    writer = threading.Thread(target=feed)
    writer.start()
    p = tools.run("named/lnk.wav", "named/fifo.wav", "named/missing.wav", cwd=work)
    writer.join()
    check(p.returncode == 1, f"named files status {p.returncode}")
    check("named/missing.wav: Could not open named/missing.wav\n" in p.stderr.decode(), f"missing: {p.stderr!r}")
    check(failed_list(p.stderr) == {"named/missing.wav"}, f"named failed list {failed_list(p.stderr)}")
    check(read(os.path.join(named, "molvane-lnk.wav")) == tools.molvane_of(read(os.path.join(root, "a.wav")))[0],
          "the named link's output is not molvane's of its target")
    check(os.path.islink(os.path.join(named, "lnk.wav")), "the named link was replaced")
    check(read(os.path.join(named, "molvane-fifo.wav")) == tools.molvane_of(fifo_data)[0],
          "the named FIFO's output is not molvane's of what it carried")

    # -0: names from standard input, folders among them, any byte but NUL in a name.
    listed = os.path.join(work, "listed")
    names = ["x.wav", "tab\there.wav", "nl\n.wav", "folder/y.WAV"]
    for i, n in enumerate(names):
        write(os.path.join(listed, n), recording(200 + i, n))
    stdin = b"listed/x.wav\0listed/tab\there.wav\0listed/nl\n.wav\0listed/folder"  # the last without its NUL
    p = tools.run("-0", "-j", "2", cwd=work, stdin=stdin)
    check(p.returncode == 0, f"-0 status {p.returncode}: {p.stderr!r}")
    check.exact(tools, [os.path.join(listed, n) for n in names])

    # Usage errors: status 2, nothing converted.
    write(os.path.join(work, "u/u.wav"), recording(10, "u"))
    for args in [[], ["-j", "0", "u"], ["-j"], ["-j", "x", "u"], ["--jobs=", "u"], ["--frobnicate", "u"]]:
        p = tools.run(*args, cwd=work)
        check(p.returncode == 2, f"{args}: status {p.returncode}, want 2")
        check(b"Usage: molvane-batch" in p.stderr, f"{args}: no usage text on standard error")
    check(not os.path.exists(os.path.join(work, "u/molvane-u.wav")), "a usage error converted")
    p = tools.run("-j3", "--jobs=1", "--", "u", cwd=work)
    check(p.returncode == 0 and os.path.isfile(os.path.join(work, "u/molvane-u.wav")), f"-j3 --jobs=1: {p}")


# --- stops: SIGKILL and SIGINT at random moments, then a re-run ------------------------


def stops(tools, work, check):
    emulated = bool(tools.emulator)
    count = 60
    rounds = 6 if emulated else 12
    root = os.path.join(work, "rec")
    inputs = []
    for i in range(count):
        path = os.path.join(root, f"f{i // 10}", f"take {i}.wav")
        write(path, recording((1 + i % 4) << 20, i % 6))
        inputs.append(path)
    for path in inputs:
        tools.molvane_of(read(path))
    p = tools.run("-j", "4", root, cwd=work)
    check(p.returncode == 0, f"a whole run's status {p.returncode}: {p.stderr!r}")
    check.exact(tools, inputs)
    for out in outputs_beside(root):
        os.remove(out)
    fifo = os.path.join(work, "live", "stall.wav")
    os.makedirs(os.path.dirname(fifo))
    live = recording(400000, "live")
    rng = random.Random(int(os.environ.get("BATCH_TEST_SEED", time.time_ns())))
    caught = 0  # rounds stopped with some outputs made and some not
    for r in range(rounds):
        sig = signal.SIGKILL if r % 2 == 0 else signal.SIGINT
        stall = r % 4 < 2  # with a SIGKILL and with a SIGINT
        args = ["-j", "4", root]
        if stall:
            # A live recording that stalls after its first part: the run is stopped waiting on it.
            os.mkfifo(fifo)
            args.insert(2, "live/stall.wav")
            fed, release = threading.Event(), threading.Event()

            def feed_part():
                try:
                    with open(fifo, "wb") as f:
                        f.write(live[:100000])
                        f.flush()
                        fed.set()
                        release.wait(120)  # until the stopped run has ended: it may not wait for more
                except BrokenPipeError:
                    pass

            writer = threading.Thread(target=feed_part)
            writer.start()
        before = set(outputs_beside(root))
        left_before = set(temporaries(root))  # by the SIGKILLs of earlier rounds
        proc = subprocess.Popen(tools.command(*args), cwd=work, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if stall:
            fed.wait(10)
        # The stop comes once a random number of new outputs is there (the start of a program
        # under an emulator takes most of a short run: a stop at a random time would rarely fall
        # in the conversions), at a random moment within a millisecond after.
        left = len(inputs) - len(before)
        wanted = len(before) + (rng.randint(1, left - 1) if left >= 2 else 0)
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline and output_count(root) < wanted:
            time.sleep(0.0005)
        time.sleep(rng.uniform(0, 0.001))
        if proc.poll() is None:
            proc.send_signal(sig)
            try:
                status = proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
                status = proc.wait()
                check(False, f"round {r}: {sig.name} did not end the run{' waiting on a stalled input' * stall}")
            # 0 only for a run that was ending by itself as the signal came.
            ended = status == 0 and all(os.path.isfile(output_of(p)) for p in inputs)
            check(status == -sig or ended, f"round {r}: status {status} after {sig.name}, want {-sig}")
        else:  # it ended before the stop
            check(proc.returncode == 0, f"round {r}: status {proc.returncode}")
        made = set(outputs_beside(root))
        if before < made and len(made) < len(inputs):
            caught += 1
        check.whole(tools, root, inputs)
        if sig == signal.SIGINT:
            new = set(temporaries(root)) - left_before
            check(not new, f"round {r}: SIGINT left {sorted(new)}")
        if stall:
            release.set()
            writer.join()
            check(not os.path.exists(output_of(fifo)), "the stalled live recording has an output")
            os.remove(fifo)
        # Every few rounds the re-run goes to the end: exactly what was missing is converted.
        if r % 3 == 2:
            kept = {out: identity(out) for out in outputs_beside(root)}
            p = tools.run("-j", "4", root, cwd=work)
            check(p.returncode == 0, f"round {r}: re-run status {p.returncode}: {p.stderr!r}")
            check.exact(tools, inputs)
            for out, ident in kept.items():
                check(identity(out) == ident, f"round {r}: the re-run wrote {out!r} again")
            for out in outputs_beside(root):
                os.remove(out)
    check(caught > 0, f"no round of {rounds} stopped the run part way: the stops proved nothing")
    print(f"{caught} of {rounds} rounds stopped the run part way")
    # What a SIGKILL left under temporary names is not the next run's to remove.
    left = temporaries(root)
    p = tools.run(root, cwd=work)
    check(p.returncode == 0, f"last run status {p.returncode}")
    check(all(os.path.exists(t) for t in left), "a run removed a temporary file it did not make")
    check.exact(tools, inputs)
    # The stalled recording, fed whole this time, converts.
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: open(fifo, "wb").write(live))
    writer.start()
    p = tools.run("live/stall.wav", cwd=work)
    writer.join()
    check(p.returncode == 0, f"live recording status {p.returncode}: {p.stderr!r}")
    check(read(output_of(fifo)) == tools.molvane_of(live)[0], "the live recording's output is not molvane's")


# --- full_disk: a small tmpfs in a mount namespace of its own --------------------------


def full_disk(tools, work, check):
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
    if subprocess.run([*unshare, "true"], capture_output=True).returncode != 0:
        raise Skip(f"cannot make a mount namespace here ({' '.join(unshare)})")
    src = os.path.join(work, "src")
    sizes = [150000, 150000, 150000, 20000]
    for i, size in enumerate(sizes):
        write(os.path.join(src, f"r{i}.wav"), recording(size, i))
    # 640 KiB: the inputs (470 KB) and one more output of the large ones fit, not two.
    script = ("set -e; mkdir disk result; mount -t tmpfs -o size=640k none disk; cp src/*.wav disk/;"
              ' set +e; "$@" -j 1 disk 2>err; echo $? >status; cp -a disk/. result/')
    p = subprocess.run([*unshare, "sh", "-c", script, "sh", *tools.command()], cwd=work, capture_output=True)
    check(p.returncode == 0, f"the namespace's script failed: {p.stderr!r}")
    status = int(read(os.path.join(work, "status")))
    err = read(os.path.join(work, "err")).decode()
    result = os.path.join(work, "result")
    check(status == 1, f"status {status} on a full disk, want 1")
    written = re.findall(r"^disk/(r\d\.wav): Failed to write output file\.$", err, re.M)
    check(len(written) >= 1, f"no write failure reported: {err!r}")
    check(failed_list(err.encode()) == {f"disk/{n}" for n in written}, f"failed list: {err!r}")
    for i in range(len(sizes)):
        name = f"r{i}.wav"
        check(read(os.path.join(result, name)) == read(os.path.join(src, name)), f"input {name} changed")
        out = os.path.join(result, "molvane-" + name)
        if name in written:
            check(not os.path.exists(out), f"{name} failed but has an output")
        else:
            check(os.path.exists(out) and read(out) == tools.molvane_of(read(os.path.join(src, name)))[0],
                  f"{out} is not molvane's output")
    check(temporaries(result) == [], f"temporary files left on the full disk: {temporaries(result)}")


# --- permissions: as a user who may not write the outputs' folder ----------------------


def permissions(tools, work, check):
    if os.geteuid() != 0:
        raise Skip("needs root, to run molvane-batch as the user nobody (setpriv)")
    if shutil.which("setpriv") is None:
        raise Skip("setpriv (util-linux) is not installed")
    as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    os.chmod(work, 0o755)
    ro, rw = os.path.join(work, "ro"), os.path.join(work, "rw")
    write(os.path.join(ro, "a.wav"), recording(500, "a"))
    write(os.path.join(rw, "b.wav"), recording(600, "b"))
    write(os.path.join(rw, "secret.wav"), recording(600, "s"))
    write(os.path.join(rw, "closed/c.wav"), recording(600, "c"))
    os.chmod(os.path.join(rw, "secret.wav"), 0o000)
    os.chmod(os.path.join(rw, "closed"), 0o000)
    os.chown(rw, 65534, 65534)
    for path in [ro, os.path.join(ro, "a.wav"), os.path.join(rw, "b.wav")]:
        os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
    os.chmod(ro, 0o555)
    if subprocess.run([*as_nobody, "test", "-r", os.path.join(rw, "b.wav")], capture_output=True).returncode != 0:
        raise Skip(f"the user nobody cannot reach {work} (a folder above it is closed to others)")
    # A checkout in a private folder, as users keep theirs, holds a program
    # that nobody may start.
    runnable = ["test", "-r", tools.batch] if tools.emulator else ["test", "-x", tools.batch]
    if subprocess.run([*as_nobody, *runnable], capture_output=True).returncode != 0:
        raise Skip(f"the user nobody cannot start {tools.batch} (a folder above it is closed to others)")
    p = subprocess.run([*as_nobody, *tools.command("ro", "rw")], cwd=work, capture_output=True)
    err = p.stderr.decode()
    check(p.returncode == 1, f"status {p.returncode}, want 1")
    for line in ["ro/a.wav: Could not open ro/molvane-a.wav", "rw/secret.wav: Could not open rw/secret.wav",
                 "rw/closed: Could not open rw/closed"]:
        check(line + "\n" in err, f"no line {line!r}: {err!r}")
    check(failed_list(p.stderr) == {"ro/a.wav", "rw/secret.wav", "rw/closed"}, f"failed list: {err!r}")
    check.exact(tools, [os.path.join(rw, "b.wav")])
    check(sorted(os.listdir(ro)) == ["a.wav"], f"the read-only folder holds {os.listdir(ro)}")
    check(temporaries(work) == [], f"temporary files left: {temporaries(work)}")


# --- links: planted at the output names and where folders were -------------------------


def links(tools, work, check):
    victim = os.path.join(work, "victim")
    write(os.path.join(victim, "v.wav"), recording(100, "victim"))
    write(os.path.join(victim, "keep.txt"), b"keep me")
    os.mkdir(os.path.join(victim, "sub"))

    def snapshot():
        return {os.path.relpath(os.path.join(f, n), victim): (read(os.path.join(f, n)) if n in files else None)
                for f, dirs, files in os.walk(victim) for n in files + dirs}

    before = snapshot()
    root = os.path.join(work, "rec")
    for name in ["a.wav", "b.wav", "c.wav", "d.wav"]:
        write(os.path.join(root, name), recording(1000, name))
    os.symlink(os.path.join(victim, "v.wav"), os.path.join(root, "molvane-a.wav"))  # to a file
    os.symlink(victim, os.path.join(root, "molvane-b.wav"))  # to a folder
    os.symlink(os.path.join(victim, "new.wav"), os.path.join(root, "molvane-c.wav"))  # dangling, into the victim
    os.symlink(os.path.join(victim, "v.wav"), os.path.join(root, TEMPORARY + "0123456789abcdef"))
    os.symlink(victim, os.path.join(root, "lnkdir"))  # a folder replaced by a link
    os.symlink(os.path.join(victim, "v.wav"), os.path.join(root, "lnk.wav"))  # a recording's name, a link
    p = tools.run("rec", cwd=work)
    check(p.returncode == 0, f"status {p.returncode}: {p.stderr!r}")
    check(snapshot() == before, f"the victim folder changed: {sorted(snapshot())}")
    check.exact(tools, [os.path.join(root, n) for n in ["a.wav", "b.wav", "c.wav", "d.wav"]])
    check(os.path.islink(os.path.join(root, TEMPORARY + "0123456789abcdef")), "a planted link was removed")
    check(not os.path.lexists(os.path.join(root, "molvane-lnk.wav")), "a link inside a folder was followed")
    # A folder link named as an argument is followed, as molvane follows its argument: the
    # recording behind it is converted beside it, as asked, and nothing else there changes.
    p = tools.run("rec/lnkdir/", cwd=work)
    check(p.returncode == 0, f"status {p.returncode}: {p.stderr!r}")
    check.exact(tools, [os.path.join(victim, "v.wav")])
    os.remove(os.path.join(victim, "molvane-v.wav"))
    check(snapshot() == before, "the victim folder changed beyond the output asked for")


# --- progress: on a terminal only ------------------------------------------------------


def progress(tools, work, check):
    root = os.path.join(work, "rec")
    for i in range(20):
        write(os.path.join(root, f"r{i}.wav"), recording(200000, i))
    write(os.path.join(root, "bad.wav"), b"RIFX")
    line = re.compile(rb"\r\d+ of \d+ files, \d+ failed, [\d.]+ [KMGT]?i?B")

    def clean():
        for out in outputs_beside(root):
            os.remove(out)

    # stderr a pseudo-terminal, standard output a pipe.
    master, slave = pty.openpty()
    proc = subprocess.Popen(tools.command("-j", "2", "rec"), cwd=work, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    out = proc.stdout.read()
    proc.wait()
    check(proc.returncode == 1, f"status on a terminal {proc.returncode}")
    check(line.search(seen) is not None, f"no progress line on the terminal: {seen!r}")
    check(re.search(rb"\r21 of 21 files, 1 failed", seen) is not None, f"no final count: {seen!r}")
    check(b"rec/bad.wav: Error in .wav file header [1]" in seen, f"no message among the progress: {seen!r}")
    check(out == b"", f"standard output on a terminal run: {out!r}")
    clean()
    # stderr a file, then a pipe: the messages alone.
    with open(os.path.join(work, "err"), "wb") as err:
        status = subprocess.run(tools.command("-j", "2", "rec"), cwd=work, stderr=err).returncode
    text = read(os.path.join(work, "err"))
    clean()
    piped = tools.run("-j", "2", "rec", cwd=work)
    for name, got, st in [("file", text, status), ("pipe", piped.stderr, piped.returncode)]:
        check(st == 1, f"status with standard error a {name}: {st}")
        check(b"\r" not in got and b" files, " not in got and b"\033" not in got,
              f"progress reached a {name}: {got!r}")
        check(b"rec/bad.wav: Error in .wav file header [1]\n" in got, f"no message in the {name}: {got!r}")


GROUPS = {f.__name__: f for f in [convert, stops, full_disk, permissions, links, progress]}


def main():
    group, batch, molvane, *emulator = sys.argv[1:]
    scratch = os.environ.get("TMPDIR") or "/tmp"
    if not os.path.isdir(scratch):
        scratch = os.environ.get("MOLVANE_TEST_SCRATCH") or "."
        os.makedirs(scratch, exist_ok=True)
    work = tempfile.mkdtemp(dir=scratch)
    check = Check()
    tools = Tools(os.path.realpath(batch), os.path.realpath(molvane), emulator, work)
    try:
        GROUPS[group](tools, work, check)
    except Skip as skip:
        print(f"SKIP: {skip}")
        return SKIP
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    if check.failures:
        print(f"{len(check.failures)} checks failed", file=sys.stderr)
        return 1
    print(f"{group}: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

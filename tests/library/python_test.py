# SPDX-License-Identifier: MIT
"""The Python module over libmolvane: the library's table of cases
(cases.txt) through convert_bytes() and convert(), and the errors a caller
catches.

    python_test.py CASES   (MOLVANE_LIBRARY and PYTHONPATH set by the caller)
"""

import array
import bz2
import errno
import gzip
import io
import lzma
import os
import pathlib
import re
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import unittest.mock
import zipfile

import molvane
from python_interrupts import MIB, Trickle, recording

CASES = sys.argv.pop(1) if len(sys.argv) > 1 else None


def parse_tokens(text):
    out = bytearray()
    for quoted, token in re.findall(r"'([^']*)'|(\S+)", text):
        if not token:
            out += quoted.encode("ascii")
            continue
        kind, value = token.split(":", 1)
        if kind == "u16":
            out += int(value).to_bytes(2, "little")
        elif kind == "u32":
            out += int(value).to_bytes(4, "little")
        elif kind == "zeros":
            out += bytes(int(value))
        elif kind == "count":
            out += bytes((i + 1) % 256 for i in range(int(value)))
        elif kind == "x":
            out += bytes.fromhex(value)
        else:
            raise ValueError(f"unknown token {token}")
    return bytes(out)


def load_cases(path):
    cases = []
    with open(path, encoding="ascii") as f:
        for line in f:
            key, _, rest = line.strip().partition(" ")
            if not key or key.startswith("#"):
                continue
            if key == "case":
                cases.append({"name": rest.strip(), "code": None})
                continue
            case = cases[-1]
            if key == "result":
                words = rest.split()
                case["result"] = words[0]
                if words[0] == "header_error":
                    case["code"] = int(words[1])
            elif key in ("fail_after", "capacity"):
                case[key] = int(rest)
            elif key in ("in", "out"):
                case[key] = parse_tokens(rest)
    return cases


ERRORS = {"header_error": molvane.HeaderError, "read_failure": molvane.ReadError,
          "write_failure": molvane.WriteError}


class Cases(unittest.TestCase):
    def setUp(self):
        self.cases = load_cases(CASES)
        self.assertGreater(len(self.cases), 0)
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def runnable(self):
        # An input that fails part way, or an output that fills up after a
        # set number of bytes, cannot be made from bytes or a plain file.
        return [c for c in self.cases if "fail_after" not in c and "capacity" not in c]

    def test_convert_bytes(self):
        for case in self.runnable():
            with self.subTest(case["name"]):
                if case["result"] == "success":
                    self.assertEqual(molvane.convert_bytes(case["in"]), case["out"])
                else:
                    with self.assertRaises(ERRORS[case["result"]]) as caught:
                        molvane.convert_bytes(case["in"])
                    self.assertEqual(getattr(caught.exception, "code", None), case["code"])

    def test_convert_files(self):
        for case in self.runnable():
            with self.subTest(case["name"]):
                src = os.path.join(self.dir.name, "in.wav")
                dst = os.path.join(self.dir.name, "out.wav")
                with open(src, "wb") as f:
                    f.write(case["in"])
                if case["result"] == "success":
                    molvane.convert(src, dst)
                else:
                    with self.assertRaises(ERRORS[case["result"]]) as caught:
                        molvane.convert(src, dst)
                    self.assertEqual(getattr(caught.exception, "code", None), case["code"])
                with open(dst, "rb") as f:
                    self.assertEqual(f.read(), case["out"])


    def test_convert_stream(self):
        for case in self.runnable():
            with self.subTest(case["name"]):
                out = io.BytesIO()
                if case["result"] == "success":
                    molvane.convert_stream(io.BytesIO(case["in"]), out)
                else:
                    with self.assertRaises(ERRORS[case["result"]]) as caught:
                        molvane.convert_stream(io.BytesIO(case["in"]), out)
                    self.assertEqual(getattr(caught.exception, "code", None), case["code"])
                self.assertEqual(out.getvalue(), case["out"])


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.good = next(c for c in load_cases(CASES) if c["result"] == "success")
        self.src = self.path("in.wav")
        with open(self.src, "wb") as f:
            f.write(self.good["in"])

    def path(self, name):
        return os.path.join(self.dir.name, name)


class Errors(Fixture):
    def test_header_error_says_the_commands_line_and_what_was_wrong(self):
        with self.assertRaises(molvane.MolvaneError) as caught:
            molvane.convert_bytes(b"RIFX")
        self.assertEqual(caught.exception.code, 1)
        self.assertTrue(str(caught.exception).startswith("Error in .wav file header [1]: "), str(caught.exception))
        self.assertIn("RIFX", caught.exception.explanation)

    def test_full_disk_is_a_write_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        with self.assertRaises(molvane.WriteError) as caught:
            molvane.convert(self.src, "/dev/full")
        self.assertIsInstance(caught.exception, OSError)
        self.assertEqual(str(caught.exception), "Failed to write output file.")

    def test_inputs_that_cannot_be_converted_create_no_output(self):
        folder = self.path("folder")
        os.mkdir(folder)
        for src, error in ((self.path("none.wav"), FileNotFoundError), (folder, IsADirectoryError)):
            with self.subTest(src=src):
                out = self.path("out.wav")
                with self.assertRaises(error):
                    molvane.convert(src, out)
                self.assertFalse(os.path.exists(out))

    def test_input_that_cannot_be_read_does_not_empty_an_existing_output(self):
        folder = self.path("folder")
        os.mkdir(folder)
        out = self.path("kept.wav")
        with open(out, "wb") as f:
            f.write(b"kept")
        with self.assertRaises(IsADirectoryError):
            molvane.convert(folder, out)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_output_that_is_the_input_is_refused_and_the_input_kept(self):
        link = self.path("link.wav")
        os.link(self.src, link)
        for dst in (self.src, link):
            with self.subTest(dst=dst):
                with self.assertRaises(molvane.SameFileError) as caught:
                    molvane.convert(self.src, dst)
                # As before it had a class of its own: still a ValueError.
                self.assertIsInstance(caught.exception, (OSError, ValueError, molvane.MolvaneError))
                with open(self.src, "rb") as f:
                    self.assertEqual(f.read(), self.good["in"])

    def test_one_file_as_both_streams_is_refused(self):
        with open(self.src, "r+b") as both:
            with self.assertRaises(molvane.SameFileError):
                molvane.convert_stream(both, both)
        with open(self.src, "rb") as f:
            self.assertEqual(f.read(), self.good["in"])

    def test_a_source_open_for_writing_only_is_a_read_error(self):
        # What a caller catches for an input that cannot be read: an
        # OSError, as the input's other failures are.
        for buffering in (-1, 0):
            for caught in (OSError, molvane.ReadError):
                with self.subTest(buffering=buffering, caught=caught.__name__):
                    out = io.BytesIO()
                    with open(self.path("write-only.wav"), "wb", buffering=buffering) as src:
                        try:
                            molvane.convert_stream(src, out)
                        except caught:
                            pass
                        else:
                            self.fail("converted from a stream open for writing only")
                    self.assertEqual(out.getvalue(), b"")

    def test_wrong_argument_types_are_type_errors(self):
        calls = [
            lambda: molvane.convert_bytes(5),
            lambda: molvane.convert_bytes(10**10),
            lambda: molvane.convert_bytes("RIFF"),
            lambda: molvane.convert_bytes(None),
            lambda: molvane.convert(5, self.path("out.wav")),
            lambda: molvane.convert(self.src, None),
            lambda: molvane.convert_stream(b"RIFF", io.BytesIO()),
            lambda: molvane.convert_stream(io.BytesIO(self.good["in"]), b""),
            lambda: molvane.convert_stream(io.StringIO("RIFF"), io.BytesIO()),
            lambda: molvane.convert_stream(io.BytesIO(self.good["in"]), io.StringIO()),
        ]
        for i, call in enumerate(calls):
            with self.subTest(i):
                with self.assertRaises(TypeError):
                    call()
        self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_no_memory_is_a_molvane_error(self):
        # In a process of its own whose address space ends just past what it
        # uses: the library's buffer does not fit.
        script = """if True:
            import os, resource, sys, molvane
            vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
            resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 10), resource.RLIM_INFINITY))
            try:
                molvane.convert(sys.argv[1], sys.argv[2])
            except molvane.MolvaneError as error:
                print(type(error).__name__, isinstance(error, MemoryError), error)
            """
        child = subprocess.run([sys.executable, "-c", script, self.src, self.path("out.wav")], capture_output=True,
                               text=True, check=False)
        self.assertEqual(child.stdout.strip(), "NoMemoryError True Not enough memory for the conversion.", child.stderr)

    def test_a_library_failure_is_a_molvane_error(self):
        for error in (molvane.HeaderError, molvane.ReadError, molvane.WriteError, molvane.SameFileError,
                      molvane.NoMemoryError):
            self.assertTrue(issubclass(error, molvane.MolvaneError), error)
        self.assertTrue(issubclass(molvane.NoMemoryError, MemoryError))


class Ways(Fixture):
    def test_bytes_like_inputs(self):
        data = self.good["in"]
        every_other = memoryview(bytes(x for b in data for x in (b, 0)))[::2]  # not contiguous
        for value in (bytearray(data), memoryview(data), memoryview(bytearray(data)), array.array("B", data),
                      memoryview(b"xx" + data)[2:], every_other):
            with self.subTest(type(value).__name__):
                self.assertEqual(molvane.convert_bytes(value), self.good["out"])

    def test_paths_as_text_bytes_and_path_objects(self):
        for src, dst in ((self.src, self.path("a.wav")), (os.fsencode(self.src), os.fsencode(self.path("b.wav"))),
                         (pathlib.Path(self.src), pathlib.Path(self.path("c.wav")))):
            with self.subTest(type(src).__name__):
                molvane.convert(src, dst)
                with open(dst, "rb") as f:
                    self.assertEqual(f.read(), self.good["out"])

    def test_file_objects_from_where_they_stand(self):
        # A few bytes before the recording, read through the buffered file,
        # and a few in the output, written but not yet flushed.
        with open(self.src, "wb") as f:
            f.write(b"skip" + self.good["in"])
        dst = self.path("out.wav")
        with open(self.src, "rb") as src, open(dst, "wb") as out:
            self.assertEqual(src.read(4), b"skip")
            out.write(b"head")
            molvane.convert_stream(src, out)
            self.assertEqual(src.read(), b"")
            out.write(b"tail")
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"head" + self.good["out"] + b"tail")

    def test_pipes_of_another_process(self):
        # What a buffered pipe has read ahead is only in the stream; a raw
        # one holds nothing.
        with open(self.src, "wb") as f:
            f.write(b"skip" + self.good["in"])
        for buffering in (-1, 0):
            with self.subTest(buffering=buffering):
                cat = subprocess.Popen(["cat", self.src], stdout=subprocess.PIPE, bufsize=buffering)
                self.assertEqual(cat.stdout.read(4), b"skip")
                out = io.BytesIO()
                molvane.convert_stream(cat.stdout, out)
                cat.stdout.close()
                self.assertEqual(cat.wait(), 0)
                self.assertEqual(out.getvalue(), self.good["out"])

    def test_a_destination_that_takes_part_of_each_write(self):
        # write() takes at most 1,000 bytes a call: the rest of each piece
        # is handed to it again until all of it is taken.
        data, expected = recording(MIB)
        with open(self.src, "wb") as f:
            f.write(data)
        for name, open_src in (("file", lambda: open(self.src, "rb")), ("BytesIO", lambda: io.BytesIO(data))):
            with self.subTest(src=name):
                out = Trickle()
                with open_src() as src:
                    molvane.convert_stream(src, out)
                self.assertEqual(len(out.out), len(expected))
                self.assertTrue(out.out == expected)

    def test_sockets_with_and_without_a_timeout(self):
        # A timeout makes a socket non-blocking underneath: the library
        # waits on it. The peer sends the recording, then reads the answer.
        for timeout in (None, 5.0):
            with self.subTest(timeout=timeout):
                ours, peer = socket.socketpair()
                ours.settimeout(timeout)
                answer = io.BytesIO()

                def serve():
                    peer.sendall(self.good["in"])
                    peer.shutdown(socket.SHUT_WR)
                    while chunk := peer.recv(65536):
                        answer.write(chunk)

                server = threading.Thread(target=serve)
                server.start()
                molvane.convert_stream(ours, ours)
                ours.close()
                server.join()
                peer.close()
                self.assertEqual(answer.getvalue(), self.good["out"])

    def test_a_connection_reset_in_the_samples_is_a_read_error(self):
        # The peer sends the header and some samples, waits until they are
        # in the output, then resets the connection.
        listener = socket.create_server(("127.0.0.1", 0))
        out_path = self.path("out.wav")

        def serve():
            peer, _ = listener.accept()
            peer.sendall(self.good["in"])  # and no end: the samples may go on
            for _ in range(3000):
                if os.path.exists(out_path) and os.path.getsize(out_path) >= 86:
                    break
                threading.Event().wait(0.01)
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            peer.close()

        server = threading.Thread(target=serve)
        server.start()
        with socket.create_connection(listener.getsockname()) as conn, open(out_path, "wb") as out:
            with self.assertRaises(molvane.ReadError) as caught:
                molvane.convert_stream(conn, out)
        server.join()
        listener.close()
        self.assertEqual(str(caught.exception), "Failed to read input file.")

    def test_a_failed_close_of_the_output_is_a_write_error(self):
        # As NFS reports a write that failed only at close.
        opened = []

        class FailingClose(io.FileIO):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                opened.append(self)

            def close(self):
                failing = self.writable() and not self.closed
                super().close()
                if failing:
                    raise OSError(errno.EIO, os.strerror(errno.EIO))

        with unittest.mock.patch.object(molvane.io, "FileIO", FailingClose):
            with self.assertRaises(molvane.WriteError) as caught:
                molvane.convert(self.src, self.path("out.wav"))
        self.assertIsInstance(caught.exception.__cause__, OSError)
        self.assertEqual([f.closed for f in opened], [True, True])

    def test_a_refused_stream_ends_its_feed_in_a_program_with_sigpipe_at_default(self):
        # The library stops reading at the header error; the thread feeding
        # it the rest of a large stream then writes to a pipe without a
        # reader, which must not end the program.
        script = """if True:
            import io, signal, sys, molvane
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            try:
                molvane.convert_stream(io.BytesIO(b"RIFX" + bytes(8 << 20)), io.BytesIO())
            except molvane.HeaderError as error:
                print(error.code)
            """
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False)
        self.assertEqual((child.returncode, child.stdout.strip()), (0, "1"), child.stderr)

    def test_a_stream_that_fails_is_the_cause_of_the_error(self):
        class Failing(io.RawIOBase):
            def __init__(self, data, after, error):
                self.data, self.after, self.error, self.pos = data, after, error, 0

            def readable(self):
                return True

            def readinto(self, b):
                if self.pos >= self.after:
                    raise self.error
                n = min(len(b), self.after - self.pos, len(self.data) - self.pos)
                b[:n] = self.data[self.pos:self.pos + n]
                self.pos += n
                return n

            def write(self, b):
                self.pos += len(b)
                if self.pos > self.after:
                    raise self.error
                return len(b)

        data = self.good["in"]
        with self.assertRaises(molvane.ReadError) as caught:
            molvane.convert_stream(Failing(data, 20, TimeoutError("slow")), io.BytesIO())
        self.assertIsInstance(caught.exception.__cause__, TimeoutError)
        with self.assertRaises(molvane.WriteError) as caught:
            molvane.convert_stream(io.BytesIO(data), Failing(b"", 30, ConnectionResetError("gone")))
        self.assertIsInstance(caught.exception.__cause__, ConnectionResetError)

    def test_versions(self):
        self.assertEqual(molvane.version(), molvane.__version__)
        self.assertRegex(molvane.__version__, r"^\d+\.\d+\.\d+$")


COMPRESSORS = (("gzip", gzip.open), ("bz2", bz2.open), ("lzma", lzma.open))


class Elsewhere(io.RawIOBase):
    """A stream of bytes of its own, in memory, with the descriptor of a file
    that holds other bytes."""

    def __init__(self, data, other):
        super().__init__()
        self.data, self.pos, self.written, self.other = data, 0, bytearray(), other

    def fileno(self):
        return self.other.fileno()

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        n = min(len(b), len(self.data) - self.pos)
        b[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def write(self, b):
        self.written += b
        return len(b)


class Counting(io.RawIOBase):
    """A stream whose readinto() fills the buffer it is given from `data`
    and whose write() takes and drops what it is given, each returning
    `count(len(buffer))` in place of how many bytes that was."""

    def __init__(self, data, count):
        super().__init__()
        self.data, self.pos, self.count = data, 0, count

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        n = min(len(b), len(self.data) - self.pos)
        b[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return self.count(len(b))

    def write(self, b):
        return self.count(len(b))


class Streams(Fixture):
    """Streams whose bytes are not their descriptor's, converted through
    their own methods; streams that are one another; counts out of range."""

    def setUp(self):
        super().setUp()
        self.data, self.expected = recording(256 << 10)
        self.big = self.path("big.wav")
        with open(self.big, "wb") as f:
            f.write(self.data)

    def assertBytes(self, got, want):  # pylint: disable=invalid-name
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            self.fail(f"{len(got)} bytes where {len(want)} were expected, the first {first} the same;"
                      f" they start {bytes(got[:16])!r}")

    def test_streams_whose_bytes_are_not_their_descriptors_as_the_input(self):
        other = open(self.src, "rb")  # pylint: disable=consider-using-with
        self.addCleanup(other.close)
        for name, opener in COMPRESSORS:
            with opener(self.path("in." + name), "wb") as f:
                f.write(self.data)
        sources = [(name, lambda name=name, opener=opener: opener(self.path("in." + name), "rb"))
                   for name, opener in COMPRESSORS]
        with zipfile.ZipFile(self.path("in.zip"), "w") as archive:
            archive.writestr("in.wav", self.data)
        archive = zipfile.ZipFile(self.path("in.zip"))  # pylint: disable=consider-using-with
        self.addCleanup(archive.close)
        sources.append(("a zip file's member", lambda: archive.open("in.wav")))
        sources.append(("another file's descriptor", lambda: Elsewhere(self.data, other)))
        for name, source in sources:
            with self.subTest(name):
                out = io.BytesIO()
                with source() as src:
                    molvane.convert_stream(src, out)
                self.assertBytes(out.getvalue(), self.expected)

    def test_streams_whose_bytes_are_not_their_descriptors_as_the_output(self):
        other = open(self.path("other.wav"), "wb")  # pylint: disable=consider-using-with
        self.addCleanup(other.close)
        elsewhere = Elsewhere(b"", other)
        outputs = [(name, lambda name=name, opener=opener: opener(self.path("out." + name), "wb"),
                    lambda name=name, opener=opener: opener(self.path("out." + name), "rb").read())
                   for name, opener in COMPRESSORS]
        outputs.append(("another file's descriptor", lambda: elsewhere, lambda: bytes(elsewhere.written)))
        for name, output, written in outputs:
            with self.subTest(name):
                with open(self.big, "rb") as src, output() as dst:
                    molvane.convert_stream(src, dst)
                self.assertBytes(written(), self.expected)
        self.assertEqual(os.path.getsize(self.path("other.wav")), 0)

    def test_a_damaged_compressed_input_is_a_read_error(self):
        for name, opener in COMPRESSORS:
            with self.subTest(name):
                path = self.path("cut." + name)
                with opener(path, "wb") as f:
                    f.write(self.data)
                os.truncate(path, os.path.getsize(path) // 2)
                with opener(path, "rb") as src, self.assertRaises(molvane.ReadError) as caught:
                    molvane.convert_stream(src, io.BytesIO())
                self.assertIsInstance(caught.exception.__cause__, EOFError)

    def test_streams_that_are_one_another_are_refused(self):
        with gzip.open(self.path("in.gz"), "wb") as f:
            f.write(self.data)
        kept = {path: pathlib.Path(path).read_bytes() for path in (self.big, self.path("in.gz"))}
        both = io.BytesIO(self.data)
        pairs = [
            ("one io.BytesIO", lambda: (both, both)),
            ("one file opened twice", lambda: (open(self.big, "rb"), open(self.big, "r+b"))),
            ("a gzip file and the file beneath it",
             lambda: (gzip.open(self.path("in.gz"), "rb"), open(self.path("in.gz"), "r+b"))),
        ]
        for name, make in pairs:
            with self.subTest(name):
                src, dst = make()
                try:
                    with self.assertRaises(molvane.SameFileError):
                        molvane.convert_stream(src, dst)
                finally:
                    if src is not both:
                        src.close()
                        dst.close()
        self.assertBytes(both.getvalue(), self.data)
        for path, data in kept.items():
            self.assertBytes(pathlib.Path(path).read_bytes(), data)

    def test_a_buffered_writer_that_would_block_takes_part(self):
        # A buffered writer of its own class over a non-blocking pipe: its
        # BlockingIOError says how many bytes it took before the pipe was
        # full, and only the rest is handed to it again.
        blocked = threading.Event()

        class Writer(io.BufferedWriter):
            def write(self, b):
                try:
                    return super().write(b)
                except BlockingIOError:
                    blocked.set()
                    raise

        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        received = bytearray()

        def read():
            blocked.wait(60)  # once the pipe is full
            while chunk := os.read(read_end, 65536):
                received.extend(chunk)
            os.close(read_end)

        reader = threading.Thread(target=read)
        reader.start()
        with Writer(io.FileIO(write_end, "wb"), buffer_size=8192) as dst:
            molvane.convert_stream(io.BytesIO(self.data), dst)
            while True:
                try:
                    dst.flush()
                    break
                except BlockingIOError:
                    select.select([], [write_end], [], 1)
        reader.join()
        self.assertTrue(blocked.is_set())
        self.assertBytes(received, self.expected)

    def test_counts_outside_what_a_stream_was_given(self):
        # Each ends the conversion at once: a write() that says it took
        # nothing would be handed the same bytes for ever.
        cases = [
            ("write", "0", lambda n: 0),
            ("write", "-1", lambda n: -1),
            ("write", "len + 1", lambda n: n + 1),
            ("readinto", "-1", lambda n: -1),
            ("readinto", "len + 1", lambda n: n + 1),
        ]
        for method, name, count in cases:
            with self.subTest(method=method, returns=name):
                if method == "write":
                    src, dst, error = io.BytesIO(self.data), Counting(b"", count), molvane.WriteError
                else:
                    src, dst, error = Counting(self.data, count), Counting(b"", len), molvane.ReadError
                raised = []

                def run(src=src, dst=dst):
                    try:
                        molvane.convert_stream(src, dst)
                    except Exception as caught:  # pylint: disable=broad-except
                        raised.append(caught)

                worker = threading.Thread(target=run, daemon=True)
                worker.start()
                worker.join(60)
                self.assertFalse(worker.is_alive(), "convert_stream still running after a minute")
                self.assertEqual([type(e) for e in raised], [error])
                self.assertIsInstance(raised[0].__cause__, ValueError)


class Tls(Fixture):
    """A TLS connection on either side, over a relay that keeps every byte
    on the wire between the two ends."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("openssl"):
            raise unittest.SkipTest("no openssl command to make a certificate with")
        cls.keys = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.cert = os.path.join(cls.keys.name, "cert.pem")
        cls.key = os.path.join(cls.keys.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", cls.key, "-out", cls.cert, "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def connect(self, serve):
        """The client's end of a TLS connection whose server runs serve(tls)
        on a thread; returns it, the bytes on the wire and the server's end."""
        client_plain, relay_a = socket.socketpair()
        relay_b, server_plain = socket.socketpair()
        wire = bytearray()
        server_error = []

        def relay():
            # Until both ends have closed; an end closed with bytes unread
            # (the client does not read the server's last messages) resets.
            other = {relay_a: relay_b, relay_b: relay_a}
            reading = set(other)
            try:
                while reading and select.select(list(reading), [], [], 60)[0]:
                    for end in select.select(list(reading), [], [], 0)[0]:
                        chunk = end.recv(65536)
                        if chunk:
                            wire.extend(chunk)
                            other[end].sendall(chunk)
                        else:
                            reading.discard(end)
                            other[end].shutdown(socket.SHUT_WR)
            except (ConnectionResetError, BrokenPipeError):
                pass
            finally:
                relay_a.close()
                relay_b.close()

        def server():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert, self.key)
            try:
                with context.wrap_socket(server_plain, server_side=True) as tls:
                    tls.settimeout(60)
                    serve(tls)
            except Exception as error:  # pylint: disable=broad-except
                server_error.append(error)

        threads = [threading.Thread(target=relay, daemon=True), threading.Thread(target=server, daemon=True)]
        for thread in threads:
            thread.start()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(self.cert)
        client = context.wrap_socket(client_plain, server_hostname="localhost")

        def done():
            client.close()
            for thread in threads:
                thread.join(60)
                self.assertFalse(thread.is_alive())
            self.assertEqual(server_error, [])
            self.assertGreater(len(wire), 256 << 10)
            for plain in (b"RIFF", b"WAVEfmt "):
                self.assertNotIn(plain, wire)

        return client, done

    # Blocking, and non-blocking (which says so with SSLWantReadError and
    # SSLWantWriteError rather than waiting).
    TIMEOUTS = (None, 0.0)

    def test_a_tls_connection_as_the_input(self):
        data, expected = recording(256 << 10)
        for timeout in self.TIMEOUTS:
            with self.subTest(timeout=timeout):
                client, done = self.connect(lambda tls, data=data: tls.sendall(data))
                client.settimeout(timeout)
                out = io.BytesIO()
                molvane.convert_stream(client, out)
                done()
                self.assertTrue(out.getvalue() == expected)

    def test_a_tls_connection_as_the_output(self):
        data, expected = recording(256 << 10)
        for timeout in self.TIMEOUTS:
            with self.subTest(timeout=timeout):
                received = bytearray()

                def serve(tls, received=received):
                    while chunk := tls.recv(65536):
                        received.extend(chunk)

                client, done = self.connect(serve)
                client.settimeout(timeout)
                molvane.convert_stream(io.BytesIO(data), client)
                done()
                self.assertTrue(bytes(received) == expected)


if __name__ == "__main__":
    unittest.main()

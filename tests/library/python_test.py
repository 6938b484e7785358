# SPDX-License-Identifier: MIT
"""The Python module over libmolvane: the library's table of cases
(cases.txt) through convert_bytes() and convert(), and the errors a caller
catches.

    python_test.py CASES   (MOLVANE_LIBRARY and PYTHONPATH set by the caller)
"""

import array
import errno
import io
import os
import pathlib
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import unittest.mock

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


if __name__ == "__main__":
    unittest.main()

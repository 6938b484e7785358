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
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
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
        self.assertEqual((caught.exception.errno, caught.exception.strerror, caught.exception.filename),
                         (errno.ENOSPC, "Failed to write output file.", "/dev/full"))

    def test_paths_that_do_not_open_raise_the_systems_error_naming_them(self):
        folder = self.path("folder")
        os.mkdir(folder)
        locked = self.path("locked")
        os.mkdir(locked, 0o500)
        unreadable = self.path("unreadable.wav")
        with open(unreadable, "wb") as f:
            f.write(self.good["in"])
        os.chmod(unreadable, 0)
        out = self.path("out.wav")
        root = os.geteuid() == 0  # whom permissions do not stop
        cases = [
            ("missing input", self.path("none.wav"), out, FileNotFoundError, errno.ENOENT, "src", False),
            ("missing input, as bytes", os.fsencode(self.path("none.wav")), out, FileNotFoundError, errno.ENOENT,
             "src", False),
            ("input that is a folder", folder, out, IsADirectoryError, errno.EISDIR, "src", False),
            ("input nobody may read", unreadable, out, PermissionError, errno.EACCES, "src", root),
            ("output in a missing folder", self.src, self.path("none/out.wav"), FileNotFoundError, errno.ENOENT,
             "dst", False),
            ("output that is a folder", self.src, folder, IsADirectoryError, errno.EISDIR, "dst", False),
            ("output in a folder nobody may write", self.src, os.path.join(locked, "out.wav"), PermissionError,
             errno.EACCES, "dst", root),
        ]
        for name, src, dst, error, number, failed, skip in cases:
            with self.subTest(name):
                if skip:
                    self.skipTest("run as root, whom permissions do not stop")
                with self.assertRaises(error) as caught:
                    molvane.convert(src, dst)
                self.assertEqual((caught.exception.errno, caught.exception.strerror, caught.exception.filename),
                                 (number, os.strerror(number), src if failed == "src" else dst))
                self.assertFalse(os.path.exists(out))

    def test_an_input_that_fails_in_the_header_is_a_read_error_naming_it(self):
        # Reading a process's own memory at address 0 fails (EIO) at once.
        out = self.path("out.wav")
        with self.assertRaises(molvane.ReadError) as caught:
            molvane.convert("/proc/self/mem", out)
        self.assertEqual((caught.exception.errno, caught.exception.strerror, caught.exception.filename),
                         (errno.EIO, "Failed to read input file.", "/proc/self/mem"))
        self.assertEqual(os.path.getsize(out), 0)

    def test_a_library_older_than_1_2_is_refused_at_import(self):
        # A stand-in for libmolvane 1.1: its functions, without the file job
        # and the stoppable descriptor call.
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            self.skipTest("no C compiler to build a 1.1 library with")
        source = self.path("old.c")
        with open(source, "w", encoding="ascii") as f:
            f.write("#include <stddef.h>\n"
                    "int molvane_convert_fd(int i, int o, int *c) { return 0; }\n"
                    "int molvane_convert_io(void *r, void *rc, void *w, void *wc, int *c) { return 0; }\n"
                    "int molvane_convert_memory(const void *i, size_t n, void *o, size_t m, size_t *s, int *c)"
                    " { return 0; }\n"
                    "size_t molvane_output_bound(size_t n) { return n + 43; }\n"
                    "const char *molvane_result_text(int r) { return \"\"; }\n"
                    "const char *molvane_header_error_text(int c) { return \"\"; }\n"
                    "const char *molvane_version(void) { return \"1.1.0\"; }\n")
        library = self.path("libmolvane.so.1")
        subprocess.run([compiler, "-shared", "-fPIC", "-o", library, source], check=True)
        child = subprocess.run([sys.executable, "-c", "import molvane"], capture_output=True, text=True, check=False,
                               env={**os.environ, "MOLVANE_LIBRARY": library})
        self.assertNotEqual(child.returncode, 0)
        last = child.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("ImportError: "), child.stderr)
        self.assertIn("1.2", last)
        self.assertIn(library, last)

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
            lambda: molvane.convert(self.src, 3.0),
            lambda: molvane.convert(bytearray(os.fsencode(self.src)), self.path("out.wav")),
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

    def test_a_path_with_a_null_byte_is_refused(self):
        # Which the library, taking C strings, would read as a shorter name.
        for src, dst in ((self.src + "\0x", self.path("out.wav")), (self.src, self.path("out.wav") + "\0x"),
                         (os.fsencode(self.src) + b"\0", self.path("out.wav"))):
            with self.subTest(src=src, dst=dst):
                with self.assertRaises(ValueError):
                    molvane.convert(src, dst)
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_no_memory_is_a_molvane_error(self):
        # In a process of its own whose address space ends just past what it
        # uses: the library's buffer does not fit.
        script = """if True:
            import os, resource, sys, threading, molvane
            # Room for the stack of the thread the conversion runs on, not
            # for the library's buffer of a mebibyte.
            threading.stack_size(256 << 10)
            vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
            resource.setrlimit(resource.RLIMIT_AS, (vm + (768 << 10), resource.RLIM_INFINITY))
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
        # As NFS reports a write that failed only at close: in a process of
        # its own under a seccomp filter that fails close(2) with EIO for
        # every descriptor above the conversion's stop pipe (made before the
        # library opens the two files, so the two lowest free numbers).
        machine = os.uname().machine
        close_call = {"x86_64": 3, "aarch64": 57, "riscv64": 57}.get(machine)
        if close_call is None:
            self.skipTest(f"the number of close(2) on {machine} is not known here")
        script = """if True:
            import ctypes, errno, os, struct, sys, molvane
            lowest = os.open("/dev/null", os.O_RDONLY)
            os.close(lowest)
            def op(code, k, jt=0, jf=0):
                return struct.pack("HBBI", code, jt, jf, k)
            program = b"".join([
                op(0x20, 0),                              # load the call's number
                op(0x15, int(sys.argv[3]), 0, 3),         # close?
                op(0x20, 16),                             # load the low half of its descriptor
                op(0x25, lowest + 1, 0, 1),               # above the stop pipe?
                op(0x06, 0x00050000 | errno.EIO),         # fail with EIO
                op(0x06, 0x7fff0000),                     # allow
            ])
            filters = ctypes.create_string_buffer(program)
            fprog = struct.pack("HxxxxxxP", len(program) // 8, ctypes.addressof(filters))
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.c_char_p(fprog)) != 0:
                sys.exit("no seccomp filter: " + os.strerror(ctypes.get_errno()))
            try:
                molvane.convert(sys.argv[1], sys.argv[2])
                print("converted")
            except molvane.WriteError as error:
                print(error.errno == errno.EIO, error.strerror, error.filename == sys.argv[2])
            """
        out = self.path("out.wav")
        child = subprocess.run([sys.executable, "-c", script, self.src, out, str(close_call)], capture_output=True,
                               text=True, check=False)
        self.assertEqual(child.stdout.strip(), "True Failed to write output file. True", child.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.good["out"])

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


class Stopped(Exception):
    """What the SIGUSR1 handler of the stop tests raises."""


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


class Stops(Fixture):
    """Conversions stalled on a real pipe, FIFO or socket, whose writer has
    sent part of a recording and waits (a recorder that pauses, a peer gone
    without closing), or on a socket whose reader has stopped reading, and
    ended in each of the ways a caller has: Ctrl-C or a signal handler's
    exception, a socket's timeout, a close of the stream and a shutdown() of
    the socket from another thread. Each comes out as the exception it
    makes, soon, with the process's descriptors and threads as before."""

    # Seconds from the stop to the exception: far above what it takes, so
    # that a loaded machine cannot fail it; a stop that is not seen at all
    # waits until the writer gives up, GIVE_UP seconds after its last byte.
    BOUND = 2.0
    GIVE_UP = 10
    TIMEOUT = 0.5

    def setUp(self):
        super().setUp()
        self.data, _ = recording(256 << 10)
        self.part = self.data[:44 + 4096]
        self.out_path = self.path("out.wav")
        previous = signal.signal(signal.SIGUSR1, self.raise_stopped)
        self.addCleanup(signal.signal, signal.SIGUSR1, previous)

    @staticmethod
    def raise_stopped(_signum, _frame):
        raise Stopped()

    def stall(self, source, way):
        """Converts from (or to) a `source` that stalls, stops it `way`;
        returns the exception and the seconds from the stop to it."""
        descriptors, threads = open_descriptors(), len(os.listdir("/proc/self/task"))
        release = threading.Event()
        held = []
        sent = []  # when the writer sent its last byte
        out = open(self.out_path, "wb")  # pylint: disable=consider-using-with
        held.append(out)

        def send(write):
            write(self.part)
            sent.append(time.monotonic())
            release.wait(self.GIVE_UP)

        if source == "pipe":
            read_end, write_end = os.pipe()
            src = open(read_end, "rb", buffering=0)  # pylint: disable=consider-using-with
            held.append(src)

            def writer():
                send(lambda data: os.write(write_end, data))
                os.close(write_end)

            convert, stream = lambda: molvane.convert_stream(src, out), src
        elif source == "FIFO":
            fifo = self.path(f"fifo-{way}")
            os.mkfifo(fifo)
            self.addCleanup(os.unlink, fifo)

            def writer():
                with open(fifo, "wb", buffering=0) as f:
                    send(f.write)

            convert, stream = lambda: molvane.convert(fifo, self.out_path), None
        elif source in ("socketpair", "TCP", "socketpair, the output"):
            if source == "TCP":
                listener = socket.create_server(("127.0.0.1", 0))
                ours = socket.create_connection(listener.getsockname())
                peer, _ = listener.accept()
                listener.close()
            else:
                ours, peer = socket.socketpair()
            held += [ours, peer]
            if source == "socketpair, the output":
                big = self.path("big.wav")
                with open(big, "wb") as f:
                    f.write(recording(16 << 20)[0])
                src = open(big, "rb")  # pylint: disable=consider-using-with
                held.append(src)

                def writer():  # the peer reads nothing
                    sent.append(time.monotonic())
                    release.wait(self.GIVE_UP)
                    peer.close()

                convert = lambda: molvane.convert_stream(src, ours)  # noqa: E731
            else:
                def writer():
                    send(peer.sendall)
                    peer.close()

                convert = lambda: molvane.convert_stream(ours, out)  # noqa: E731
            stream = ours
            if way == "timeout":
                ours.settimeout(self.TIMEOUT)
        stops = []

        def stop():
            # Once the conversion waits: the part is in the output, or the
            # socket's buffers have filled.
            for _ in range(1000):
                if sent and (source == "socketpair, the output" or
                             os.path.getsize(self.out_path) >= len(self.part) + 42):
                    break
                time.sleep(0.01)
            time.sleep(0.1)
            stops.append(time.monotonic())
            if way == "SIGINT":
                os.kill(os.getpid(), signal.SIGINT)
            elif way == "a handler's exception":
                os.kill(os.getpid(), signal.SIGUSR1)
            elif way == "close":
                stream.close()
            elif way.startswith("shutdown"):
                stream.shutdown(socket.SHUT_RD if way == "shutdown(SHUT_RD)" else socket.SHUT_RDWR)

        helpers = [threading.Thread(target=writer)]
        if way != "timeout":
            helpers.append(threading.Thread(target=stop))
        for helper in helpers:
            helper.start()
        caught = None
        try:
            convert()
        except BaseException as error:  # pylint: disable=broad-except
            caught = error
        ended = time.monotonic()
        release.set()
        for helper in helpers:
            helper.join(60)
        for f in held:
            f.close()
        if stops:
            stopped = stops[0]
        else:  # the socket's timeout, counted from its last byte
            stopped = sent[0] + self.TIMEOUT
        self.assertEqual(open_descriptors(), descriptors, "descriptors held after the conversion ended")
        for _ in range(100):  # a moment for an ended thread to leave
            if len(os.listdir("/proc/self/task")) == threads:
                break
            time.sleep(0.01)
        self.assertEqual(len(os.listdir("/proc/self/task")), threads, "threads left after the conversion ended")
        return caught, ended - stopped

    def test_each_way_ends_a_stalled_conversion_soon(self):
        cases = [
            ("pipe", "SIGINT", KeyboardInterrupt, None),
            ("pipe", "a handler's exception", Stopped, None),
            ("pipe", "close", molvane.ReadError, errno.EBADF),
            ("FIFO", "SIGINT", KeyboardInterrupt, None),
            ("FIFO", "a handler's exception", Stopped, None),
            ("socketpair", "SIGINT", KeyboardInterrupt, None),
            ("socketpair", "timeout", socket.timeout, None),
            ("socketpair", "close", molvane.ReadError, errno.EBADF),
            ("TCP", "a handler's exception", Stopped, None),
            ("TCP", "timeout", socket.timeout, None),
            ("TCP", "close", molvane.ReadError, errno.EBADF),
            ("TCP", "shutdown(SHUT_RD)", molvane.ReadError, None),
            ("TCP", "shutdown(SHUT_RDWR)", molvane.ReadError, None),
            ("socketpair, the output", "SIGINT", KeyboardInterrupt, None),
            ("socketpair, the output", "timeout", socket.timeout, None),
            ("socketpair, the output", "close", molvane.WriteError, errno.EBADF),
        ]
        for source, way, error, number in cases:
            with self.subTest(source=source, way=way):
                caught, seconds = self.stall(source, way)
                self.assertIsInstance(caught, error)
                if number is not None:
                    self.assertEqual(caught.errno, number)
                # Not before the timeout either: no byte moved for that long.
                self.assertGreater(seconds, -0.05 if way == "timeout" else 0)
                self.assertLess(seconds, self.BOUND, f"{seconds:.2f} s from the stop to {type(caught).__name__}")

    def test_a_stream_closed_and_its_number_reused_is_not_read_on(self):
        # While the samples flow, another thread closes the input and at
        # once gives its descriptor's number to a pipe full of other bytes:
        # the conversion ends with a ReadError, its output holding the first
        # stream's bytes only.
        head, _ = recording(0)
        samples = bytes(range(1, 256)) * 257
        expected = head[:36] + b"rcvr" + (34).to_bytes(4, "little") + bytes(34) + head[36:]
        read_end, write_end = os.pipe()
        other_read, other_write = os.pipe()
        os.set_blocking(other_write, False)
        try:
            while os.write(other_write, b"\0" * 65536):
                pass
        except BlockingIOError:
            pass
        src = open(read_end, "rb", buffering=0)  # pylint: disable=consider-using-with
        out = open(self.out_path, "wb")  # pylint: disable=consider-using-with
        done = threading.Event()
        swapped = threading.Event()

        def writer():  # 64 MiB at most: the swap comes after 4
            try:
                os.write(write_end, head)
                for piece in range((64 << 20) // len(samples)):
                    if done.is_set():
                        break
                    # After 8 MiB nothing more until the number is the
                    # other pipe's and the conversion has had the time to
                    # see it (its watch looks every 20 ms): the rest of the
                    # recording passes in about as long, which would race
                    # the watch. A conversion that reads on gets the rest
                    # after 5 s, and succeeds.
                    if piece == (8 << 20) // len(samples):
                        swapped.wait(60)
                        done.wait(5)
                        continue
                    os.write(write_end, samples)
            except BrokenPipeError:
                pass
            os.close(write_end)

        def swap():
            while os.path.getsize(self.out_path) < 4 << 20 and not done.is_set():
                time.sleep(0.005)
            number = src.fileno()
            src.close()
            os.dup2(other_read, number)
            swapped.set()

        helpers = [threading.Thread(target=writer), threading.Thread(target=swap)]
        for helper in helpers:
            helper.start()
        try:
            with self.assertRaises(molvane.ReadError):
                molvane.convert_stream(src, out)
        finally:
            done.set()
            for helper in helpers:
                helper.join(60)
            out.close()
            os.close(read_end)  # the number, now the other pipe's
            for fd in (other_read, other_write):
                os.close(fd)
        with open(self.out_path, "rb") as f:
            got = f.read()
        want = expected + samples * (len(got) // len(samples) + 1)
        self.assertGreater(len(got), 4 << 20)
        self.assertTrue(got == want[:len(got)], "the output holds bytes of the pipe that took the number")

    def test_a_socket_whose_bytes_trickle_does_not_time_out(self):
        # A piece every tenth of the timeout, for three timeouts in all: the
        # clock counts from the last byte that moved, not from the start.
        data, expected = recording(64 << 10)
        pieces = [data[i:i + len(data) // 30 + 1] for i in range(0, len(data), len(data) // 30 + 1)]
        ours, peer = socket.socketpair()
        ours.settimeout(self.TIMEOUT)

        def writer():
            for piece in pieces:
                peer.sendall(piece)
                time.sleep(self.TIMEOUT / 10)
            peer.close()

        sender = threading.Thread(target=writer)
        sender.start()
        with open(self.out_path, "wb") as out:
            molvane.convert_stream(ours, out)
        sender.join()
        ours.close()
        with open(self.out_path, "rb") as f:
            self.assertTrue(f.read() == expected)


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
            # No session tickets: a client that only writes never reads
            # them, and a server that writes them after the client has
            # gone meets a closed connection (OpenSSL 3.5 sends them late).
            context.num_tickets = 0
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

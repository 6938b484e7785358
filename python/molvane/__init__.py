# SPDX-License-Identifier: MIT
"""Converts RIFF/WAVE recordings to the Molvane layout, through libmolvane.

    import molvane
    molvane.convert("sim.wav", "molvane-sim.wav")          # paths
    out = molvane.convert_bytes(data)                       # bytes-like in, bytes out
    with open("sim.wav", "rb") as src, open("out.wav", "wb") as dst:
        molvane.convert_stream(src, dst)                    # binary streams and sockets, TLS and gzip's too

Every conversion runs inside the library with the GIL released, and no
Python code runs between the library and the bytes. convert() and a
convert_stream() through descriptors run the library on a thread of their
own while the calling thread waits, able to take signals: Ctrl-C, or an
exception raised by a signal handler, stops a conversion that waits for its
input (a recorder that pauses, a peer gone without closing) and comes out,
as itself, once the library has returned, never with a result.

A conversion that fails raises a MolvaneError: HeaderError (with the header
error code the command prints), ReadError, WriteError, SameFileError or
NoMemoryError. For convert(), a ReadError or WriteError that comes from the
system carries its errno and the path of the file that failed, and a path
that cannot be opened raises the system's OSError (FileNotFoundError,
IsADirectoryError, PermissionError, ...) naming it; an input that cannot be
opened leaves the output as it was.

The library is the one the module was installed with, else libmolvane.so.1
as the dynamic linker finds it; the environment variable MOLVANE_LIBRARY
names another. It must be 1.2 or later.
"""

from __future__ import annotations

import ctypes
import errno
import io
import itertools
import os
import select
import signal
import socket
import stat
import sys
import threading
import time
import _thread
from typing import Optional, Protocol, Union

from . import _library

__all__ = [
    "convert",
    "convert_bytes",
    "convert_stream",
    "version",
    "__version__",
    "MolvaneError",
    "HeaderError",
    "ReadError",
    "WriteError",
    "SameFileError",
    "NoMemoryError",
]

__version__ = "1.2.0"

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesLike = Union[bytes, bytearray, memoryview]


class SupportsRead(Protocol):
    def read(self, size: int = ..., /) -> Optional[bytes]: ...


class SupportsWrite(Protocol):
    def write(self, data: bytes, /) -> Optional[int]: ...


# molvane_result, as molvane.h numbers it.
(_SUCCESS, _HEADER_ERROR, _WRITE_FAILURE, _READ_FAILURE, _NO_MEMORY, _BAD_INPUT, _SAME_FILE, _BAD_ARGUMENT,
 _CANNOT_OPEN_OUTPUT, _STOPPED) = range(10)


class MolvaneError(Exception):
    """A conversion that did not succeed."""


class HeaderError(MolvaneError):
    """The input was refused: `code` is the header error code the command
    prints, `explanation` what was wrong with the input."""

    def __init__(self, code: int) -> None:
        self.code = code
        self.explanation: str = _lib.molvane_header_error_text(code).decode()
        super().__init__(f"Error in .wav file header [{code}]: {self.explanation}")


class ReadError(MolvaneError, OSError):
    """The input failed, or cannot be read. One that comes from the system
    carries its `errno` (and, for convert(), the input's path as
    `filename`); the message is the library's text."""


class WriteError(MolvaneError, OSError):
    """The output did not take a write (or, for convert(), its close). One
    that comes from the system carries its `errno` (and, for convert(), the
    output's path as `filename`); the message is the library's text."""


class SameFileError(MolvaneError, OSError, ValueError):
    """The output is the input itself: converting would destroy it."""


class NoMemoryError(MolvaneError, MemoryError):  # pylint: disable=redefined-builtin
    """The library could not allocate what a conversion needs."""


def _load() -> ctypes.CDLL:
    named = os.environ.get("MOLVANE_LIBRARY")
    candidates = [named] if named else [p for p in (_library.PATH,) if p and os.path.exists(p)] + ["libmolvane.so.1"]
    failures = []
    for candidate in candidates:
        try:
            lib = ctypes.CDLL(candidate)
            break
        except OSError as error:
            failures.append(str(error))
    else:
        raise ImportError("molvane: cannot load libmolvane: " + "; ".join(failures) +
                          " (install it, or name it in MOLVANE_LIBRARY)")
    try:
        lib.molvane_convert_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                               ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_int)]
        lib.molvane_result_text.argtypes = [ctypes.c_int]
        lib.molvane_header_error_text.argtypes = [ctypes.c_int]
        # The file job with errno as it left it, in ctypes' copy for the
        # thread (ctypes.get_errno()); the other calls need none.
        file_job = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), use_errno=True)
        lib.molvane_convert_file = file_job(("molvane_convert_file", lib))
        lib.molvane_convert_fd_stoppable.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                     ctypes.POINTER(ctypes.c_int)]
    except AttributeError as error:
        try:
            lib.molvane_version.restype = ctypes.c_char_p
            has = f"libmolvane {lib.molvane_version().decode('ascii', 'replace')}, "
        except AttributeError:
            has = ""
        raise ImportError(f"molvane: {candidate} is {has}older than the libmolvane 1.2 this module needs") from error
    lib.molvane_convert_memory.restype = ctypes.c_int
    lib.molvane_result_text.restype = ctypes.c_char_p
    lib.molvane_header_error_text.restype = ctypes.c_char_p
    lib.molvane_convert_fd_stoppable.restype = ctypes.c_int
    lib.molvane_convert_fd.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.molvane_convert_fd.restype = ctypes.c_int
    lib.molvane_version.argtypes = []
    lib.molvane_version.restype = ctypes.c_char_p
    return lib


_lib = _load()


def _failure(result: int, error: int = 0, filename: Optional[Union[str, bytes]] = None) -> MolvaneError:
    """The exception for a failed result other than a header error, with
    the library's text for it; with the system's error number `error` (not
    0) and the file's name where those are known."""
    text = _lib.molvane_result_text(result).decode()
    kind = {
        _READ_FAILURE: ReadError,
        _BAD_INPUT: ReadError,
        _WRITE_FAILURE: WriteError,
        _CANNOT_OPEN_OUTPUT: WriteError,
        _SAME_FILE: SameFileError,
        _NO_MEMORY: NoMemoryError,
    }.get(result, MolvaneError)
    if error and issubclass(kind, OSError):
        return kind(error, text, filename) if filename is not None else kind(error, text)
    return kind(text)


def _check(result: int, code: int) -> None:
    if result == _SUCCESS:
        return
    if result == _HEADER_ERROR:
        raise HeaderError(code)
    raise _failure(result)


def version() -> str:
    """The library's version, as "MAJOR.MINOR.PATCH"."""
    return _lib.molvane_version().decode("ascii")


def _convert_fd(in_fd: int, out_fd: int) -> tuple[int, int]:
    code = ctypes.c_int(-1)
    result = _lib.molvane_convert_fd(in_fd, out_fd, ctypes.byref(code))
    return result, code.value


# ---------------------------------------------------------------------------
# Library calls that can be stopped

# How long the calling thread waits at a time for a library call on its own
# thread: between two waits it looks whether a stream was closed or a
# socket's timeout has run out.
_TICK = 0.02

# What a thread that runs a library call blocks, so that the kernel hands
# each signal to a thread that takes it at once (Python runs the handlers in
# the main thread); the signals a fault raises in the thread itself stay as
# they are.
_FAULTS = {getattr(signal, name) for name in ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGTRAP", "SIGSYS", "SIGABRT")
           if hasattr(signal, name)}
_HELD_SIGNALS = set(signal.valid_signals()) - _FAULTS


class _Call:
    """One stoppable library call, `function(*names, *descriptors, stop_fd,
    &code)`, on a thread of its own, which makes and releases all it uses:
    a dup() of each of the caller's descriptors (a close of the caller's
    from another thread then cannot hand the library a number the system
    gave to another file) and the stop pipe, whose read end the library
    watches. The calling thread starts it, waits, and asks it to stop: a
    byte in the pipe."""

    def __init__(self, function, names: tuple = (), descriptors: tuple = ()) -> None:
        self.function = function
        self.names = names
        self.descriptors = descriptors
        # Held from here until the thread has released all it made, and
        # `over` set just before (see _Job).
        self.done = _thread.allocate_lock()
        self.done.acquire()
        self.over = False
        # The stop pipe's write end while the thread holds it, and whether a
        # stop was asked for, under `guard`: a stop asked for before the pipe
        # is made is written once it is, and none is written once it is closed.
        self.guard = _thread.allocate_lock()
        self.stop_write = -1
        self.stopping = False
        self.cause: Optional[BaseException] = None  # what the waiting thread stopped it for
        self.thread_id: Optional[int] = None
        self.result: Optional[int] = None
        self.code = -1
        self.error = 0  # errno as the library left it
        self.failure: Optional[BaseException] = None  # a dup() or a pipe that could not be made

    def run(self) -> None:
        held: list[int] = []
        stop_read = -1
        try:
            signal.pthread_sigmask(signal.SIG_BLOCK, _HELD_SIGNALS)
            self.thread_id = threading.get_native_id()
            for fd in self.descriptors:
                held.append(os.dup(fd))
            stop_read, stop_write = os.pipe()
            with self.guard:
                self.stop_write = stop_write
                if self.stopping:
                    os.write(stop_write, b"\0")
            code = ctypes.c_int(-1)
            ctypes.set_errno(0)
            self.result = self.function(*self.names, *held, stop_read, ctypes.byref(code))
            self.error = ctypes.get_errno()
            self.code = code.value
        except BaseException as error:  # pylint: disable=broad-except  # raised in the caller's thread
            self.failure = error
        finally:
            for fd in held:
                os.close(fd)
            # The write end first: a stop written while the read end is
            # open finds a reader (none would be EPIPE).
            with self.guard:
                if self.stop_write >= 0:
                    os.close(self.stop_write)
                    self.stop_write = -1
            if stop_read >= 0:
                os.close(stop_read)
            self.over = True
            self.done.release()

    def stop(self) -> None:
        with self.guard:
            if not self.stopping:
                self.stopping = True
                if self.stop_write >= 0:
                    os.write(self.stop_write, b"\0")


def _wait_for(call: _Call, watch=None) -> None:
    """Runs `call` on a thread of its own and waits until it has released
    all it made, in short waits that a signal handler's exception (Ctrl-C's
    KeyboardInterrupt) interrupts: that stops the call, and comes out, as
    itself, once the call has ended. Between two waits `watch()` may give
    an exception, which stops the call too and is kept as its cause."""
    started: list[int] = []
    try:
        # The thread's start and the record of it in one call into C (see _run).
        started.extend(itertools.starmap(_thread.start_new_thread, ((call.run, ()),)))
        while not call.done.acquire(timeout=_TICK):
            if watch is not None and not call.stopping:
                cause = watch()
                if cause is not None:
                    call.cause = cause
                    call.stop()
    finally:
        if started and not call.over:
            call.stop()
            call.done.acquire()


def _socket_beneath(stream: object) -> Optional[socket.socket]:
    """The socket that `stream` reads or writes, itself or beneath a
    makefile() and its buffer; None for any other stream."""
    if isinstance(stream, (io.BufferedReader, io.BufferedWriter, io.BufferedRandom)):
        stream = getattr(stream, "raw", None)
    if isinstance(stream, socket.SocketIO):
        stream = getattr(stream, "_sock", None)
    return stream if isinstance(stream, socket.socket) else None


def _closed(stream: object, fd: int) -> bool:
    """Whether `stream`, which named `fd`, has been closed since: a socket's
    fileno() is -1 then, a file's raises."""
    try:
        return stream.fileno() != fd  # type: ignore[attr-defined]
    except (OSError, ValueError):
        return True


def _bytes_moved(thread_id: Optional[int]) -> Optional[int]:
    """How many bytes the thread has read and written so far, as the system
    counts them (Linux's /proc/self/task/N/io); None where it does not."""
    try:
        with open(f"/proc/self/task/{thread_id}/io", "rb") as counts:
            fields = dict(line.split(b":", 1) for line in counts.read().splitlines() if b":" in line)
        return int(fields[b"rchar"]) + int(fields[b"wchar"])
    except (OSError, KeyError, ValueError):
        return None


class _Watch:
    """What the waiting thread looks at between two waits for a conversion
    through descriptors: a stream closed from another thread (an exception
    for its end), and, when an end is a socket with a timeout, how long no
    byte has moved (socket.timeout once that is the timeout)."""

    def __init__(self, call: _Call, ends: tuple, timeout: Optional[float]) -> None:
        self.call = call
        self.ends = ends  # (stream, its descriptor, the result its failure is)
        self.timeout = timeout
        self.moved: Optional[int] = None
        self.ready = 0  # where the system counts no bytes: how often both ends were seen ready
        self.since = time.monotonic()

    def closed(self) -> Optional[MolvaneError]:
        for stream, fd, result in self.ends:
            if _closed(stream, fd):
                return _failure(result, errno.EBADF)
        return None

    def __call__(self) -> Optional[BaseException]:
        failure = self.closed()
        if failure is not None or self.timeout is None:
            return failure
        now = time.monotonic()
        moved = _bytes_moved(self.call.thread_id)
        if moved is None:
            # Both ends ready: the library waits for neither, so bytes move.
            (src, in_fd, _), (dst, out_fd, _) = self.ends
            readable, writable, _ = select.select([in_fd], [out_fd], [], 0)
            self.ready += bool(readable and writable)
            moved = -self.ready
        if moved != self.moved:
            self.moved, self.since = moved, now
        elif now - self.since >= self.timeout:
            return socket.timeout("timed out")
        return None


def _timeout(*streams: object) -> Optional[float]:
    """The shortest timeout of the sockets beneath `streams`; None where
    none has one (a blocking socket, or a non-blocking one: timeout 0)."""
    timeouts = [sock.gettimeout() for sock in map(_socket_beneath, streams) if sock is not None]
    timeouts = [t for t in timeouts if t]
    return min(timeouts) if timeouts else None


# TCP states (Linux's tcp_states.h) in which the peer has ended what it sends.
_TCP_PEER_ENDED = {6, 7, 8, 9, 11}  # TIME_WAIT, CLOSE, CLOSE_WAIT, LAST_ACK, CLOSING


def _cut_short(src: object) -> int:
    """For an input that reached its end: the system's error number where
    its socket says the end was not its peer's (a shutdown() of ours from
    another thread, an error the socket holds), else 0. A TCP socket's
    state tells; a local (AF_UNIX) socket's end reads the same either way,
    and passes."""
    sock = _socket_beneath(src)
    if sock is None:
        return 0
    try:
        error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if error:
            return error
        if (sock.family in (socket.AF_INET, socket.AF_INET6) and sock.type == socket.SOCK_STREAM and
                hasattr(socket, "TCP_INFO")):
            state = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]  # struct tcp_info starts with it
            if state not in _TCP_PEER_ENDED:
                return errno.ECONNABORTED
    except OSError:
        pass  # closed since, or no such option here
    return 0


# ---------------------------------------------------------------------------
# Memory


def _input_buffer(data: BytesLike) -> tuple[object, int]:
    """What to hand the library as the input's address (bytes themselves,
    or a ctypes array over a writable buffer), and its size in bytes."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)  # TypeError for what is not bytes-like
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    view = view.cast("B")
    if view.readonly:  # read in place only through a writable export; a copy else
        copy = view.tobytes()
        return copy, len(copy)
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


# A new bytes object of a given size, to be filled before anyone sees it, as
# C extensions make theirs: the output is held once, not in a buffer and
# again in a copy of it. Handed to the library as a c_void_p, a bytes object
# is the address of its bytes.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_new_bytes.restype = ctypes.py_object


def convert_bytes(data: BytesLike) -> bytes:
    """Converts a whole recording held in memory (any bytes-like object) and
    returns the output. The input is read where it lies (a read-only buffer
    other than bytes is copied first); the output is measured, then written
    once into the bytes object returned."""
    source, size = _input_buffer(data)
    code = ctypes.c_int(-1)
    needed = ctypes.c_size_t(0)
    result = _lib.molvane_convert_memory(source, size, None, 0, ctypes.byref(needed), ctypes.byref(code))
    _check(result, code.value)
    out = _new_bytes(None, needed.value)
    written = ctypes.c_size_t(0)
    result = _lib.molvane_convert_memory(source, size, out, needed.value, ctypes.byref(written), ctypes.byref(code))
    _check(result, code.value)
    if written.value != needed.value:
        raise _failure(_WRITE_FAILURE)
    return out


# ---------------------------------------------------------------------------
# Paths


def _path(path: StrOrBytesPath) -> tuple[Union[str, bytes], bytes]:
    """The path as the caller names it (str or bytes), and as the system
    takes it; TypeError for what is not a path."""
    name = os.fspath(path)
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in {name!r}")
    return name, encoded


def convert(src_path: StrOrBytesPath, dst_path: StrOrBytesPath) -> None:
    """Converts the file at src_path into dst_path (created or truncated).

    The library's file job, as the command runs it: a src_path that cannot
    be opened, or that is a folder, raises the system's error
    (FileNotFoundError, IsADirectoryError, PermissionError, ...) and a
    dst_path that is src_path itself (or a link to it) SameFileError, both
    before the output is created or touched; a dst_path that cannot be
    created or opened for writing raises the system's error too. Each has
    `errno`, `strerror` and the path that failed as `filename`, and so have
    the ReadError and WriteError of a read or write that the system failed.
    After a failure of the conversion dst_path holds what was written before
    it, as the command leaves its output; a failed close of it is a
    WriteError. Ctrl-C, or a signal handler's exception, stops a conversion
    that waits for its input (a FIFO whose writer pauses) and comes out as
    itself."""
    src_name, src = _path(src_path)
    dst_name, dst = _path(dst_path)
    call = _Call(_lib.molvane_convert_file, (src, dst))
    _wait_for(call)
    if call.failure is not None:
        raise call.failure
    result, error = call.result, call.error
    if result == _SUCCESS:
        return
    if result == _HEADER_ERROR:
        raise HeaderError(call.code)
    if result in (_BAD_INPUT, _CANNOT_OPEN_OUTPUT) and error:
        raise OSError(error, os.strerror(error), src_name if result == _BAD_INPUT else dst_name)
    if result == _SAME_FILE:
        raise _failure(result, errno.EINVAL, dst_name)
    raise _failure(result, error, src_name if result in (_READ_FAILURE, _BAD_INPUT) else dst_name)


# ---------------------------------------------------------------------------
# Streams

_PIECE = 1 << 20


def _bytes_are_descriptors(stream: object) -> bool:
    """Whether what `stream` reads and writes are its descriptor's bytes as
    they are: a file or a plain socket, or a buffer over one. Beneath TLS, a
    compressor or any other class they are not, whatever fileno() says."""
    kind = type(stream)
    if kind in (io.BufferedReader, io.BufferedWriter, io.BufferedRandom):
        return _bytes_are_descriptors(stream.raw)  # type: ignore[attr-defined]
    if kind is socket.SocketIO:  # socket.makefile()'s
        return type(getattr(stream, "_sock", None)) is socket.socket
    return kind is io.FileIO or kind is socket.socket


def _descriptor(stream: object, reading: bool) -> Optional[int]:
    """The descriptor to convert `stream` through, at the stream's position,
    or None where the stream must be read or written through its methods
    (its bytes are not the descriptor's, or a buffered pipe holds read-ahead
    only it has)."""
    if not _bytes_are_descriptors(stream):
        return None
    if isinstance(stream, socket.socket):
        return stream.fileno()  # unbuffered; one with a timeout is non-blocking, which the library waits on
    try:
        fd = stream.fileno()  # type: ignore[attr-defined]
    except (OSError, ValueError):  # closed, or a socket's file whose socket is; io.UnsupportedOperation is both
        return None
    seekable = stream.seekable()  # type: ignore[attr-defined]
    if reading:
        if isinstance(stream, io.RawIOBase) and not seekable:
            return fd  # unbuffered: the descriptor is where the stream is
        if not seekable:
            return None
        os.lseek(fd, stream.tell(), os.SEEK_SET)  # type: ignore[attr-defined]
        return fd
    stream.flush()  # type: ignore[attr-defined]
    if seekable:
        os.lseek(fd, stream.tell(), os.SEEK_SET)  # type: ignore[attr-defined]
    return fd


def _file_beneath(stream: object) -> Optional[os.stat_result]:
    """What the system says of the descriptor that `stream` names, whether
    or not its bytes are the descriptor's; None where it names none."""
    try:
        return os.fstat(stream.fileno())  # type: ignore[attr-defined]
    except (AttributeError, OSError, ValueError, TypeError):
        return None


def _refuse_one_another(src: object, dst: object) -> None:
    """SameFileError where `src` and `dst` are one stream, or lie on one
    file or pipe: the conversion would read what it writes. One socket or
    terminal may be both, when its descriptor is what both ends use."""
    below_src, below_dst = _file_beneath(src), _file_beneath(dst)
    duplex = below_src is not None and (stat.S_ISSOCK(below_src.st_mode) or stat.S_ISCHR(below_src.st_mode))
    if src is dst and not (duplex and _bytes_are_descriptors(src)):
        raise SameFileError(errno.EINVAL, f"src and dst are one stream ({type(src).__name__})")
    if below_src is not None and below_dst is not None and not duplex and os.path.samestat(below_src, below_dst):
        raise SameFileError(errno.EINVAL, "src and dst lie on one file: the output would overwrite or feed the input")


class _Job:
    """A conversion with one end or both through a pipe that a thread of its
    own feeds from `src` or drains into `dst`, all made, run and released on
    a thread of its own: the caller's thread, where a signal handler raises,
    starts that thread and waits for it, and never holds a pipe or a pump."""

    def __init__(self, src, dst, in_fd: Optional[int], out_fd: Optional[int]) -> None:
        self.src, self.dst = src, dst
        self.in_fd, self.out_fd = in_fd, out_fd
        self.stopping = False  # the caller was interrupted: the pumps stop moving bytes
        # Held from here until everything made here is released, and `over`
        # set just before: a plain lock, whose acquire() either takes it or
        # is interrupted without (an Event's wait() is Python code, which a
        # signal handler's exception can leave with its lock released twice).
        self.done = _thread.allocate_lock()
        self.done.acquire()
        self.over = False
        self.result: Optional[int] = None
        self.code = -1
        self.feed_error: Optional[BaseException] = None
        self.drain_error: Optional[BaseException] = None
        self.failure: Optional[BaseException] = None  # a pipe or a thread that could not be made

    def run(self) -> None:
        try:
            self._convert()
        except BaseException as error:  # pylint: disable=broad-except  # raised in the caller's thread
            self.failure = error
        finally:
            self.over = True
            self.done.release()

    def _convert(self) -> None:
        pumps: list[_Pump] = []
        ours = []  # the pipe ends the library converts through
        try:
            in_fd, out_fd = self.in_fd, self.out_fd
            if in_fd is None:
                read_end, write_end = os.pipe()
                ours.append(read_end)
                pumps.append(_Pump(self, "feed_error", _feed, self.src, write_end))
                in_fd = read_end
            if out_fd is None:
                read_end, write_end = os.pipe()
                ours.append(write_end)
                pumps.append(_Pump(self, "drain_error", _drain, self.dst, read_end))
                out_fd = write_end
            for pump in pumps:
                pump.start()
            self.result, self.code = _convert_fd(in_fd, out_fd)
        finally:
            for fd in ours:
                os.close(fd)  # a feed still writing, or a drain still reading, sees its end
            for pump in pumps:
                pump.finish()


class _Pump:
    """Moves bytes between a Python stream and its end of a pipe, which it
    closes, on a thread of its own, and keeps the exception that stopped it
    on the job."""

    def __init__(self, job: _Job, error_name: str, work, stream, fd: int) -> None:
        self.job = job
        self._error_name = error_name
        self._work = work
        self._stream = stream
        self._fd = fd
        self._started = False
        self._finished = threading.Event()

    def start(self) -> None:
        _thread.start_new_thread(self._run, ())
        self._started = True

    def finish(self) -> None:
        """Waits for the pump to end, or closes its end of the pipe where it never started."""
        if self._started:
            self._finished.wait()
        else:
            os.close(self._fd)

    def _run(self) -> None:
        try:
            # A write to a pipe whose reader has gone fails with EPIPE here,
            # even in a program that gave SIGPIPE its default action back.
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})
            self._work(self.job, self._stream, self._fd)
        except BaseException as error:  # pylint: disable=broad-except  # raised in the caller's thread
            setattr(self.job, self._error_name, error)
        finally:
            self._finished.set()


def _count(what: str, n: object, given: int, least: int) -> int:
    """n, the count a stream's readinto() or write() returned for `given`
    bytes, where it is one; ValueError else (a write that says it took
    nothing would be handed the same bytes for ever)."""
    if isinstance(n, int) and least <= n <= given:
        return n
    raise ValueError(f"{what} returned {n!r} for {given} bytes")


def _waiting(error: BaseException) -> Optional[bool]:
    """For an exception of a non-blocking socket that is not ready: whether
    to wait until it can be read (True) or written (False); None for any
    other exception."""
    ssl = sys.modules.get("ssl")
    if ssl is not None and isinstance(error, ssl.SSLWantReadError):
        return True
    if ssl is not None and isinstance(error, ssl.SSLWantWriteError):
        return False
    return None


def _wait_ready(sock: socket.socket, readable: bool) -> None:
    select.select([sock] if readable else [], [] if readable else [sock], [], 0.1)


def _feed(job: _Job, src: SupportsRead, fd: int) -> None:
    try:
        buffer = bytearray(_PIECE)
        view = memoryview(buffer)
        sock = src if isinstance(src, socket.socket) else None
        readinto = sock.recv_into if sock is not None else getattr(src, "readinto", None)
        name = f"{type(src).__name__}.{'recv_into' if sock is not None else 'readinto'}()"
        while not job.stopping:
            try:
                if readinto is not None:
                    n = readinto(view)
                    if n is not None:
                        n = _count(name, n, len(view), 0)
                else:
                    piece = src.read(_PIECE)
                    n = None if piece is None else len(piece)
                    if n:
                        view[:n] = piece
            except BlockingIOError:
                n = None
            except Exception as error:  # pylint: disable=broad-except
                if sock is None or _waiting(error) is None:
                    raise
                _wait_ready(sock, _waiting(error))
                continue
            if n is None:  # a non-blocking stream with nothing ready
                if sock is not None:
                    _wait_ready(sock, True)
                else:
                    threading.Event().wait(0.001)
                continue
            if n == 0:
                return
            rest = view[:n]
            while rest:
                rest = rest[os.write(fd, rest):]
    except BrokenPipeError:
        return  # the conversion stopped reading: it ended, or failed on its own
    finally:
        os.close(fd)


def _drain(job: _Job, dst: SupportsWrite, fd: int) -> None:
    try:
        sock = dst if isinstance(dst, socket.socket) else None
        write = sock.send if sock is not None else dst.write
        name = f"{type(dst).__name__}.{'send' if sock is not None else 'write'}()"
        while True:
            piece = os.read(fd, _PIECE)
            if not piece:
                return
            rest = memoryview(piece)
            while rest:
                if job.stopping:
                    return
                try:
                    n = write(rest)
                except BlockingIOError as error:  # a buffered writer says how much it took before it would block
                    n = getattr(error, "characters_written", 0) or None
                except Exception as error:  # pylint: disable=broad-except
                    if sock is None or _waiting(error) is None:
                        raise
                    _wait_ready(sock, _waiting(error))
                    continue
                if n is None:  # a non-blocking stream that took nothing
                    if sock is not None:
                        _wait_ready(sock, False)
                    else:
                        threading.Event().wait(0.001)
                    continue
                rest = rest[_count(name, n, len(rest), 1):]
    finally:
        os.close(fd)  # a conversion still writing gets a write failure


def _run(job: _Job) -> None:
    """Runs the job on a thread of its own and waits until it has released
    everything it made, also when the wait is interrupted: the interruption
    stops the pumps, and comes out, as itself, once the job has ended."""
    started: list[int] = []
    try:
        # The thread's start and the record of it in one call into C, with
        # no Python code between them where a signal handler could raise:
        # after it, `started` says whether there is a job to wait for.
        started.extend(itertools.starmap(_thread.start_new_thread, ((job.run, ()),)))
        job.done.acquire()
    finally:
        # Not over: the lock is still the job's (an acquire() that took it
        # and was interrupted only after came once the job was over).
        if started and not job.over:
            job.stopping = True
            job.done.acquire()


def convert_stream(src: Union[SupportsRead, socket.socket], dst: Union[SupportsWrite, socket.socket]) -> None:
    """Converts the recording read from the binary stream `src`, from where
    it stands to its end, onto the binary stream `dst`; either may be a
    socket.

    A stream whose bytes are its descriptor's (files, pipes, plain sockets
    and their makefile()) is converted through the descriptor, with `dst`
    flushed first and both streams left at the end of what was read and
    written; any other (TLS sockets, gzip, bz2 and lzma files, io.BytesIO,
    ...) through its readinto()/read() and write() (recv_into() and send()
    for a socket), on a thread that feeds the library through a pipe. An
    exception that `src` or `dst` raises comes back as the cause of a
    ReadError or WriteError, and so does a write() that returns a count
    other than 1 to the length it was given. One stream on both sides, or
    two on one file or pipe, is a SameFileError; one socket or terminal may
    be both. Interrupted (Ctrl-C, a
    signal handler's exception), it stops those threads moving bytes and
    raises the interruption once they and their pipes are gone: after a
    read that waits inside such a stream's own method (a stalled TLS
    socket, a buffered pipe) has returned.

    Through descriptors the library runs on a thread of its own, on dup()s
    of them, and a conversion that waits (a stalled pipe or socket, an
    output nobody reads) ends at once, with the library stopped: on Ctrl-C
    or a signal handler's exception, raised as itself; when an end is a
    socket with a timeout and no byte has moved for that long, with
    socket.timeout; when `src` or `dst` is closed from another thread, with
    a ReadError or WriteError (EBADF). An input socket shut down from
    another thread is a ReadError where its state says the end was not its
    peer's (TCP); a local (AF_UNIX) socket's end reads the same either
    way, and such a shutdown returns normally with what had come: close it
    instead. A copy between two regular files, which never waits, is not
    stopped part way."""
    for stream, what in ((src, "src"), (dst, "dst")):
        if isinstance(stream, io.TextIOBase):
            raise TypeError(f"{what} must be a binary stream, not {type(stream).__name__}")
    if not (hasattr(src, "readinto") or hasattr(src, "read") or isinstance(src, socket.socket)):
        raise TypeError(f"src must be a readable binary stream or a socket, not {type(src).__name__}")
    if not (hasattr(dst, "write") or isinstance(dst, socket.socket)):
        raise TypeError(f"dst must be a writable binary stream or a socket, not {type(dst).__name__}")

    _refuse_one_another(src, dst)
    in_fd = _descriptor(src, reading=True)
    out_fd = _descriptor(dst, reading=False)
    if in_fd is not None and out_fd is not None:
        call = _Call(_lib.molvane_convert_fd_stoppable, descriptors=(in_fd, out_fd))
        watch = _Watch(call, ((src, in_fd, _READ_FAILURE), (dst, out_fd, _WRITE_FAILURE)), _timeout(src, dst))
        _wait_for(call, watch)
        closed = watch.closed()
        if call.failure is not None:
            raise closed or call.failure
        if call.result != _SUCCESS and (call.cause is not None or closed is not None):
            raise closed or call.cause  # the library stopped, or failed on the stop's way
        result, code = call.result, call.code
    else:
        job = _Job(src, dst, in_fd, out_fd)
        _run(job)
        if job.failure is not None:
            raise job.failure
        for error in (job.feed_error, job.drain_error):
            if error is not None and not isinstance(error, Exception):
                raise error
        if job.feed_error is not None:
            raise _failure(_READ_FAILURE) from job.feed_error
        if job.drain_error is not None:
            raise _failure(_WRITE_FAILURE) from job.drain_error
        result, code = job.result, job.code
    for stream, fd in ((src, in_fd), (dst, out_fd)):
        if fd is not None and not _closed(stream, fd) and getattr(stream, "seekable", lambda: False)():
            stream.seek(os.lseek(fd, 0, os.SEEK_END if stream is src else os.SEEK_CUR))
    if result == _SUCCESS:
        error = _cut_short(src)
        if error:
            raise _failure(_READ_FAILURE, error)
    _check(result, code)

# SPDX-License-Identifier: MIT
"""Converts RIFF/WAVE recordings to the Molvane layout, through libmolvane.

    import molvane
    molvane.convert("sim.wav", "molvane-sim.wav")          # paths
    out = molvane.convert_bytes(data)                       # bytes-like in, bytes out
    with open("sim.wav", "rb") as src, open("out.wav", "wb") as dst:
        molvane.convert_stream(src, dst)                    # binary streams and sockets, TLS and gzip's too

Every conversion runs inside the library with the GIL released, and no
Python code runs between the library and the bytes: Ctrl-C, or an exception
raised by a signal handler, is raised once the library returns, as itself,
and never comes with a result.

A conversion that fails raises a MolvaneError: HeaderError (with the header
error code the command prints), ReadError, WriteError, SameFileError or
NoMemoryError. A path that cannot be opened raises the system's OSError
(FileNotFoundError, IsADirectoryError, PermissionError), before any output
is created.

The library is the one the module was installed with, else libmolvane.so.1
as the dynamic linker finds it; the environment variable MOLVANE_LIBRARY
names another.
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
_SUCCESS, _HEADER_ERROR, _WRITE_FAILURE, _READ_FAILURE, _NO_MEMORY, _BAD_INPUT, _SAME_FILE = range(7)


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
    """The input failed while the samples were copied, or cannot be read."""


class WriteError(MolvaneError, OSError):
    """The output did not take a write (or, for convert(), its close)."""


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
    except AttributeError as error:
        raise ImportError(f"molvane: {candidate} is older than the 1.1 this module needs") from error
    lib.molvane_convert_memory.restype = ctypes.c_int
    lib.molvane_result_text.restype = ctypes.c_char_p
    lib.molvane_header_error_text.restype = ctypes.c_char_p
    lib.molvane_convert_fd.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.molvane_convert_fd.restype = ctypes.c_int
    lib.molvane_version.argtypes = []
    lib.molvane_version.restype = ctypes.c_char_p
    return lib


_lib = _load()


def _failure(result: int) -> MolvaneError:
    """The exception for a failed result other than a header error, with
    the library's text for it."""
    text = _lib.molvane_result_text(result).decode()
    return {
        _READ_FAILURE: ReadError,
        _BAD_INPUT: ReadError,
        _WRITE_FAILURE: WriteError,
        _SAME_FILE: SameFileError,
        _NO_MEMORY: NoMemoryError,
    }.get(result, MolvaneError)(text)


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


def convert(src_path: StrOrBytesPath, dst_path: StrOrBytesPath) -> None:
    """Converts the file at src_path into dst_path (created or truncated).

    As the command does: a src_path that cannot be opened, or that is a
    folder, raises the system's error (FileNotFoundError, IsADirectoryError)
    and a dst_path that is src_path itself (or a link to it) SameFileError,
    both before the output is created or touched. After a failure of the
    conversion dst_path holds what was written before it, as the command
    leaves its output; a failed close of it is a WriteError."""
    src_path = os.fspath(src_path)
    dst_path = os.fspath(dst_path)
    # Each descriptor is held by a file object from the call that opens it
    # on: an exception that a signal handler raises anywhere lets go of the
    # object, which closes it.
    with io.FileIO(src_path, "r") as src:
        src_stat = os.fstat(src.fileno())
        if stat.S_ISDIR(src_stat.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), src_path)
        try:
            if os.path.samestat(src_stat, os.stat(dst_path)):
                raise SameFileError(errno.EINVAL, "the output is the input itself", dst_path)
        except FileNotFoundError:
            pass
        dst = io.FileIO(dst_path, "w")  # O_CREAT | O_TRUNC, 0o666 less the umask, not inherited
        result = None
        try:
            result, code = _convert_fd(src.fileno(), dst.fileno())
        finally:
            try:
                dst.close()
            except OSError as error:
                # Some file systems report a write that failed only here.
                if result == _SUCCESS:
                    raise _failure(_WRITE_FAILURE) from error
    _check(result, code)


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
    raises the interruption once they and their pipes are gone."""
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
        result, code = _convert_fd(in_fd, out_fd)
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
        if fd is not None and getattr(stream, "seekable", lambda: False)():
            stream.seek(os.lseek(fd, 0, os.SEEK_END if stream is src else os.SEEK_CUR))
    _check(result, code)

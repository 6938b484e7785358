# SPDX-License-Identifier: MIT
"""Converts RIFF/WAVE recordings to the Molvane layout, through libmolvane.

    import molvane
    molvane.convert("sim.wav", "molvane-sim.wav")
    out = molvane.convert_bytes(open("sim.wav", "rb").read())

The library is found by its name, libmolvane.so.1, as the dynamic linker
finds it, or at the path in the environment variable MOLVANE_LIBRARY.
A conversion that fails raises HeaderError (with the header error code the
command prints), ReadError or WriteError, all of them MolvaneError.
"""

import ctypes
import os

__all__ = ["convert", "convert_bytes", "version", "MolvaneError", "HeaderError", "ReadError", "WriteError"]

_SUCCESS, _HEADER_ERROR, _WRITE_FAILURE, _READ_FAILURE, _NO_MEMORY = range(5)


class MolvaneError(Exception):
    """A conversion that did not succeed."""


class HeaderError(MolvaneError):
    """The input was refused; `code` is the header error code."""

    def __init__(self, code):
        super().__init__(f"Error in .wav file header [{code}]")
        self.code = code


class ReadError(MolvaneError):
    """The input failed while the samples were copied."""


class WriteError(MolvaneError):
    """The output did not take a write (or, for convert(), its close)."""


_READ_FN = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


def _load():
    lib = ctypes.CDLL(os.environ.get("MOLVANE_LIBRARY") or "libmolvane.so.1")
    lib.molvane_convert_fd.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.molvane_convert_fd.restype = ctypes.c_int
    lib.molvane_convert_io.argtypes = [_READ_FN, ctypes.c_void_p, _WRITE_FN, ctypes.c_void_p,
                                       ctypes.POINTER(ctypes.c_int)]
    lib.molvane_convert_io.restype = ctypes.c_int
    lib.molvane_version.argtypes = []
    lib.molvane_version.restype = ctypes.c_char_p
    return lib


_lib = _load()


def _check(result, code):
    if result == _SUCCESS:
        return
    if result == _HEADER_ERROR:
        raise HeaderError(code.value)
    if result == _READ_FAILURE:
        raise ReadError("Failed to read input file.")
    if result == _WRITE_FAILURE:
        raise WriteError("Failed to write output file.")
    raise MemoryError("libmolvane could not allocate its buffer")


def version():
    """The library's version, as "MAJOR.MINOR.PATCH"."""
    return _lib.molvane_version().decode("ascii")


def convert(src_path, dst_path):
    """Converts the file at src_path into dst_path (created or truncated).

    After a failure dst_path holds what was written before it, as the
    command leaves its output. A dst_path that is src_path itself (or a
    link to it) is refused before anything is opened for writing."""
    code = ctypes.c_int(-1)
    result = None
    src = os.open(src_path, os.O_RDONLY)
    try:
        if os.path.exists(dst_path) and os.path.samestat(os.fstat(src), os.stat(dst_path)):
            raise ValueError(f"{dst_path} is the input itself")
        dst = os.open(dst_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
        try:
            result = _lib.molvane_convert_fd(src, dst, ctypes.byref(code))
        finally:
            try:
                os.close(dst)
            except OSError as error:
                # Some file systems report a write that failed only here.
                if result == _SUCCESS:
                    raise WriteError("Failed to write output file.") from error
    finally:
        os.close(src)
    _check(result, code)


def convert_bytes(data):
    """Converts a whole recording held in memory (bytes-like); returns the output."""
    data = bytes(data)
    base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
    pos = 0
    out = bytearray()

    # An exception must not escape into the library: ctypes would take the
    # callback as having returned 0, which for a write is success.
    def read(_context, buffer, size):
        nonlocal pos
        try:
            n = min(size, len(data) - pos)
            ctypes.memmove(buffer, base + pos, n)
            pos += n
            return n
        except BaseException:  # pylint: disable=broad-except
            return -1

    def write(_context, chunk, size):
        try:
            out.extend(ctypes.string_at(chunk, size))
            return 0
        except BaseException:  # pylint: disable=broad-except
            return -1

    code = ctypes.c_int(-1)
    result = _lib.molvane_convert_io(_READ_FN(read), None, _WRITE_FN(write), None, ctypes.byref(code))
    _check(result, code)
    return bytes(out)

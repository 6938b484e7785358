# SPDX-License-Identifier: MIT
"""Every face words an ending the same way: what the command prints inside
its frames, what the C library's molvane_result_text() and
molvane_header_error_text() return, and what the Python module's exception
says, for the same recordings.

    face_texts.py MOLVANE_BINARY   (PYTHONPATH and MOLVANE_LIBRARY name the module and library)
"""
import ctypes
import os
import subprocess
import sys
import tempfile

import molvane

BINARY = sys.argv[1]
LIB = ctypes.CDLL(os.environ["MOLVANE_LIBRARY"])
LIB.molvane_result_text.argtypes = [ctypes.c_int]
LIB.molvane_result_text.restype = ctypes.c_char_p
LIB.molvane_header_error_text.argtypes = [ctypes.c_int]
LIB.molvane_header_error_text.restype = ctypes.c_char_p
HEADER_ERROR, WRITE_FAILURE = 1, 2  # as molvane.h numbers them

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, not {want!r}")


def command(folder, name):
    """The command's console text after its banner."""
    run = subprocess.run([BINARY, name], cwd=folder, capture_output=True, check=False)
    banner = f"\n Convert {name} to Molvane format (molvane-{name})\n\n".encode()
    if not run.stdout.startswith(banner):
        failures.append(f"{name}: no banner in {run.stdout!r}")
    return run.stdout[len(banner):].decode()


def fmt16():
    return b"fmt " + (16).to_bytes(4, "little") + bytes.fromhex("0100020040f00000" "00c2030004001000")


with tempfile.TemporaryDirectory() as folder:
    # Header errors: the command's "Error in .wav file header [N]" is the
    # library's sentence for the result, without its full stop, and the code;
    # Python's HeaderError carries the library's text for the code.
    recordings = {
        0: b"",
        1: b"RIFX" + bytes(8),
        3: b"RIFF" + (4).to_bytes(4, "little") + b"WAVE" + b"LIST",
        12: b"RIFF" + (28).to_bytes(4, "little") + b"WAVE" + fmt16(),
    }
    sentence = LIB.molvane_result_text(HEADER_ERROR).decode()
    for code, data in recordings.items():
        name = f"h{code}.wav"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        check(f"the command on header error {code}", command(folder, name), f"{sentence[:-1]} [{code}]")
        try:
            molvane.convert_bytes(data)
            failures.append(f"Python converted a recording with header error {code}")
        except molvane.HeaderError as error:
            check(f"Python's header error {code}", error.code, code)
            check(f"Python's text for header error {code}", error.explanation,
                  LIB.molvane_header_error_text(code).decode())

    # A full disk: the command's "\nERROR: ...\n" around the library's text,
    # which Python's WriteError says.
    with open(os.path.join(folder, "w.wav"), "wb") as f:
        f.write(b"RIFF" + (40).to_bytes(4, "little") + b"WAVE" + fmt16() + b"data" + (4).to_bytes(4, "little") + bytes(4))
    os.symlink("/dev/full", os.path.join(folder, "molvane-w.wav"))
    text = LIB.molvane_result_text(WRITE_FAILURE).decode()
    check("the command on a full disk", command(folder, "w.wav"), f"\nERROR: {text}\n")
    try:
        molvane.convert(os.path.join(folder, "w.wav"), "/dev/full")
        failures.append("Python wrote to a full disk")
    except molvane.WriteError as error:
        if text not in str(error):
            failures.append(f"Python's write failure {str(error)!r} does not say {text!r}")

if failures:
    sys.exit("FAIL:\n" + "\n".join(failures))
print("the command, the library and the Python module give the same texts")

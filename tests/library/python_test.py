# SPDX-License-Identifier: MIT
"""The Python module over libmolvane: the library's table of cases
(cases.txt) through convert_bytes() and convert(), and the errors a caller
catches.

    python_test.py CASES   (MOLVANE_LIBRARY and PYTHONPATH set by the caller)
"""

import os
import re
import sys
import tempfile
import unittest

import molvane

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


class Errors(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.good = next(c for c in load_cases(CASES) if c["result"] == "success")
        self.src = os.path.join(self.dir.name, "in.wav")
        with open(self.src, "wb") as f:
            f.write(self.good["in"])

    def test_header_error_message_is_the_commands(self):
        with self.assertRaises(molvane.MolvaneError) as caught:
            molvane.convert_bytes(b"RIFX")
        self.assertEqual(str(caught.exception), "Error in .wav file header [1]")

    def test_full_disk_is_a_write_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        with self.assertRaises(molvane.WriteError):
            molvane.convert(self.src, "/dev/full")

    def test_missing_input_is_the_systems_error(self):
        with self.assertRaises(FileNotFoundError):
            molvane.convert(os.path.join(self.dir.name, "none.wav"), os.path.join(self.dir.name, "out.wav"))

    def test_output_that_is_the_input_is_refused_and_the_input_kept(self):
        link = os.path.join(self.dir.name, "link.wav")
        os.link(self.src, link)
        with self.assertRaises(ValueError):
            molvane.convert(self.src, link)
        with open(self.src, "rb") as f:
            self.assertEqual(f.read(), self.good["in"])

    def test_bytes_like_inputs(self):
        self.assertEqual(molvane.convert_bytes(bytearray(self.good["in"])), self.good["out"])
        self.assertEqual(molvane.convert_bytes(memoryview(self.good["in"])), self.good["out"])


if __name__ == "__main__":
    unittest.main()

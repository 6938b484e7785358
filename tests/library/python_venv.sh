#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module installed as a Python user installs it: the library
# installed into a prefix (as cmake --install makes one), then the README's
# recipe: in a fresh venv and without the network, pip install of the
# module's folder, built by the system's setuptools and wheel. From a folder
# outside the source tree, with neither MOLVANE_LIBRARY nor LD_LIBRARY_PATH
# nor PYTHONPATH set, the venv's python imports the module it installed,
# which loads the library of the prefix and writes the command's bytes.
#
#   python_venv.sh PYTHON MOLVANE EXAMPLE BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/../support/script.sh"
python=$1
molvane=$2
example=$3
build=$4
source=$5
readme=$source/README.md

"$python" -c 'import venv, ensurepip' 2>/dev/null ||
  fail "$python has no venv or ensurepip module (Debian: apt-get install python3-venv)"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name molvane.pc)
[ -n "$pc" ] || fail "cmake --install put no molvane.pc under $prefix"

# The module's folder as a user has it: a copy, so that the build leaves
# nothing in the source tree.
cp -r "$source/python" "$work/python"
rm -rf "$work/python/molvane/__pycache__"
# The README's recipe, as printed, from the folder that holds python/, with
# the interpreter given first on PATH as python3.
recipe=$("$source/scripts/readme-recipe" python-venv "$readme") || fail "no python-venv recipe in $readme"
mkdir "$work/bin"
ln -s "$(command -v "$python")" "$work/bin/python3"
(cd "$work" && PATH=$work/bin:$PATH PKG_CONFIG_PATH=$(dirname "$pc") sh -c "$recipe" >"$work/pip.log" 2>&1) ||
  fail "the README's recipe failed:"$'\n'"$recipe"$'\n'"$(cat "$work/pip.log")"
mkdir "$work/elsewhere" "$work/cmd"
cp "$example" "$work/cmd/in.wav"
(cd "$work/cmd" && "$molvane" in.wav >/dev/null) || fail "molvane did not convert the example"
version=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion molvane)
(cd "$work/elsewhere" && env -u MOLVANE_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH "$work/env/bin/python" - \
  "$example" "$work/cmd/molvane-in.wav" "$work/env" "$prefix" "$version" <<'PY') || fail "the installed module does not work"
import os, sys
example, expected, env, prefix, version = sys.argv[1:]
import molvane
assert molvane.__file__.startswith(env), f"imported {molvane.__file__}, not the venv's"
assert os.path.exists(os.path.join(os.path.dirname(molvane.__file__), "py.typed")), "no py.typed"
loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libmolvane.so" in line]
assert loaded and all(p.startswith(prefix) for p in loaded), f"loaded {loaded}, not the prefix's library"
assert molvane.__version__ == molvane.version() == version, (molvane.__version__, molvane.version(), version)
with open(example, "rb") as f:
    out = molvane.convert_bytes(f.read())
with open(expected, "rb") as f:
    assert out == f.read(), "convert_bytes wrote other bytes than the command"
molvane.convert(example, "out.wav")
with open("out.wav", "rb") as f:
    assert f.read() == out, "convert wrote other bytes than convert_bytes"
print(f"molvane {molvane.__version__} from {molvane.__file__}, library {loaded[0]}: the command's bytes")
PY
"$work/env/bin/pip" uninstall --yes --quiet molvane || fail "pip uninstall failed"
! "$work/env/bin/python" -c 'import molvane' 2>/dev/null || fail "the module is still there after pip uninstall"
echo "pip install in a fresh venv, the module loads the prefix's library, pip uninstall: passed"

# SPDX-License-Identifier: MIT
# Sourced by the test scripts, first thing: strict mode, a TMPDIR that is a
# folder, fail(), and a fresh folder $work that is removed at the end (a
# script that sets its own EXIT trap removes it there).
#
# mktemp needs TMPDIR to be a folder. When it is not (a removed folder, say),
# the build folder's scratch folder (MOLVANE_TEST_SCRATCH, set by CTest)
# takes its place, with a note saying so.
set -euo pipefail
if [ -n "${TMPDIR:-}" ] && [ ! -d "$TMPDIR" ]; then
  [ -n "${MOLVANE_TEST_SCRATCH:-}" ] || { echo "FAIL: TMPDIR=$TMPDIR is not a folder" >&2; exit 1; }
  mkdir -p "$MOLVANE_TEST_SCRATCH"
  echo "note: TMPDIR=$TMPDIR is not a folder; temporary files go to $MOLVANE_TEST_SCRATCH" >&2
  export TMPDIR=$MOLVANE_TEST_SCRATCH
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# SPDX-License-Identifier: MIT
# Sourced by the tests that hold a document's tables to the program, with
# their arguments: MOLVANE README [EMULATOR...]. Sets molvane, readme and
# runner (the emulator to start molvane under, if any), and a folder $work
# removed at the end (script.sh); table NAME prints the README's table.
. "$(dirname "${BASH_SOURCE[0]}")/script.sh"
documents_root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
molvane=$(realpath "$1")
readme=$(realpath "$2")
shift 2
runner=("$@")

# The README's table NAME, a row a line, cells tab-separated.
table() {  # NAME
  "$documents_root/scripts/sync-docs" --table "$1" --readme "$readme" || fail "no table $1 in the README"
}

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/sync-docs over the set of documents (README.md, BATCH.md,
# CONTRIBUTING.md), on copies of them edited as a writer might: a name
# marked in two documents or a marker that holds nothing are refused,
# naming the place; a recipe moved to another document is found there with
# nothing else changed; --readme FILE reads that file alone; a block the
# manual page takes from BATCH.md is written into the page from there.
#
#   sync_docs.sh SOURCE_DIR
. "$(dirname "$0")/../support/script.sh"
source=$(realpath "$1")
files=(scripts/sync-docs README.md BATCH.md CONTRIBUTING.md man/molvane.1 convert/texts.cpp)

fresh() {  # a copy of the set in $work/tree
  rm -rf "$work/tree"
  local f
  for f in "${files[@]}"; do
    mkdir -p "$work/tree/$(dirname "$f")"
    cp "$source/$f" "$work/tree/$f"
  done
}
# Edits FILE of the copy with the Python statement EDIT on its text `s`
# (read(NAME) is another file's text).
edit() {  # FILE EDIT
  python3 - "$work/tree/$1" "$2" <<'PY'
import pathlib, sys
path = pathlib.Path(sys.argv[1])
read = lambda name: (path.parent / name).read_text()
s = path.read_text()
before = s
exec(sys.argv[2])
if s == before:
    sys.exit(f"the edit changed nothing in {path}")
path.write_text(s)
PY
}
# The block of the recipe NAME (its marker to the closing ``` of its
# recipe) in the text T, as a Python expression.
block='T[T.index("<!-- recipe: NAME -->"):T.index("```\n", T.index("```sh", T.index("<!-- recipe: NAME -->")) + 5) + 4]'

sync() { (cd "$work/tree" && python3 scripts/sync-docs "$@" 2>&1); }  # ARGS: its output, its status

# Each case: what it is, the file and the edit (none: "-"), the sync-docs
# arguments, the status (0 or "fails") and a text its output must hold.
cases=(
  "a name marked twice|CONTRIBUTING.md|T = read('README.md'); s += '\n' + ${block//NAME/tree}.replace('xargs', 'xargs ')|--check|fails|CONTRIBUTING.md:"
  "a name marked twice, asked for|CONTRIBUTING.md|T = read('README.md'); s += '\n' + ${block//NAME/tree}|--recipe tree|fails|which README.md marks already"
  "a recipe marker without its block|BATCH.md|s = s.replace('<!-- recipe: parallel -->\n', '<!-- recipe: parallel -->\n\n')|--check|fails|the recipe 'parallel' holds no recipe"
  "a passage without its end|BATCH.md|s = s.replace('<!-- end: remote -->\n', '')|--text remote|fails|BATCH.md:"
  "a recipe moved to CONTRIBUTING.md|-|-|--check|0|man/molvane.1 and convert/texts.cpp carry"
  "the README alone|-|-|--recipe parallel --readme README.md|fails|no recipe 'parallel'"
  "BATCH.md alone|-|-|--recipe parallel --readme BATCH.md|0|-j 1 -X -N 1000 molvane-batch"
  "the page's block from BATCH.md changed|BATCH.md|s = s.replace('xargs -0 -r -n 1 -P 4 molvane', 'xargs -0 -r -n 1 -P 8 molvane')|--check|fails|+  xargs \\-0 \\-r \\-n 1 \\-P 8 molvane"
)
parallel_before=$(python3 "$source/scripts/sync-docs" --recipe parallel)
for c in "${cases[@]}"; do
  IFS='|' read -r what file change args status text <<<"$c"
  fresh
  if [ "$what" = "a recipe moved to CONTRIBUTING.md" ]; then
    # Cut from BATCH.md, put at the end of CONTRIBUTING.md.
    python3 - "$work/tree" "${block//NAME/parallel}" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
batch, contributing = root / "BATCH.md", root / "CONTRIBUTING.md"
T = batch.read_text()
moved = eval(sys.argv[2])
batch.write_text(T.replace(moved, ""))
contributing.write_text(contributing.read_text() + "\n" + moved)
PY
  elif [ "$file" != - ]; then
    edit "$file" "$change" || fail "$what: the edit failed"
  fi
  rc=0
  # shellcheck disable=SC2086  # the arguments are words
  out=$(sync $args) || rc=$?
  if [ "$status" = fails ]; then
    [ "$rc" -ne 0 ] || fail "$what: sync-docs $args succeeded:"$'\n'"$out"
  else
    [ "$rc" -eq 0 ] || fail "$what: sync-docs $args failed:"$'\n'"$out"
  fi
  [[ $out == *"$text"* ]] || fail "$what: sync-docs $args does not say \"$text\":"$'\n'"$out"
  if [ "$what" = "a recipe moved to CONTRIBUTING.md" ]; then
    [ "$(sync --recipe parallel --readme "$work/tree/CONTRIBUTING.md")" = "$parallel_before" ] ||
      fail "$what: the recipe is not read from there as it was"
  fi
  echo "$what: sync-docs $args ${status/0/succeeds}, saying \"$text\""
done

# Written into the page: the changed folder recipe, from BATCH.md.
fresh
edit BATCH.md "s = s.replace('-n 1 -P 4 molvane', '-n 1 -P 8 molvane')"
sync >/dev/null || fail "sync-docs did not rewrite the page"
grep -qF -- 'xargs \-0 \-r \-n 1 \-P 8 molvane' "$work/tree/man/molvane.1" ||
  fail "the page does not carry BATCH.md's folder recipe as changed"
sync --check >/dev/null || fail "sync-docs --check fails right after sync-docs"
echo "the page takes BATCH.md's folder recipe from BATCH.md"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian ships static libraries without their debug information (dh_strip
# runs strip --strip-debug on them); CPack strips only executables and
# shared libraries. This packs DEB again with each static library in it so
# stripped, its md5sums and installed size to match, every time stamp the
# same as before.
#
#   strip-static-library.sh DEB
set -euo pipefail
deb=$1
: "${SOURCE_DATE_EPOCH:?must be set, so that the package is reproducible}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -R "$deb" "$root/pkg"
mapfile -t archives < <(find "$root/pkg/usr/lib" -name '*.a' -type f)
[ ${#archives[@]} -gt 0 ] || { echo "strip-static-library.sh: no static library in $deb" >&2; exit 1; }
strip --strip-debug --enable-deterministic-archives "${archives[@]}"
(cd "$root/pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/pkg/DEBIAN/md5sums"
size=$(du -k -s --apparent-size --exclude=DEBIAN "$root/pkg" | cut -f1)
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$root/pkg/DEBIAN/control"
find "$root/pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group --build "$root/pkg" "$deb" >/dev/null

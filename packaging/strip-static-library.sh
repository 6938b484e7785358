#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian ships static libraries without their debug information (dh_strip
# runs strip --strip-debug on them); CPack strips only executables and
# shared libraries. This packs DEB again with each static library in it so
# stripped, its md5sums and installed size to match.
#
#   strip-static-library.sh DEB
. "$(dirname "$0")/repack.sh"
mapfile -t archives < <(find "$pkg/usr/lib" -name '*.a' -type f)
[ ${#archives[@]} -gt 0 ] || { echo "strip-static-library.sh: no static library in $deb" >&2; exit 1; }
strip --strip-debug --enable-deterministic-archives "${archives[@]}"
(cd "$pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$pkg/DEBIAN/md5sums"
size=$(du -k -s --apparent-size --exclude=DEBIAN "$pkg" | cut -f1)
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$pkg/DEBIAN/control"
pack_again

# SPDX-License-Identifier: MIT
# Sourced, with the package as its first argument, by the scripts that
# change a package CPack has made: unpacks DEB into $pkg (removed at the
# end), and pack_again builds DEB anew from it, every time stamp the last
# commit's, as the rest of the package has.
set -euo pipefail
deb=$1
: "${SOURCE_DATE_EPOCH:?must be set, so that the package is reproducible}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
pkg=$root/pkg
dpkg-deb -R "$deb" "$pkg"

pack_again() {
  find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group --build "$pkg" "$deb" >/dev/null
}

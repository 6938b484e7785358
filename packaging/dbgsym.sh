#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes PACKAGE-dbgsym_VERSION_ARCH.ddeb in OUT_DIR, PACKAGE being DEB's:
# the debug symbols of the (unstripped) built binary or shared library,
# under the build ID that the stripped, packaged one carries, laid out as
# Debian's dh_strip does.
#
#   dbgsym.sh BINARY DEB OUT_DIR
set -euo pipefail
binary=$1
deb=$2
out_dir=$3
: "${SOURCE_DATE_EPOCH:?must be set, so that the package is reproducible}"

field() { dpkg-deb --field "$deb" "$1"; }
package=$(field Package)
version=$(field Version)
arch=$(field Architecture)
maintainer=$(field Maintainer)
build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')
[ -n "$build_id" ] || { echo "dbgsym.sh: $binary has no build ID" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
debug=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
mkdir -p "$root/DEBIAN" "$root/$(dirname "$debug")" "$root/usr/share/doc"
objcopy --only-keep-debug --compress-debug-sections "$binary" "$root/$debug"
chmod 0644 "$root/$debug"
ln -s "$package" "$root/usr/share/doc/$package-dbgsym"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package-dbgsym
Source: molvane
Version: $version
Auto-Built-Package: debug-symbols
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -k -s "$root/usr" | cut -f1)
Depends: $package (= $version)
Section: debug
Priority: optional
Description: debug symbols for $package
Build-Ids: $build_id
CONTROL
(cd "$root" && md5sum "$debug" >DEBIAN/md5sums)
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out_dir/$package-dbgsym_${version}_${arch}.ddeb" >/dev/null

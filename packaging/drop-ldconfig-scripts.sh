#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPack gives a package with a shared library in /usr/lib maintainer scripts
# that run ldconfig; Debian has replaced them by the ldconfig trigger that
# the package carries (packaging/libmolvane1/triggers). This packs DEB again
# without them.
#
#   drop-ldconfig-scripts.sh DEB
. "$(dirname "$0")/repack.sh"
for script in postinst postrm; do
  f=$pkg/DEBIAN/$script
  [ -f "$f" ] || continue
  # Only CPack's own: a shell script whose one command is ldconfig.
  if [ "$(grep -v -e '^#!' -e '^set -e$' -e '^ *$' -e '^if \[ "$1" = "configure" \]; then$' \
          -e '^if \[ "$1" = "remove" \]; then$' -e '^[[:space:]]*ldconfig$' -e '^fi$' "$f")" != "" ]; then
    echo "drop-ldconfig-scripts.sh: $script of $deb does more than run ldconfig" >&2
    exit 1
  fi
  rm "$f"
done
pack_again

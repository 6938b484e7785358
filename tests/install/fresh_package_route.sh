#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package route alone, on a fresh machine where only the README's
# first command ran (../shared/fresh-machine with FRESH_COMMANDS=1): the
# route's own command installs what building the packages needs. The tools
# the test reads the README with (python3) and tries the faces with
# (pkg-config, man) are installed first, as their users have them.
set -euo pipefail
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get install -y --no-install-recommends python3 pkg-config man-db >/dev/null
# Run from the clone's folder (this script may be a copy elsewhere).
exec bash tests/install/fresh_routes.sh packages

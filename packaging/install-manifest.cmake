# SPDX-License-Identifier: MIT
# The last install rule (run by cmake --install, with the variables the
# top-level CMakeLists.txt sets: molvane_binary, the build folder, and
# molvane_manifest_dir, the list's folder under the prefix). It writes what
# this install put under its prefix, one path a line, to
# PREFIX/share/molvane/install_manifest.txt, so that each prefix's uninstall
# reads its own list: installs from one build folder into several prefixes
# are removed one at a time, each leaving the others whole. Under DESTDIR
# (a package build) the list lies under DESTDIR, like every file, and names
# the paths under the prefix, where the files will be.
# CMake lists each file by its path under the prefix, without DESTDIR.
string(REPLACE ";" "\n" molvane_installed "${CMAKE_INSTALL_MANIFEST_FILES}")
# Installed as the other files are (DESTDIR, permissions, the message).
include("${CMAKE_CURRENT_LIST_DIR}/install-made.cmake")
molvane_install_made("${molvane_binary}" install_manifest.txt "${molvane_installed}\n"
  "${CMAKE_INSTALL_PREFIX}/${molvane_manifest_dir}")

# CMake writes the build folder's own install_manifest.txt after this rule.
# Written by an install run with sudo, it would be root's, and the next
# install from the folder by its owner (to ~/.local, say) could not write it
# and would fail: root makes it first, as the build folder's owner's, and
# its write keeps that owner.
execute_process(COMMAND id -u OUTPUT_VARIABLE molvane_uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(molvane_uid STREQUAL "0")
  file(TOUCH "${molvane_binary}/install_manifest.txt")
  execute_process(COMMAND chown --reference "${molvane_binary}" "${molvane_binary}/install_manifest.txt" ERROR_QUIET)
endif()

# SPDX-License-Identifier: MIT
# Included by the install rules that make a file at install time, for the
# prefix being installed to (molvane.pc, the Python module's _library.py,
# the list of the installed files). The file is made in a folder of this
# install's own in the build folder, and removed after: an install run with
# sudo leaves no file of root's there for the next one.
#
#   molvane_install_made(BUILD_DIR NAME TEXT DESTINATION [FILE...])
#
# installs TEXT as DESTINATION/NAME (under DESTDIR, if set), with the FILEs
# given beside it, each readable by all and writable by its owner.
function(molvane_install_made build_dir name text destination)
  string(RANDOM LENGTH 12 run)
  set(made "${build_dir}/install.${run}")
  file(WRITE "${made}/${name}" "${text}")
  file(INSTALL ${ARGN} "${made}/${name}" DESTINATION "${destination}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(REMOVE_RECURSE "${made}")
  # file(INSTALL) lists what it installed in this function's own scope.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# SPDX-License-Identifier: MIT
# Run by cpack once the package is made (still in cpack's own folder): the
# program's debug symbols package, made beside where the package goes.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^molvane_")
    continue()  # the program's package alone has a binary with debug symbols kept
  endif()
  execute_process(COMMAND bash "${CPACK_MOLVANE_SOURCE_DIR}/packaging/dbgsym.sh" "${CPACK_MOLVANE_BINARY}" "${deb}"
                          "${CPACK_PACKAGE_DIRECTORY}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "molvane-dbgsym could not be made for ${deb}")
  endif()
endforeach()

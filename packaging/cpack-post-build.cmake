# SPDX-License-Identifier: MIT
# Run by cpack once the packages are made (still in cpack's own folder): the
# library's package without CPack's ldconfig scripts, the static library
# stripped of its debug information as Debian ships it, and the debug symbols
# packages of the program and of the shared library, made beside where the
# packages go.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(name MATCHES "^libmolvane1_")
    execute_process(COMMAND bash "${CPACK_MOLVANE_SOURCE_DIR}/packaging/drop-ldconfig-scripts.sh" "${deb}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the ldconfig scripts could not be dropped from ${deb}")
    endif()
    execute_process(COMMAND bash "${CPACK_MOLVANE_SOURCE_DIR}/packaging/dbgsym.sh" "${CPACK_MOLVANE_LIBRARY}" "${deb}"
                            "${CPACK_PACKAGE_DIRECTORY}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "libmolvane1-dbgsym could not be made for ${deb}")
    endif()
  elseif(name MATCHES "^libmolvane-dev_")
    execute_process(COMMAND bash "${CPACK_MOLVANE_SOURCE_DIR}/packaging/strip-static-library.sh" "${deb}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the static library in ${deb} could not be stripped")
    endif()
  elseif(name MATCHES "^molvane_")
    execute_process(COMMAND bash "${CPACK_MOLVANE_SOURCE_DIR}/packaging/dbgsym.sh" "${CPACK_MOLVANE_BINARY}" "${deb}"
                            "${CPACK_PACKAGE_DIRECTORY}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "molvane-dbgsym could not be made for ${deb}")
    endif()
  endif()
endforeach()

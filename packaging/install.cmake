# SPDX-License-Identifier: MIT
# Installation, in components: the programs (cli), the shared library (lib),
# what a developer builds against it (dev) and the Python module (python).
# The manual pages and the changelog are compressed as Debian wants them
# (gzip -9n: no name, no time stamp). The Debian packages (debian/) are made
# from this install.
find_program(GZIP gzip REQUIRED)
set(molvane_gz "")
foreach(source debian/changelog man/molvane.1 man/molvane-batch.1 man/molvane.3)
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND molvane_gz ${compressed})
endforeach()
add_custom_target(molvane_docs ALL DEPENDS ${molvane_gz})
install(FILES ${PROJECT_BINARY_DIR}/molvane.1.gz ${PROJECT_BINARY_DIR}/molvane-batch.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${PROJECT_BINARY_DIR}/molvane.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
# The copyright and the changelog, which the Debian packages carry too.
install(FILES debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)
# The Python module: under /usr in lib/python3/dist-packages, where Debian's
# python3 finds packaged modules; under the installing user's own prefix
# (~/.local, Python's user base) in lib/python3.N/site-packages, the user's
# site folder; under any other prefix (/usr/local) in
# lib/python3.N/dist-packages, where Debian's python3.N looks for modules
# installed locally, N being the system python3's (decided at install time,
# when a package's prefix is known and the user is the one installing). MOLVANE_PYTHON_DIR, when set, is the
# folder under every prefix. The installed module names the library
# installed beside it, so that it loads that one without MOLVANE_LIBRARY
# where the dynamic linker does not look.
set(MOLVANE_PYTHON_DIR "" CACHE STRING "Where the Python module is installed, under the prefix (empty: as Debian's python3 looks)")
find_program(MOLVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(molvane_python_minor "")
if(MOLVANE_SYSTEM_PYTHON)
  execute_process(COMMAND ${MOLVANE_SYSTEM_PYTHON} -c "import sys; print(sys.version_info[1])"
    OUTPUT_VARIABLE molvane_python_minor OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
install(CODE "
  set(molvane_source \"${PROJECT_SOURCE_DIR}\")
  set(molvane_binary \"${PROJECT_BINARY_DIR}\")
  set(molvane_python_dir \"${MOLVANE_PYTHON_DIR}\")
  set(molvane_python_minor \"${molvane_python_minor}\")
  set(molvane_system_python \"${MOLVANE_SYSTEM_PYTHON}\")
  set(molvane_library \"${CMAKE_INSTALL_LIBDIR}/libmolvane.so.${PROJECT_VERSION_MAJOR}\")
  include(\"${PROJECT_SOURCE_DIR}/packaging/install-python.cmake\")
  " COMPONENT python)

# SPDX-License-Identifier: MIT
# Installs the Python module (run by cmake --install, for the
# python component), with the variables the top-level CMakeLists.txt sets:
# molvane_source, molvane_binary, molvane_python_dir (may be empty),
# molvane_python_minor (may be empty), molvane_system_python (may be empty;
# it tells the installing user's own prefix, Python's user base) and
# molvane_library (under the prefix).
set(molvane_user_base "")
if(molvane_system_python)
  execute_process(COMMAND "${molvane_system_python}" -c "import site; print(site.getuserbase())"
    OUTPUT_VARIABLE molvane_user_base OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Each resolved (through symbolic links: a home reached through one) only
# where it exists: a user who has no ~/.local yet, a prefix under DESTDIR.
set(molvane_prefix_real "${CMAKE_INSTALL_PREFIX}")
if(EXISTS "${molvane_prefix_real}")
  file(REAL_PATH "${molvane_prefix_real}" molvane_prefix_real)
endif()
if(molvane_user_base AND EXISTS "${molvane_user_base}")
  file(REAL_PATH "${molvane_user_base}" molvane_user_base)
endif()
if(NOT molvane_python_dir)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT molvane_python_minor)
    set(molvane_python_dir lib/python3/dist-packages)
  elseif(molvane_user_base AND molvane_prefix_real STREQUAL molvane_user_base)
    set(molvane_python_dir lib/python3.${molvane_python_minor}/site-packages)
  else()
    set(molvane_python_dir lib/python3.${molvane_python_minor}/dist-packages)
  endif()
endif()
# _library.py names the library of this prefix.
file(READ "${molvane_source}/python/molvane/_library.py" text)
string(REPLACE "PATH = None" "PATH = '${CMAKE_INSTALL_PREFIX}/${molvane_library}'" text "${text}")
include("${CMAKE_CURRENT_LIST_DIR}/install-made.cmake")
molvane_install_made("${molvane_binary}" _library.py "${text}" "${CMAKE_INSTALL_PREFIX}/${molvane_python_dir}/molvane"
  "${molvane_source}/python/molvane/__init__.py" "${molvane_source}/python/molvane/py.typed")

# SPDX-License-Identifier: MIT
# Read by cpack itself, for each package it makes. Packages of one commit are
# byte for byte the same: every time stamp in them is that of the last commit,
# unless SOURCE_DATE_EPOCH is already set.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_MOLVANE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR epoch STREQUAL "")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set and git cannot tell the last commit's time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
# Each package's summary is the first line of its component's description:
# CPack would put the project's summary in front of every one of them.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

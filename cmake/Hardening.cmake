# SPDX-License-Identifier: MIT
# The hardening flags Debian builds its packages with. They go in front of
# CMAKE_CXX_FLAGS and the linker flags, so that a packager's own CXXFLAGS and
# LDFLAGS, which come after them, still win. Each flag is used only where the
# compiler or linker at hand takes it (Apple's linker has no -z options).
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

if(MOLVANE_HARDENING)
  set(hardening_compile -fstack-protector-strong -D_FORTIFY_SOURCE=2)
  # Each where the target has it: stack clash probes on most, CET on x86.
  check_cxx_compiler_flag(-fstack-clash-protection molvane_has_stack_clash_protection)
  if(molvane_has_stack_clash_protection)
    list(APPEND hardening_compile -fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection molvane_has_cf_protection)
  if(molvane_has_cf_protection)
    list(APPEND hardening_compile -fcf-protection)
  endif()
  string(JOIN " " hardening_compile ${hardening_compile})
  string(PREPEND CMAKE_CXX_FLAGS "${hardening_compile} ")
  check_linker_flag(CXX "-Wl,-z,relro,-z,now" molvane_has_relro_now)
  if(molvane_has_relro_now)
    string(PREPEND CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro,-z,now ")
    string(PREPEND CMAKE_SHARED_LINKER_FLAGS "-Wl,-z,relro,-z,now ")
  endif()
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

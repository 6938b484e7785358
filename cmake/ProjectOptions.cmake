# Build settings for the project's own targets, as INTERFACE libraries that
# each target links: third-party code (GoogleTest, Benchmark) stays untouched.

add_library(molvane_warnings INTERFACE)
target_compile_options(molvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor)

add_library(molvane_sanitizers INTERFACE)
if(MOLVANE_SANITIZE)
  target_compile_options(molvane_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(molvane_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(MOLVANE_BUILD_FUZZ)
  # Coverage for libFuzzer in all the project's code, so that it is guided by
  # the conversion's branches and not only by those of the fuzz target.
  target_compile_options(molvane_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

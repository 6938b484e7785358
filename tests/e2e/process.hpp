// SPDX-License-Identifier: MIT
// Running the built molvane binary in a folder of its own, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace molvane::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Largest file the process may write, in 512-byte blocks, 0 for no limit.
  // Set as a user's shell sets it (ulimit -f in sh, SIGXFSZ at its default):
  // the program must turn the signal into a write that fails with EFBIG.
  std::size_t file_size_blocks = 0;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply. The program is copied to a folder that
  // user can reach, wherever the build tree lives.
  bool unprivileged = false;
};

// Runs `program` with `args` in `cwd`, standard input /dev/null, and
// collects its standard output and standard error. A program built for
// another machine runs under the build's emulator (qemu-user).
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const ProcessOptions& options = {});

// What the console shows before anything else, and on the two failures that
// are not header errors.
std::string banner(const std::string& in, const std::string& out);
inline const std::string kWriteFailureText = "\nERROR: Failed to write output file.\n";
inline const std::string kReadFailureText = "\nERROR: Failed to read input file.\n";

// Tests that run the molvane binary in a fresh folder of their own.
class MolvaneTest : public ::testing::Test {
 protected:
  // Runs molvane with `args` in the folder; it must print nothing on
  // standard error, whatever happens.
  ProcessResult run(const std::vector<std::string>& args, const ProcessOptions& options = {});
  TempDir dir_;
};

}  // namespace molvane::testing

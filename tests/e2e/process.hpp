// SPDX-License-Identifier: MIT
// Running the built molvane binary in a folder of its own, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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
  // A shell script that runs the program as "$@" (sh -c SCRIPT), to set
  // limits or descriptors as a user's shell would, or to do something
  // around the run; empty to start the program directly. Signals are at
  // their defaults in it, as a user's shell leaves them (SIGXFSZ and SIGPIPE
  // included).
  std::string shell;
  // Words in front of the shell or the program, such as {"unshare", "-rm"}.
  std::vector<std::string> wrapper;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply. The program is copied to a folder that
  // user can reach, wherever the build tree lives.
  bool unprivileged = false;
  // Every close(2) of a descriptor above 3 fails with EIO, as on a network
  // file system that reports a lost write only when the file is closed: the
  // program's input (its first file, descriptor 3) closes, its output does
  // not.
  bool closes_fail = false;
  // Called with the process id once it has started; the run's result is
  // collected when both the process and this have ended.
  std::function<void(pid_t)> while_running;
};

// The usual ways to set them.
inline ProcessOptions in_shell(std::string script) {
  ProcessOptions o;
  o.shell = std::move(script);
  return o;
}
inline ProcessOptions as_nobody() {
  ProcessOptions o;
  o.unprivileged = true;
  return o;
}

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

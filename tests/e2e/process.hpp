// Running the built molvane binary in a folder of its own, as a user would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/streams.hpp"

namespace molvane::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd`; standard input is `stdin_path`
// (default /dev/null). Optional `env` entries ("NAME=value") are added to
// the environment.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::filesystem::path& stdin_path = "/dev/null",
                          const std::vector<std::string>& env = {});

// A fresh, empty folder that is removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The files in `dir`, by name, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace molvane::testing

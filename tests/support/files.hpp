// Files on disk for the tests: a temporary folder of their own, and whole
// files read and written as bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "streams.hpp"

namespace molvane::testing {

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

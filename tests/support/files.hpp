// SPDX-License-Identifier: MIT
// Files on disk for the tests: a temporary folder of their own, and whole
// files read and written as bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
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

// A descriptor a test opened, closed when it goes. Open one with
// MOLVANE_ASSERT_OPEN, which ends the test there when the open fails.
class OpenFile {
 public:
  OpenFile(const std::filesystem::path& path, int flags, unsigned mode = 0600);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Why the open failed: the path and the system's text.
  [[nodiscard]] const std::string& error() const { return error_; }
  // Closes it now: true when close(2) succeeded.
  [[nodiscard]] bool close();

 private:
  int fd_;
  std::string error_;
};

// Declares NAME, an OpenFile of the other arguments; a failed open fails the
// test and ends it.
#define MOLVANE_ASSERT_OPEN(name, ...)            \
  ::molvane::testing::OpenFile name(__VA_ARGS__); \
  ASSERT_TRUE(name.ok()) << name.error()

// The files in `dir`, by name, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// Makes a FIFO at `path` and writes `bytes` into it from a thread of its own,
// as a recorder at the other end of a pipe would. It never hangs the test
// when no reader comes (it waits for one only until finish()), and never
// kills it when the reader stops early (the write fails with EPIPE instead of
// raising SIGPIPE).
class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& path, const Bytes& bytes);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Stops waiting for a reader, lets the writes end and returns how many
  // bytes the reader was given. Call it once the reader has closed the FIFO.
  std::size_t finish();

  // The FIFO's capacity once the last byte was in, as the writer saw it (0
  // where the system cannot tell). Read it after finish().
  [[nodiscard]] std::size_t pipe_size() const { return pipe_size_; }

 private:
  void write_all(const std::filesystem::path& path, const Bytes& bytes);

  std::atomic<bool> stop_{false};
  std::size_t written_ = 0;
  std::size_t pipe_size_ = 0;
  std::thread thread_;
};

}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
// The seam's adapters for open file descriptors, and everything else of the
// conversion that asks the system about a descriptor (fstat, lseek).
//
// The adapters neither open nor close their descriptor: that stays with the
// caller, as does reporting a failed close(2) of the output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "ends.hpp"

namespace molvane {

// The descriptor `fd` and the type of file behind it (kNone when `fd` is not
// open); the offset of a regular file.
Descriptor describe(int fd);

// True when `fd` and the file that `path` names are the same file (a hard or
// symbolic link to it, say).
bool same_file(int fd, const char* path);

// True when writing to `out_fd` would change what `in_fd` reads: the same
// regular file (one descriptor, two descriptors of one open file, or two
// opens of one inode) or the two ends of one pipe. A socket or a terminal
// may be both read and written: those are never the same file here.
bool same_file(int in_fd, int out_fd);

// True when `fd` is open for reading and is not a folder.
bool readable(int fd);

// A write(2), or a test's stand-in for it.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd` with `write`, carrying on after a write that
// takes part of them or is interrupted, and waiting (poll) while a
// non-blocking `fd` is full. False when a write fails or takes nothing.
bool write_all(int fd, std::span<const std::uint8_t> bytes, WriteCall write);

// Reads with one read(2) per call, from the descriptor's current offset,
// waiting (poll) while a non-blocking descriptor has nothing ready; asks
// poll(2) whether a read would wait.
class FileInput final : public Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override;
  [[nodiscard]] bool would_wait() const override;
  [[nodiscard]] Descriptor descriptor() const override { return describe(fd_); }

 private:
  int fd_;
};

// Writes with write(2) until every byte is taken, at the descriptor's offset.
class FileOutput final : public Output {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  bool write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Descriptor descriptor() const override { return describe(fd_); }

 private:
  int fd_;
};

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The seam's adapters for open file descriptors, and what the conversion
// makes of what the system says about one (its type, offset and size, from
// one fstat and at most one lseek; whether two are one file).
//
// The adapters neither open nor close their descriptor: that stays with the
// caller (the file job, file_job.hpp, which also asks fstat once of each),
// as does reporting a failed close(2) of the output.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "ends.hpp"

namespace molvane {

// The descriptor `fd` and the type of file behind it (kNone when `fd` is not
// open); the offset and size of a regular file.
Descriptor describe(int fd);

// The same from what fstat(2) said of `fd` already, asking only a regular
// file's offset (lseek), unless the caller knows it (a file it has just
// opened is at 0).
Descriptor describe(int fd, const struct stat& st, std::int64_t offset = -1);

// True when writing to the file `out` would change what reading `in` gives
// (what fstat(2) said of each): the same regular file (one descriptor, two
// descriptors of one open file, or two opens of one inode) or the two ends
// of one pipe. A socket or a terminal may be both read and written: those
// are never the same file here.
bool feeds_back(const struct stat& in, const struct stat& out);

// `at_start` once `count` bytes have been read or written through it: a
// regular file's offset that much further on.
Descriptor moved_on(const Descriptor& at_start, std::uint64_t count);

// A way to stop a conversion from outside: a descriptor that becomes
// readable, or hangs up, when the conversion is to end (the read end of a
// pipe that another thread or a signal handler writes a byte to, or closes;
// an eventfd). -1 for none. The ends look at it beside every wait for their
// own descriptor, and before every read and write: a read or write it stops
// fails, and the end says stopped().
struct StopSignal {
  int fd = -1;
};

// A write(2), or a test's stand-in for it.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd` with `write`, carrying on after a write that
// takes part of them or is interrupted, and waiting (poll) while a
// non-blocking `fd` is full. False when a write fails or takes nothing, or
// when `stop` stops it, which sets `*stopped` (not null with a stop).
bool write_all(int fd, std::span<const std::uint8_t> bytes, WriteCall write, StopSignal stop = {},
               bool* stopped = nullptr);

// Reads with one read(2) per call, from the descriptor's current offset,
// waiting (poll) while a non-blocking descriptor has nothing ready; asks
// poll(2) whether a read would wait.
//
// What the descriptor is, is asked once, when the end is made (or handed in
// by a caller that asked already); its offset from then on is counted, not
// asked again.
class FileInput final : public Input {
 public:
  explicit FileInput(int fd) : FileInput(fd, describe(fd)) {}
  FileInput(int fd, const Descriptor& at_start, StopSignal stop = {}) : fd_(fd), at_start_(at_start), stop_(stop) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override;
  [[nodiscard]] bool would_wait() const override;
  [[nodiscard]] Descriptor descriptor() const override { return moved_on(at_start_, read_); }
  [[nodiscard]] bool stopped() const override { return stopped_; }

 private:
  int fd_;
  Descriptor at_start_;
  StopSignal stop_;
  std::uint64_t read_ = 0;
  bool stopped_ = false;
};

// Writes with write(2) until every byte is taken, at the descriptor's offset.
class FileOutput final : public Output {
 public:
  explicit FileOutput(int fd) : FileOutput(fd, describe(fd)) {}
  FileOutput(int fd, const Descriptor& at_start, StopSignal stop = {}) : fd_(fd), at_start_(at_start), stop_(stop) {}
  bool write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Descriptor descriptor() const override { return moved_on(at_start_, written_); }
  [[nodiscard]] bool stopped() const override { return stopped_; }

 private:
  int fd_;
  Descriptor at_start_;
  StopSignal stop_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
};

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The conversion's one input/output seam: it reads bytes from an Input and
// writes bytes to an Output, whatever is behind them (a file, a pipe, a
// socket, memory or a caller's callbacks).
//
// An Input or Output that is an open file descriptor may say so, and what
// kind of file is behind it: the sample copy then moves the bytes between
// two regular files inside the kernel where the build allows it. Nothing
// else of the conversion looks past these interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace molvane {

// What an Input or Output knows of the file descriptor behind it.
struct Descriptor {
  enum class Type : std::uint8_t { kNone, kRegular, kPipe, kFolder, kOther };
  int fd = -1;
  Type type = Type::kNone;  // kNone: no descriptor (memory, callbacks)
  // Regular files only: the descriptor's current offset, where its next
  // read(2) or write(2) starts, and the file's size.
  std::int64_t offset = -1;
  std::int64_t size = -1;
};

// The conversion never owns or deletes an end: the destructors are the
// concrete classes' own (and no part of the program needs the C++ runtime's
// operator delete for them).
class Input {
 public:
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads at most dst.size() bytes (never 0) into dst: how many came, 0 at
  // the end of the input, nothing when the input failed. Fewer bytes than
  // asked is not the end.
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> dst) = 0;

  // True when a read now would wait for bytes still to come (a pipe, FIFO or
  // terminal whose writer has not caught up). An input that cannot tell
  // (memory, callbacks) says false.
  [[nodiscard]] virtual bool would_wait() const { return false; }

  [[nodiscard]] virtual Descriptor descriptor() const { return {}; }

  // True once a read failed because the conversion was asked to stop (a
  // stop descriptor became ready while the input made it wait), not
  // because the input did.
  [[nodiscard]] virtual bool stopped() const { return false; }

  // An input held whole in memory gives its bytes, which the conversion then
  // reads in place, with no buffer of its own; read() is never called. Any
  // other input gives nothing.
  [[nodiscard]] virtual std::optional<std::span<const std::uint8_t>> held() const { return std::nullopt; }

 protected:
  Input() = default;
  ~Input() = default;
};

class Output {
 public:
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes all of `bytes` (never empty), or returns false. After a false,
  // any start of `bytes` may have been written, and nothing else will be.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;

  [[nodiscard]] virtual Descriptor descriptor() const { return {}; }

  // True once a write failed because the conversion was asked to stop.
  [[nodiscard]] virtual bool stopped() const { return false; }

 protected:
  Output() = default;
  ~Output() = default;
};

}  // namespace molvane

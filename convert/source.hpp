// SPDX-License-Identifier: MIT
// A forward-only reader over a C stream, through one fixed buffer.
//
// Every read of the conversion goes through here, so the header fields, the
// skipped chunks and the sample copy see the same bytes whether the stream is
// a file, a pipe or memory, and whatever sizes its reads come back in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>

namespace molvane {

class Source {
 public:
  // Large enough that a block copy costs about what the kernel's own copy
  // does, small enough to keep the process a few pages over its code.
  static constexpr std::size_t kBufferSize = std::size_t{128} * 1024;

  // The buffer is one allocation, never on the stack: a service or a shell
  // may give the process as little as 32 KiB of it.
  explicit Source(std::FILE* in) : in_(in) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Up to `max` bytes straight out of the buffer, refilled when empty. An
  // empty span means the input has ended (or failed: see failed()).
  std::span<const std::uint8_t> take(std::size_t max);

  // Fills `dst` as far as the input goes; returns how many bytes it got.
  std::size_t read(std::span<std::uint8_t> dst);

  // Consumes and drops up to `count` bytes; returns how many there were.
  std::uint64_t skip(std::uint64_t count);

  // The next byte, left in place; -1 at the end of the input.
  int peek();

  // Copies bytes as they come onto `out` until `count` of them have gone or
  // the input ends, lowering `count` by what went. False only when `out` did
  // not take a write; an input that failed shows in failed().
  bool copy_to(std::FILE* out, std::uint64_t& count);

  // For a caller that moves the rest of the input by other means: the bytes
  // read from the stream but not consumed yet, and the whole buffer as free
  // memory for the caller once it has dealt with them. The source counts
  // them as consumed.
  struct Handover {
    std::span<const std::uint8_t> pending;
    std::span<std::uint8_t> scratch;
  };
  Handover hand_over();

  // True when the stream reported an error rather than its end.
  [[nodiscard]] bool failed() const { return std::ferror(in_) != 0; }
  [[nodiscard]] std::FILE* stream() const { return in_; }

 private:
  bool refill();
  [[nodiscard]] std::span<std::uint8_t, kBufferSize> buffer() const {
    return std::span<std::uint8_t, kBufferSize>(storage_.data(), kBufferSize);
  }

  std::FILE* in_;
  // Page-aligned: the kernel copies into a buffer that starts a few bytes
  // past a page boundary several times slower on some CPUs (those without
  // fast string moves), which a read-ahead buffer must not cost.
  class Block {
   public:
    explicit Block(std::size_t size) : data_(static_cast<std::uint8_t*>(::operator new(size, kAlignment))) {}
    ~Block() { ::operator delete(data_, kAlignment); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[nodiscard]] std::uint8_t* data() const { return data_; }

   private:
    static constexpr std::align_val_t kAlignment{4096};
    std::uint8_t* data_;
  };
  Block storage_{kBufferSize};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The conversion's two ends: a forward-only reader over an Input, through
// one fixed buffer, and a writer over an Output that gathers the header's
// small fields into one write.
//
// Every read of the conversion goes through the Source, so the header
// fields, the skipped chunks and the sample copy see the same bytes whether
// the input is a file, a pipe or memory, and whatever sizes its reads come
// back in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream.hpp"

namespace molvane {

class Sink;

class Source {
 public:
  // The largest read and the buffer's size. Reads this large from a FIFO or
  // a pipe take whatever its writer has put in (the kernel build enlarges
  // the pipe to it), and a block copy of a large regular file with them is
  // as fast as the best plain read/write copy (bench/README.md).
  static constexpr std::size_t kBufferSize = std::size_t{1024} * 1024;

  // Reads ask for this much until the input has given kBufferSize bytes, and
  // for kBufferSize from there on: a small input then touches no more of the
  // freshly allocated buffer than cat's own buffer holds, and the first
  // touch of a page costs more than copying it.
  static constexpr std::size_t kFirstReadSize = std::size_t{128} * 1024;
  [[nodiscard]] static constexpr std::size_t read_size(std::uint64_t read_so_far) {
    return read_so_far < kBufferSize ? kFirstReadSize : kBufferSize;
  }

  // The system's page size or a multiple of it: the buffer starts on a page
  // boundary, and the block copy writes whole pages of the output.
  static constexpr std::size_t kPageSize = 4096;

  // The buffer is one allocation, never on the stack: a service or a shell
  // may give the process as little as 32 KiB of it. An input held in memory
  // is read in place, and no buffer is allocated.
  explicit Source(Input& in);

  // False when there was no memory for the buffer: nothing may be read then.
  [[nodiscard]] bool allocated() const { return data_ != nullptr || in_place_; }

  // True when the input is read in place: everything it has is pending, and
  // there is no scratch space to hand over.
  [[nodiscard]] bool in_place() const { return in_place_; }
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
  bool copy_to(Sink& out, std::uint64_t& count);

  // For a caller that moves the rest of the input by other means: the bytes
  // read from the input but not consumed yet, and the whole buffer as free
  // memory for the caller once it has dealt with them (kScratchSize bytes,
  // starting on a page boundary; none for an input read in place), and how
  // many bytes have been read so far, for the caller's next read_size(). The
  // source counts them as consumed.
  struct Handover {
    std::span<const std::uint8_t> pending;
    std::span<std::uint8_t> scratch;
    std::uint64_t read_so_far = 0;
  };
  // The buffer and two pages more, which only a caller of hand_over() uses.
  static constexpr std::size_t kScratchSize = kBufferSize + 2 * kPageSize;
  Handover hand_over();

  // True once the input has reported a failure rather than its end.
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] Input& input() const { return in_; }

 private:
  bool refill();
  [[nodiscard]] std::span<std::uint8_t, kBufferSize> buffer() const {
    return std::span<std::uint8_t, kBufferSize>(storage_.data(), kBufferSize);
  }

  Input& in_;
  bool in_place_ = false;
  // Page-aligned: on some CPUs the kernel copies into a buffer that starts
  // a few bytes past a page boundary several times slower (its copy is slow
  // between addresses that are not equally aligned), which a read-ahead
  // buffer must not cost.
  class Block {
   public:
    Block() = default;
    // Null when there was no memory for it.
    std::uint8_t* allocate(std::size_t size) {
      void* data = nullptr;
      data_ = ::posix_memalign(&data, kAlignment, size) == 0 ? static_cast<std::uint8_t*>(data) : nullptr;
      return data_;
    }
    ~Block() { std::free(data_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[nodiscard]] std::uint8_t* data() const { return data_; }

   private:
    static constexpr std::size_t kAlignment = kPageSize;
    std::uint8_t* data_ = nullptr;
  };
  Block storage_;
  // The bytes read and not consumed are data_[pos_, end_): the buffer's, or
  // the input's own when it is read in place.
  const std::uint8_t* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t read_so_far_ = 0;
  bool failed_ = false;
};

// Writes to an Output. Short writes (the header's fields) are gathered and
// go out together; a write too large to gather goes straight through, after
// what was gathered before it. Nothing reaches the output out of order.
class Sink {
 public:
  explicit Sink(Output& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // False when the output did not take a write; every later call is then
  // false too, and writes nothing.
  bool put(std::span<const std::uint8_t> bytes);

  // Hands everything gathered to the output.
  bool flush();

  // For a caller that writes to the output by other means: the bytes
  // gathered and not written yet, which it must write first. They stay valid
  // until the next put(); the sink counts them as written.
  std::span<const std::uint8_t> hand_over();

  [[nodiscard]] Output& output() const { return out_; }

 private:
  Output& out_;
  // Holds the RIFF header, the format chunk's usual body and the receiver
  // and data chunk headers together.
  std::array<std::uint8_t, 256> gathered_{};
  std::size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The header walk's reader: a forward-only reader over an Input, through one
// fixed buffer, which it hands over with what it has read ahead once the
// walk is done.
//
// Every read of the header walk goes through the Source, so the header
// fields and the skipped chunks see the same bytes whether the input is a
// file, a pipe or memory, and whatever sizes its reads come back in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ends.hpp"
#include "handover.hpp"

namespace molvane {

class Source {
 public:
  // The buffer is one allocation, never on the stack: a service or a shell
  // may give the process as little as 32 KiB of it. An input held in memory
  // is read in place, and no buffer is allocated.
  explicit Source(Input& in);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // False when there was no memory for the buffer: nothing may be read then.
  [[nodiscard]] bool allocated() const { return data_ != nullptr || in_place_; }

  // True once a read of the input failed (rather than found its end).
  [[nodiscard]] bool failed() const { return failed_; }

  // Up to `max` bytes straight out of the buffer, refilled when empty. An
  // empty span means the input has ended or failed.
  std::span<const std::uint8_t> take(std::size_t max);

  // Fills `dst` as far as the input goes; returns how many bytes it got.
  std::size_t read(std::span<std::uint8_t> dst);

  // Consumes and drops up to `count` bytes; returns how many there were.
  std::uint64_t skip(std::uint64_t count);

  // The next byte, left in place; -1 at the end of the input.
  int peek();

  // The bytes read and not consumed, the buffer and the count read so far,
  // for the tail copy (handover.hpp; `header` is left empty). The source
  // counts them as consumed and reads nothing more.
  Handover hand_over();

 private:
  bool refill();

  Input& in_;
  bool in_place_ = false;
  // The buffer of kScratchSize bytes, page-aligned: on some CPUs the kernel
  // copies into a buffer that starts a few bytes past a page boundary
  // several times slower (its copy is slow between addresses that are not
  // equally aligned), which a read-ahead buffer must not cost.
  //
  // Each thread keeps the one it allocated first for its next conversions,
  // freed when the thread ends: a program that converts file after file
  // pays the allocation (a mapping, and a page fault for every page the
  // reads touch) once, not once a file. A conversion that starts while its
  // thread's buffer is in use (one started from a callback of another)
  // allocates a buffer of its own.
  class Block {
   public:
    Block() = default;
    // Null when there was no memory for it.
    std::uint8_t* allocate();
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[nodiscard]] std::uint8_t* data() const { return data_; }

   private:
    std::uint8_t* data_ = nullptr;
    bool* in_use_ = nullptr;  // the thread's buffer's flag, when this is it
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

}  // namespace molvane

// SPDX-License-Identifier: MIT
// What the header walk hands the tail copy once the data chunk's size field
// is read, and the read sizes both of them use: the walk's reader and the
// block copy read into one buffer, the one the walk hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace molvane {

// The largest read and the buffer's size. Reads this large take whatever a
// FIFO's or a pipe's writer has put in, and copy a large regular file as
// fast as any plain read/write copy can (bench/README.md).
inline constexpr std::size_t kBufferSize = std::size_t{1024} * 1024;

// Reads ask for this much until the input has given kBufferSize bytes, and
// for kBufferSize from there on: a small input touches no more of the fresh
// buffer than cat's own buffer holds, and the first touch of a page costs
// more than copying into it.
inline constexpr std::size_t kFirstReadSize = std::size_t{128} * 1024;
[[nodiscard]] constexpr std::size_t read_size(std::uint64_t read_so_far) {
  return read_so_far < kBufferSize ? kFirstReadSize : kBufferSize;
}

// The system's page size or a multiple of it: the buffer starts on a page
// boundary, and the block copy writes whole pages of the output.
inline constexpr std::size_t kPageSize = 4096;

// The buffer as allocated: a read's room, and two pages more in front of it
// for the block copy to move what is left of a page to.
inline constexpr std::size_t kScratchSize = kBufferSize + 2 * kPageSize;

struct Handover {
  // The header bytes gathered and not written yet: they go out first.
  std::span<const std::uint8_t> header;
  // The bytes read from the input and not consumed: they follow the header.
  std::span<const std::uint8_t> pending;
  // The whole buffer (kScratchSize bytes from a page boundary), free once
  // `header` and `pending` are dealt with; empty when the input was read in
  // place, which leaves nothing more to read.
  std::span<std::uint8_t> scratch;
  // How many bytes the input has given so far, for the next read_size().
  std::uint64_t read_so_far = 0;
};

}  // namespace molvane

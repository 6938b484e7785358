// SPDX-License-Identifier: MIT
// The header walk's writer: it gathers the header's small fields and writes
// them together, or hands them over to the tail copy to write first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ends.hpp"

namespace molvane {

// Short writes are gathered and go out together; a write too large to
// gather goes straight through, after what was gathered before it. Nothing
// reaches the output out of order.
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

  // For the tail copy, which writes to the output by other means: the bytes
  // gathered and not written yet, which it must write first. They stay
  // valid while the sink lives; the sink counts them as written.
  std::span<const std::uint8_t> hand_over();

 private:
  Output& out_;
  // Holds the RIFF header, the format chunk's usual body and the receiver
  // and data chunk headers together.
  std::array<std::uint8_t, 256> gathered_{};
  std::size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace molvane

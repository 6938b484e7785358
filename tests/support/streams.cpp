// SPDX-License-Identifier: MIT
#include "streams.hpp"

#include <algorithm>
#include <cstring>

namespace molvane::testing {

// Runs the conversion in memory and records how it used both ends. convert_bytes connects a
// scripted input and an optionally bounded output to a single convert call. Each end decides from
// the bytes already passed whether the next call succeeds.
std::optional<std::size_t> MemoryInput::read(std::span<std::uint8_t> dst) {
  ++reads_;
  asked_.push_back(dst.size());
  std::size_t limit = data_.size();
  if (behaviour_.fail_after) {
    if (pos_ >= *behaviour_.fail_after) {
      return std::nullopt;
    }
    // With fail_after 10, two reads of 8 return 8 and 2 bytes; the third fails.
    limit = std::min(limit, *behaviour_.fail_after);
  }
  std::size_t n = std::min(dst.size(), limit - pos_);
  if (behaviour_.max_read != 0) {
    n = std::min(n, behaviour_.max_read);
  }
  if (n > 0) {
    std::memcpy(dst.data(), data_.data() + pos_, n);
    pos_ += n;
    read_ends_.push_back(pos_);
  }
  return n;
}

bool MemoryOutput::write(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  if (capacity_) {
    // The inner min stops the subtraction wrapping when the sink already exceeds the capacity.
    n = std::min(n, *capacity_ - std::min(*capacity_, sink_.size()));
  }
  sink_.insert(sink_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  write_ends_.push_back(sink_.size());
  return n == bytes.size();
}

Conversion convert_bytes(const Bytes& input, InputBehaviour behaviour, std::optional<std::size_t> output_capacity) {
  Conversion result;
  MemoryInput in(input, behaviour);
  MemoryOutput out(result.output, output_capacity);
  result.outcome = convert(in, out);
  return result;
}

}  // namespace molvane::testing

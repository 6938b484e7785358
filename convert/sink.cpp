// SPDX-License-Identifier: MIT
#include "sink.hpp"

#include <cstring>

namespace molvane {

// Gathers fields in a 256-byte array until one does not fit: with 250 bytes held, a 10-byte field
// first sends those out.
bool Sink::put(std::span<const std::uint8_t> bytes) {
  if (failed_) {
    return false;
  }
  if (bytes.empty()) {
    return true;
  }
  if (bytes.size() <= gathered_.size() - size_) {
    std::memcpy(gathered_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  if (!flush()) {
    return false;
  }
  if (bytes.size() <= gathered_.size()) {
    // Recurses only once, as the flush has emptied the array.
    return put(bytes);
  }
  failed_ = !out_.write(bytes);
  return !failed_;
}

bool Sink::flush() {
  if (!failed_ && size_ > 0) {
    failed_ = !out_.write(std::span{gathered_}.first(size_));
    size_ = 0;
  }
  return !failed_;
}

std::span<const std::uint8_t> Sink::hand_over() {
  const std::span<const std::uint8_t> gathered = std::span{gathered_}.first(size_);
  // The returned span still points into the array, so a later put() would overwrite it.
  size_ = 0;
  return gathered;
}

}  // namespace molvane

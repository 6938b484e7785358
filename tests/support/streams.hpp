// SPDX-License-Identifier: MIT
// In-memory ends for running the conversion in-process: inputs that come
// back in reads of a chosen size or fail part way, and outputs that collect
// bytes or fill up like a full disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "convert/convert.hpp"

namespace molvane::testing {

using Bytes = std::vector<std::uint8_t>;

struct InputBehaviour {
  std::size_t max_read = 0;               // largest read handed back; 0 = as asked
  std::optional<std::size_t> fail_after;  // report a read error once this many bytes are out
};

// Reads `data`, which must outlive it.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(const Bytes& data, InputBehaviour behaviour = {}) : data_(data), behaviour_(behaviour) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override;
  // How many reads were asked of it.
  [[nodiscard]] std::size_t reads() const { return reads_; }
  // How many bytes each read asked for, in order.
  [[nodiscard]] const std::vector<std::size_t>& asked() const { return asked_; }
  // Where in the input each read that gave bytes ended, in order.
  [[nodiscard]] const std::vector<std::size_t>& read_ends() const { return read_ends_; }

 private:
  const Bytes& data_;
  InputBehaviour behaviour_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::size_t> asked_;
  std::vector<std::size_t> read_ends_;
};

// Appends to `sink`, which must outlive it; once `capacity` bytes are in,
// further writes fail as on a full disk, after taking what fits.
class MemoryOutput final : public Output {
 public:
  explicit MemoryOutput(Bytes& sink, std::optional<std::size_t> capacity = std::nullopt)
      : sink_(sink), capacity_(capacity) {}
  bool write(std::span<const std::uint8_t> bytes) override;
  // The output's size after each write, in order.
  [[nodiscard]] const std::vector<std::size_t>& write_ends() const { return write_ends_; }

 private:
  Bytes& sink_;
  std::optional<std::size_t> capacity_;
  std::vector<std::size_t> write_ends_;
};

struct Conversion {
  Outcome outcome;
  Bytes output;  // what reached the output
};

Conversion convert_bytes(const Bytes& input, InputBehaviour behaviour = {},
                         std::optional<std::size_t> output_capacity = std::nullopt);

}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
// In-memory C streams for running the conversion in-process: inputs that
// come back in reads of a chosen size or fail part way, and outputs that
// collect bytes or fill up like a full disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "convert/convert.hpp"

namespace molvane::testing {

using Bytes = std::vector<std::uint8_t>;

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

struct InputBehaviour {
  std::size_t max_read = 0;               // largest read handed back; 0 = as asked
  std::optional<std::size_t> fail_after;  // report a read error once this many bytes are out
};

// A read-only stream over `data`, which must outlive it. The stream keeps
// its default buffer (glibc reads an unbuffered cookie stream a byte at a
// time); each refill of it gets at most `max_read` bytes.
FilePtr open_input(const Bytes& data, InputBehaviour behaviour = {});

// A write-only stream that appends to `sink`; once `capacity` bytes are in,
// further writes fail as on a full disk.
FilePtr open_output(Bytes& sink, std::optional<std::size_t> capacity = std::nullopt);

struct Conversion {
  Outcome outcome;
  Bytes output;  // what reached the output once the stream was closed
};

Conversion convert_bytes(const Bytes& input, InputBehaviour behaviour = {},
                         std::optional<std::size_t> output_capacity = std::nullopt);

}  // namespace molvane::testing

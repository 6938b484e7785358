// SPDX-License-Identifier: MIT
// The molvane command line: argument, output name, console text, exit status.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "convert/convert.hpp"

namespace molvane::cli {

// A console text, in a buffer of its own (the program allocates nothing it
// can do without).
struct OutcomeText {
  static constexpr std::size_t kSize = 96;
  std::array<char, kSize> chars{};
  [[nodiscard]] const char* c_str() const { return chars.data(); }
  [[nodiscard]] std::string_view view() const { return chars.data(); }
};

// What the console shows after the banner when a conversion ends with
// `outcome` (empty for success).
OutcomeText outcome_text(const Outcome& outcome);

// Runs the program on its argument vector (program name first), writing its
// console text to standard output, and returns the exit status.
int run(std::span<const char* const> args);

}  // namespace molvane::cli

// SPDX-License-Identifier: MIT
// The molvane command line: argument, output name, console text, exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "convert/convert.hpp"

namespace molvane::cli {

// "molvane-" in front of the argument exactly as typed: "rec/a.wav" gives
// "molvane-rec/a.wav", a file inside a folder named "molvane-rec".
std::string output_name(std::string_view input_name);

// What the console shows after the banner when a conversion ends with
// `outcome` (empty for success).
std::string outcome_text(const Outcome& outcome);

// Runs the program on its argument vector (program name first), writing its
// console text to standard output, and returns the exit status.
int run(std::span<const char* const> args);

}  // namespace molvane::cli

// SPDX-License-Identifier: MIT
// The molvane-batch program: its options, console text and exit status.
#pragma once

#include <span>

namespace molvane::batch {

// Runs the program on its argument vector (program name first) and returns
// the exit status; a run stopped by SIGINT or SIGTERM ends the process by
// that signal instead, once its temporary files are gone.
int run(std::span<const char* const> args);

}  // namespace molvane::batch

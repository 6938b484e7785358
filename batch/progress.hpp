// SPDX-License-Identifier: MIT
// The progress line shown on a terminal while a run converts.
#pragma once

#include <cstdint>
#include <string>

namespace molvane::batch {

struct Progress {
  std::uint64_t done = 0;    // conversions ended, failed ones included
  std::uint64_t failed = 0;  // of those
  std::uint64_t bytes = 0;   // the size of the inputs converted
  // What the run has to convert, once known (the folders counted to their
  // end, no list on standard input).
  bool total_known = false;
  std::uint64_t total = 0;
  std::uint64_t total_bytes = 0;
  double seconds = 0;  // since the start
};

// "12 of 500 files, 1 failed, 3.2 MiB, 1.5 MiB/s, 5:20 left": the total and
// the time left only once known.
std::string progress_line(const Progress& progress);

}  // namespace molvane::batch

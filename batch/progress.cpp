// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace molvane::batch {
namespace {

// Turns one snapshot of a run's counters into a line of text without a line end, with
// progress_line leaving sizes and rates to size_text and the time left to duration_text.
std::string size_text(double bytes) {
  constexpr std::array<const char*, 5> kUnits{"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // The last unit keeps whatever remains: 1536 bytes give "1.5 KiB", 2048 TiB stay "2048.0 TiB".
  while (bytes >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text.data();
}

std::string duration_text(double seconds) {
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  std::array<char, 32> text{};
  // Hours appear only when needed: 320 seconds give "5:20", 3725 give "1:02:05".
  if (whole >= 3600) {
    std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text.data(), text.size(), "%llu:%02llu", whole / 60, whole % 60);
  }
  return text.data();
}

}  // namespace

std::string progress_line(const Progress& progress) {
  std::string line = std::to_string(progress.done);
  if (progress.total_known) {
    line += " of " + std::to_string(progress.total);
  }
  line += " files, " + std::to_string(progress.failed) + " failed, " + size_text(static_cast<double>(progress.bytes));
  if (progress.seconds > 0) {
    const double rate = static_cast<double>(progress.bytes) / progress.seconds;
    line += ", " + size_text(rate) + "/s";
    // The difference is unsigned, so bytes beyond the total would wrap to a huge time; a zero rate
    // would divide by zero.
    if (progress.total_known && rate > 0 && progress.total_bytes >= progress.bytes) {
      line += ", " + duration_text(static_cast<double>(progress.total_bytes - progress.bytes) / rate) + " left";
    }
  }
  return line;
}

}  // namespace molvane::batch

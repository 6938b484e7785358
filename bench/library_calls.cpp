// SPDX-License-Identifier: MIT
// The library's cost per call, as a program that converts file after file
// in one process pays it: molvane_convert_file(), and open + open +
// molvane_convert_fd() + close + close, against the same opens with a
// read(2) and a write(2) of the bytes (what a copy of the file costs at the
// least). Rounds run the three in a fresh random order each; each prints
// its median time per call and the median of its round-by-round ratios to
// the copy, with the smallest and the largest.
//
//   library_calls INPUT OUTPUT [ROUNDS [CALLS]]   (defaults 21 and 200)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "molvane/molvane.h"

namespace {

const char* g_in = nullptr;
const char* g_out = nullptr;
std::vector<unsigned char> g_buffer;

bool copy_once() {
  const int in = ::open(g_in, O_RDONLY | O_CLOEXEC);
  const int out = ::open(g_out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const ssize_t n = ::read(in, g_buffer.data(), g_buffer.size());
  const bool ok = n >= 0 && ::write(out, g_buffer.data(), static_cast<std::size_t>(n)) == n;
  return (::close(in) | ::close(out)) == 0 && ok;
}

bool fd_once() {
  const int in = ::open(g_in, O_RDONLY | O_CLOEXEC);
  const int out = ::open(g_out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const bool ok = molvane_convert_fd(in, out, nullptr) == MOLVANE_SUCCESS;
  return (::close(in) | ::close(out)) == 0 && ok;
}

bool file_once() { return molvane_convert_file(g_in, g_out, -1, nullptr) == MOLVANE_SUCCESS; }

struct Method {
  const char* name;
  bool (*call)();
  std::vector<double> seconds;  // per call, one a round
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [ROUNDS [CALLS]]\n", argv[0]);
    return 2;
  }
  g_in = argv[1];
  g_out = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
  const int calls = argc > 4 ? std::atoi(argv[4]) : 200;
  g_buffer.resize(std::size_t{64} << 20);
  std::array<Method, 3> methods{{{"open+read+write", copy_once, {}},
                                 {"molvane_convert_fd", fd_once, {}},
                                 {"molvane_convert_file", file_once, {}}}};
  std::vector<std::size_t> order{0, 1, 2};
  std::mt19937 random(12345);
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t m : order) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) {
        if (!methods[m].call()) {
          std::fprintf(stderr, "%s failed\n", methods[m].name);
          return 1;
        }
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (round > 0) {
        methods[m].seconds.push_back(took.count() / calls);
      }
    }
  }
  for (const Method& m : methods) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < m.seconds.size(); ++r) {
      ratios.push_back(m.seconds[r] / methods[0].seconds[r]);
    }
    std::printf("%-22s %8.1f us  %.2f (%.2f-%.2f)\n", m.name, median(m.seconds) * 1e6, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  return 0;
}

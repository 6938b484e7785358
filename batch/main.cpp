// SPDX-License-Identifier: MIT
#include <cstddef>
#include <span>

#include "app.hpp"

// Passes the whole argument vector on and exits with run's status.
int main(int argc, char** argv) {
  return molvane::batch::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}

// SPDX-License-Identifier: MIT
// Parameterized tests named after their cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace molvane::testing {

// The name printer of every table of cases: each instance of a
// parameterized test is named by its case's `name` (a field or a member
// function), so that a failure says which row it was.
struct ByName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    if constexpr (requires { info.param.name(); }) {
      return info.param.name();
    } else {
      return info.param.name;
    }
  }
};

}  // namespace molvane::testing

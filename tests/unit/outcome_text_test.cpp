// SPDX-License-Identifier: MIT
// The command's console text after the banner, for each way a conversion
// ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app.hpp"
#include "convert/outcome.hpp"

namespace molvane::testing {
namespace {

// The console text of each ending, as the user sees it.
TEST(OutcomeText, IsExactlyTheMessageOfEachEnding) {
  using H = HeaderError;
  struct Case {
    Outcome outcome;
    std::string text;
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{Result::kHeaderError, H::kNoRiffTag}, "Error in .wav file header [0]"},
      {{Result::kHeaderError, H::kUnknownFormatTag}, "Unknown wFormatTag.Error in .wav file header [5]"},
      {{Result::kHeaderError, H::kFormatChunkShort}, "Error in .wav file header [11]"},
      {{Result::kHeaderError, H::kBadOtherChunk}, "Error in .wav file header [25]"},
      {{Result::kWriteFailure}, "\nERROR: Failed to write output file.\n"},
      {{Result::kReadFailure}, "\nERROR: Failed to read input file.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::outcome_text(c.outcome).view(), c.text);
  }
}

}  // namespace
}  // namespace molvane::testing

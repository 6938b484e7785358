// Fuzz target: arbitrary bytes through the same conversion entry the command
// line uses, checked against what the Molvane layout says the output must be.
//
// Properties, each a crash when broken:
//  - the outcome and the output are the same whether the input arrives whole,
//    in reads of 4096 bytes or of 1 byte;
//  - memory streams never fail, so the outcome is success or a header error;
//  - after a header error the output is a prefix of the input (the fields
//    accepted before the refused one);
//  - after success the output is the input's RIFF header and format chunk,
//    a pad byte if that chunk is odd, the receiver chunk carrying the payload
//    of the input's "rcvr" chunks, "data", its size and every byte after it;
//  - a failure is never reported as success: an input that fails before its
//    end, or an output that fills up before the last byte, never converts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/streams.hpp"

namespace {

using molvane::Result;
using molvane::testing::Bytes;

void require(bool property) {
  if (!property) {
    std::abort();
  }
}

std::uint32_t le32_at(const Bytes& b, std::size_t pos) {
  return static_cast<std::uint32_t>(b[pos]) | static_cast<std::uint32_t>(b[pos + 1]) << 8U |
         static_cast<std::uint32_t>(b[pos + 2]) << 16U | static_cast<std::uint32_t>(b[pos + 3]) << 24U;
}

bool tag_at(const Bytes& b, std::size_t pos, const char* tag) { return std::memcmp(b.data() + pos, tag, 4) == 0; }

// Walks an input the converter accepted, by indices, and builds the output
// it must have written. Any step past the end means the acceptance was wrong.
Bytes expected_output(const Bytes& in) {
  require(in.size() >= 36);
  const std::uint64_t fmt_size = le32_at(in, 16);
  std::uint64_t pos = 20 + fmt_size;
  require(fmt_size >= 14 && pos <= in.size());
  Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
  const auto skip_pad = [&](std::uint64_t size) {
    if (size % 2 == 1 && pos < in.size() && in[pos] == 0) {
      ++pos;
    }
  };
  skip_pad(fmt_size);
  if (fmt_size % 2 == 1) {
    out.push_back(0);
  }
  std::uint8_t payload[34] = {};
  for (;;) {
    require(pos + 8 <= in.size());
    const std::uint64_t size = le32_at(in, pos + 4);
    const auto body = static_cast<std::size_t>(pos + 8);
    if (tag_at(in, pos, "data")) {
      const char rcvr[] = {'r', 'c', 'v', 'r', 34, 0, 0, 0};
      out.insert(out.end(), rcvr, rcvr + 8);
      out.insert(out.end(), payload, payload + 34);
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
      return out;
    }
    require(body + size <= in.size());
    if (tag_at(in, pos, "rcvr")) {
      std::memcpy(payload, in.data() + body, static_cast<std::size_t>(size < 34 ? size : 34));
    }
    pos = body + size;
    skip_pad(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, data + size);
  const auto whole = molvane::testing::convert_bytes(input);
  for (const std::size_t max_read : {std::size_t{4096}, std::size_t{1}}) {
    const auto pieces = molvane::testing::convert_bytes(input, {.max_read = max_read, .fail_after = std::nullopt});
    require(pieces.outcome == whole.outcome && pieces.output == whole.output);
  }
  if (!input.empty()) {
    const std::size_t fail_after = input.size() / 2;
    const auto failing = molvane::testing::convert_bytes(input, {.max_read = 0, .fail_after = fail_after});
    require(failing.outcome.result == Result::kHeaderError || failing.outcome.result == Result::kReadFailure);
    require(failing.output.size() <= whole.output.size() &&
            std::equal(failing.output.begin(), failing.output.end(), whole.output.begin()));
  }
  if (whole.outcome.result == Result::kSuccess) {
    const auto full = molvane::testing::convert_bytes(input, {}, whole.output.size() - 1);
    require(full.outcome.result == Result::kWriteFailure);
  }
  switch (whole.outcome.result) {
    case Result::kHeaderError:
      require(whole.output.size() <= input.size() &&
              std::equal(whole.output.begin(), whole.output.end(), input.begin()));
      break;
    case Result::kSuccess:
      require(whole.output == expected_output(input));
      break;
    case Result::kWriteFailure:
    case Result::kReadFailure:
      require(false);
  }
  return 0;
}

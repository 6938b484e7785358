// SPDX-License-Identifier: MIT
// Fuzz target: bytes through the same conversion entry the command line uses,
// on memory streams, two ways. Each property is a crash when broken.
//
// The bytes as a file:
//  - memory streams never fail, so the outcome is success or a header error;
//  - after a header error the output is exactly the input up to the end of
//    the last field accepted, the length that the refused step implies;
//  - after success the output is the input's first 20 + N bytes (N the
//    "fmt " size), a zero if N is odd, a 42-byte "rcvr" chunk, then a tail of
//    the input that starts with "data"; the chunks between the two, walked
//    from the input alone, end exactly where that tail starts, and the
//    receiver payload is what their "rcvr" chunks leave in 34 zero bytes;
//  - a failure is never reported as success: an input that fails half way,
//    or an output one byte too small, never converts.
//
// The bytes as a description of a valid file (a format, the rest of the
// "fmt " body, chunks before "data" with or without their pad bytes, the
// samples): the file is built from it, and so is the output it must convert
// to, without looking at the file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "support/streams.hpp"
#include "support/wav.hpp"

namespace {

using molvane::Result;
using molvane::testing::Bytes;
using molvane::testing::operator+;
using molvane::testing::operator+=;
using molvane::testing::le16;
using molvane::testing::le32;
using molvane::testing::text;

void require(bool property) {
  if (!property) {
    std::abort();
  }
}

std::uint32_t le32_at(const Bytes& b, std::size_t pos) {
  return static_cast<std::uint32_t>(b[pos]) | static_cast<std::uint32_t>(b[pos + 1]) << 8U |
         static_cast<std::uint32_t>(b[pos + 2]) << 16U | static_cast<std::uint32_t>(b[pos + 3]) << 24U;
}

int le16_signed_at(const Bytes& b, std::size_t pos) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[pos] | b[pos + 1] << 8U));
}

bool is_prefix(const Bytes& part, const Bytes& whole, std::size_t length) {
  return part.size() == length && length <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// How much of the input the output holds when the conversion refused it
// with `code`: every field before the refused one. Several steps share a
// number; the input tells which one it was.
std::size_t refused_length(int code, const Bytes& in) {
  const auto format_size = [&] { return std::size_t{20} + le32_at(in, 16); };
  // The sample-format rule refuses at the block alignment (offset 32).
  const auto format_refused = [&] {
    const int bytes_per_sample = le16_signed_at(in, 32) / le16_signed_at(in, 22);
    const int format_tag = le16_signed_at(in, 20);
    return (bytes_per_sample == code - 9 && bytes_per_sample <= 3 && format_tag == 3) ||
           (code == 13 && bytes_per_sample == 4 && format_tag == 1);
  };
  switch (code) {
    case 0:
    case 1:
      return 0;
    case 2:
      return in.size() < 8 ? 4 : 8;
    case 3:
      return 12;
    case 4:
      return 16;
    case 5:
      return 20;
    case 6:
      return 22;
    case 7:
      return 24;
    case 8:
      return 28;
    case 9:
    case 10:
      return 32;
    case 11:
      if (format_refused()) {
        return 32;
      }
      // A size below its 14 bytes of fields, or a body cut short: what arrived.
      return le32_at(in, 16) < 14 ? 34 : in.size();
    case 12:
    case 13:
      return format_refused() ? 32 : format_size();
    case 25:
      return format_size();
    default:
      require(false);
      return 0;
  }
}

// The receiver payload that the chunks of `in` from `from` to `to` leave:
// each "rcvr" body overwrites the start of 34 zero bytes with up to 34 of
// its bytes. An odd chunk may be followed by a zero pad byte. The walk must
// land exactly on `to`.
Bytes receiver_payload(const Bytes& in, std::size_t from, std::size_t to) {
  Bytes payload(34, 0);
  std::size_t pos = from;
  while (pos < to) {
    require(pos + 8 <= to);
    const std::uint32_t size = le32_at(in, pos + 4);
    const std::size_t body = pos + 8;
    require(size <= to - body);
    if (std::memcmp(in.data() + pos, "rcvr", 4) == 0) {
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(body), std::min<std::size_t>(size, 34), payload.begin());
    }
    pos = body + size;
    if (size % 2 == 1 && pos < to && in[pos] == 0) {
      ++pos;
    }
  }
  require(pos == to);
  return payload;
}

void check_as_file(const Bytes& input) {
  const auto whole = molvane::testing::convert_bytes(input);
  switch (whole.outcome.result) {
    case Result::kHeaderError:
      require(is_prefix(whole.output, input, refused_length(molvane::code_number(whole.outcome.code), input)));
      break;
    case Result::kSuccess: {
      const std::size_t format_end = 20 + std::size_t{le32_at(input, 16)};
      const std::size_t receiver = format_end + (format_end % 2);
      require(whole.output.size() >= receiver + 42 + 8);
      require(std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(format_end), whole.output.begin()));
      require(receiver == format_end || whole.output[format_end] == 0);
      const Bytes receiver_header = text("rcvr") + le32(34);
      require(std::equal(receiver_header.begin(), receiver_header.end(),
                         whole.output.begin() + static_cast<std::ptrdiff_t>(receiver)));
      const std::size_t tail = whole.output.size() - receiver - 42;
      require(tail <= input.size() && std::equal(whole.output.end() - static_cast<std::ptrdiff_t>(tail),
                                                 whole.output.end(), input.end() - static_cast<std::ptrdiff_t>(tail)));
      require(std::memcmp(whole.output.data() + receiver + 42, "data", 4) == 0);
      // After the "fmt " chunk come its pad byte, if the input has it, and
      // the chunks before "data".
      const std::size_t chunks = format_end % 2 == 1 && input[format_end] == 0 ? format_end + 1 : format_end;
      const Bytes payload = receiver_payload(input, chunks, input.size() - tail);
      require(
          std::equal(payload.begin(), payload.end(), whole.output.begin() + static_cast<std::ptrdiff_t>(receiver + 8)));
      break;
    }
    default:  // a conversion in memory fails in no other way
      require(false);
  }
  if (!input.empty()) {
    const auto failing = molvane::testing::convert_bytes(input, {.max_read = 0, .fail_after = input.size() / 2});
    require(failing.outcome.result == Result::kHeaderError || failing.outcome.result == Result::kReadFailure);
    require(failing.output.size() <= whole.output.size() &&
            std::equal(failing.output.begin(), failing.output.end(), whole.output.begin()));
  }
  if (whole.outcome.result == Result::kSuccess) {
    const auto full = molvane::testing::convert_bytes(input, {}, whole.output.size() - 1);
    require(full.outcome.result == Result::kWriteFailure);
  }
}

// Hands out the fuzzer's bytes as choices; zeros once they run out.
class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t next() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  Bytes take(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) {
      b.push_back(next());
    }
    return b;
  }
  Bytes rest() {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(std::exchange(pos_, bytes_.size())), bytes_.end()};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

void check_described_file(std::span<const std::uint8_t> bytes) {
  Choices pick(bytes);
  struct Accepted {
    std::uint16_t format_tag;
    std::uint16_t bytes_per_sample;
  };
  constexpr std::array<Accepted, 4> kAccepted{{{1, 1}, {1, 2}, {1, 3}, {3, 4}}};
  const Accepted format = kAccepted[pick.next() % 4];
  const auto channels = static_cast<std::uint16_t>(1 + pick.next() % 2);
  const auto block_align = static_cast<std::uint16_t>(channels * format.bytes_per_sample);
  const Bytes fields = le16(format.format_tag) + le16(channels) + pick.take(8) + le16(block_align);
  const Bytes format_rest = pick.take(pick.next() % 24);
  const bool format_padded = (pick.next() & 1U) != 0;
  const auto format_size = static_cast<std::uint32_t>(fields.size() + format_rest.size());

  const Bytes header =
      text("RIFF") + pick.take(4) + text("WAVE") + text("fmt ") + le32(format_size) + fields + format_rest;
  Bytes input = header;
  if (format_size % 2 == 1 && format_padded) {
    input.push_back(0);
  }
  // Chunks before "data"; every tag starts with a letter, so a missing pad
  // byte is never mistaken for the start of the next tag.
  constexpr std::array<std::string_view, 6> kTags{"rcvr", "LIST", "junk", "fact", "RCVR", "Data"};
  std::array<std::uint8_t, 34> payload{};
  for (int chunks = pick.next() % 6; chunks > 0; --chunks) {
    const std::string_view tag = kTags[pick.next() % kTags.size()];
    const Bytes body = pick.take(pick.next() % 48);
    const bool padded = (pick.next() & 1U) != 0;
    input += text(tag) + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 == 1 && padded) {
      input.push_back(0);
    }
    if (tag == "rcvr") {
      std::copy_n(body.begin(), std::min(body.size(), payload.size()), payload.begin());
    }
  }
  const Bytes data_size = pick.take(4);
  const Bytes samples = pick.rest();
  input += text("data") + data_size + samples;

  Bytes expected = header;
  if (format_size % 2 == 1) {
    expected.push_back(0);
  }
  expected += text("rcvr") + le32(34) + Bytes(payload.begin(), payload.end()) + text("data") + data_size + samples;

  const auto run = molvane::testing::convert_bytes(input);
  require(run.outcome.result == Result::kSuccess);
  require(run.output == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_as_file(Bytes(data, data + size));
  check_described_file({data, size});
  return 0;
}

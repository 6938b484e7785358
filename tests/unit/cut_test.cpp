// SPDX-License-Identifier: MIT
// Rich files cut short at every byte offset. Each file is described as a
// sequence of segments that say what a cut inside them must give, so the
// expectation for every cut follows from the layout, not from the code
// under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/app.hpp"
#include "convert/convert.hpp"
#include "support/cases.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

enum class Kind {
  kField,     // written once whole: a cut keeps everything before it
  kStreamed,  // the rest of the format chunk: a cut keeps what arrived
  kScan,      // between the format chunk and the samples: a cut keeps the header only
  kSamples,   // after the data size: a cut is the normal end of a shorter file
};

struct Segment {
  Bytes bytes;
  Kind kind;
  int code;  // the header error code that a cut inside (or right at the start of) this segment raises
};

class Layout {
 public:
  explicit Layout(std::string name) : name_(std::move(name)) {}

  // "RIFF" size "WAVE" "fmt " N and the five fields, then the body's rest.
  Layout& header(const Format& f, const Bytes& rest) {
    const Bytes body = format_body(f);
    const auto n = static_cast<std::uint32_t>(14 + rest.size());
    add(text("RIFF"), Kind::kField, 0);
    add(le32(0x1234), Kind::kField, 2);
    add(text("WAVE"), Kind::kField, 2);
    add(text("fmt "), Kind::kField, 3);
    add(le32(n), Kind::kField, 4);
    const std::vector<std::pair<std::size_t, int>> fields{{2, 5}, {2, 6}, {4, 7}, {4, 8}, {2, 9}};
    std::size_t at = 0;
    for (const auto& [width, code] : fields) {
      add(Bytes(body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + width)),
          Kind::kField, code);
      at += width;
    }
    if (!rest.empty()) {
      add(rest, Kind::kStreamed, 11);
    }
    head_size_ = 20 + n;
    last_ = 12;
    return *this;
  }

  // A chunk before "data"; `pad` adds RIFF's zero after an odd body.
  Layout& chunk(const std::string& tag, const Bytes& body, bool pad) {
    const int own = tag == "rcvr" ? 13 : 25;
    add(text(tag), Kind::kScan, last_);
    add(le32(static_cast<std::uint32_t>(body.size())) + body, Kind::kScan, own);
    last_ = own;
    if (pad && body.size() % 2 == 1) {
      add({0}, Kind::kScan, own);
    }
    if (tag == "rcvr") {
      std::copy_n(body.begin(), std::min<std::size_t>(body.size(), 34), payload_.begin());
    }
    return *this;
  }

  Layout& pad_after_format() {
    add({0}, Kind::kScan, 12);
    return *this;
  }

  // "data", its size, and everything after it (samples and any chunk).
  Layout& data(const Bytes& after_size) {
    add(text("data"), Kind::kScan, last_);
    add(le32(static_cast<std::uint32_t>(after_size.size())), Kind::kScan, 25);
    data_size_ = le32(static_cast<std::uint32_t>(after_size.size()));
    add(after_size, Kind::kSamples, 0);
    return *this;
  }

  [[nodiscard]] Bytes input() const {
    Bytes all;
    for (const Segment& s : segments_) {
      all += s.bytes;
    }
    return all;
  }

  struct Expected {
    std::optional<int> code;  // none: the conversion succeeds
    Bytes output;
  };

  // What converting the first `length` bytes must give.
  [[nodiscard]] Expected cut_at(std::size_t length) const {
    const Bytes all = input();
    const auto prefix = [&](std::size_t n) { return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)); };
    std::size_t start = 0;
    for (const Segment& s : segments_) {
      const std::size_t end = start + s.bytes.size();
      if (length < end || (length == end && s.kind == Kind::kSamples)) {
        const std::optional<int> refused = s.code;
        switch (s.kind) {
          case Kind::kField:
            return {refused, prefix(start)};
          case Kind::kStreamed:
            return {refused, prefix(length)};
          case Kind::kScan:
            return {refused, prefix(head_size_)};
          case Kind::kSamples: {
            const Bytes head = prefix(head_size_);
            const Bytes tail(all.begin() + static_cast<std::ptrdiff_t>(start),
                             all.begin() + static_cast<std::ptrdiff_t>(length));
            return {std::nullopt, molvane(head, Bytes(payload_.begin(), payload_.end()), data_size_, tail)};
          }
        }
      }
      start = end;
    }
    ADD_FAILURE() << "layout without samples";
    return {};
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  friend void PrintTo(const Layout& l, std::ostream* os) { *os << l.name_; }

 private:
  void add(Bytes bytes, Kind kind, int code) { segments_.push_back({std::move(bytes), kind, code}); }

  std::string name_;
  std::vector<Segment> segments_;
  std::size_t head_size_ = 0;
  int last_ = 12;
  std::array<std::uint8_t, 34> payload_{};
  Bytes data_size_;
};

std::vector<Layout> rich_files() {
  std::vector<Layout> files;
  files.push_back(Layout("pcm16_list_receiver_list_after")
                      .header({1, 2, 44100, 4, 16}, le16(16))
                      .chunk("LIST", counting(13), true)
                      .chunk("rcvr", counting(34, 0x80), false)
                      .data(counting(10) + chunk("LIST", counting(5))));
  files.push_back(Layout("pcm24_extension_odd_receiver_unpadded_list")
                      .header({1, 2, 48000, 6, 24}, le16(24) + le16(0))
                      .chunk("rcvr", counting(11, 0x40), true)
                      .chunk("junk", counting(7), false)
                      .data(counting(12)));
  files.push_back(Layout("float_odd_format_two_receivers")
                      .header({3, 2, 96000, 8, 32}, le16(32) + Bytes{0x55})
                      .pad_after_format()
                      .chunk("rcvr", counting(40, 0x10), false)
                      .chunk("rcvr", filled(9, 0xBB), true)
                      .data(counting(9)));
  files.push_back(Layout("pcm8_odd_format_unpadded_empty_chunks")
                      .header({1, 1, 8000, 1, 8}, le16(8) + Bytes{0x66})
                      .chunk("rcvr", {}, false)
                      .chunk("fact", {}, false)
                      .data(counting(5)));
  return files;
}

class CutEverywhere : public ::testing::TestWithParam<Layout> {};

TEST_P(CutEverywhere, EveryCutGivesItsCodeMessageAndOutput) {
  const Layout& file = GetParam();
  const Bytes input = file.input();
  for (std::size_t length = 0; length <= input.size(); ++length) {
    const Layout::Expected expected = file.cut_at(length);
    const Conversion run = convert_bytes(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length)));
    if (expected.code) {
      ASSERT_EQ(run.outcome.result, Result::kHeaderError) << "cut at " << length;
      ASSERT_EQ(code_number(run.outcome.code), *expected.code) << "cut at " << length;
      const std::string line = "Error in .wav file header [" + std::to_string(*expected.code) + "]";
      ASSERT_EQ(cli::outcome_text(run.outcome).view(), (*expected.code == 5 ? "Unknown wFormatTag." : "") + line)
          << "cut at " << length;
    } else {
      ASSERT_EQ(run.outcome.result, Result::kSuccess) << "cut at " << length;
      ASSERT_EQ(cli::outcome_text(run.outcome).view(), "") << "cut at " << length;
    }
    ASSERT_EQ(run.output, expected.output) << "cut at " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CutEverywhere, ::testing::ValuesIn(rich_files()), ByName{});

}  // namespace
}  // namespace molvane::testing

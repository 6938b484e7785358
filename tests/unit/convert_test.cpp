// The conversion run in-process on bytes built by the fixtures.
#include "convert/convert.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

using H = HeaderError;

Bytes head_of(const Bytes& input, std::size_t n) {
  return Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
}

Outcome header_error(H code) { return {Result::kHeaderError, code}; }
constexpr Outcome kSuccess{};

// ---------------------------------------------------------------------------
// Accepted formats: the output is the header and format chunk unchanged, the
// receiver chunk, "data", the size and every sample byte.

struct FormatCase {
  std::string name;
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
  Format format;
};

class AcceptedFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AcceptedFormat, CopiesHeaderAndEverySample) {
  const Bytes samples = counting(1000);
  const Bytes input = canonical(GetParam().format, samples);
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 36), filled(34, 0), le32(1000), samples));
}

INSTANTIATE_TEST_SUITE_P(Formats, AcceptedFormat,
                         ::testing::Values(FormatCase{"pcm8_mono", {1, 1, 8000, 1, 8}},
                                           FormatCase{"pcm8_stereo", {1, 2, 8000, 2, 8}},
                                           FormatCase{"pcm16_mono", {1, 1, 44100, 2, 16}},
                                           FormatCase{"pcm16_stereo", {1, 2, 44100, 4, 16}},
                                           FormatCase{"pcm24_stereo", {1, 2, 48000, 6, 24}},
                                           FormatCase{"float32_mono", {3, 1, 48000, 4, 32}},
                                           FormatCase{"float32_stereo", {3, 2, 48000, 8, 32}},
                                           // 3 / 2 truncates to 1 byte per sample.
                                           FormatCase{"align3_stereo_is_8bit", {1, 2, 8000, 3, 8}}),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Refused headers: the code, and the output holding exactly the fields
// accepted before the refused one.

struct RefusedCase {
  std::string name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  Bytes input;
  H code;
  std::size_t output_size;
};

class RefusedHeader : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHeader, NamesTheStepAndKeepsTheAcceptedFields) {
  const RefusedCase& c = GetParam();
  const Conversion run = convert_bytes(c.input);
  EXPECT_EQ(run.outcome, header_error(c.code));
  EXPECT_EQ(run.output, head_of(c.input, c.output_size));
}

Bytes with_format(const Format& f) { return canonical(f, counting(12)); }
Bytes with_channels(std::uint16_t channels) { return with_format({1, channels, 8000, 4, 16}); }

std::vector<RefusedCase> refused_cases() {
  const Bytes good = canonical({}, counting(12));
  Bytes rifx = good;
  rifx[3] = 'X';
  Bytes lower = good;
  lower[0] = 'r';
  Bytes not_wave = good;
  not_wave[8] = 'A';
  Bytes fmt_upper = good;
  fmt_upper[12] = 'F';
  return {
      {"empty", {}, H::kNoRiffTag, 0},
      {"three_bytes", text("RIF"), H::kNoRiffTag, 0},
      {"rifx", rifx, H::kNotRiff, 0},
      {"lower_case_riff", lower, H::kNotRiff, 0},
      {"not_wave", not_wave, H::kNotWave, 8},
      {"list_before_fmt", wav({chunk("LIST", counting(4)), format_chunk(), chunk("data", counting(4))}),
       H::kNoFormatChunk, 12},
      {"fmt_upper_case", fmt_upper, H::kNoFormatChunk, 12},
      {"format_tag_0", with_format({0, 2, 8000, 4, 16}), H::kUnknownFormatTag, 20},
      {"format_tag_2", with_format({2, 2, 8000, 4, 16}), H::kUnknownFormatTag, 20},
      {"format_tag_extensible", with_format({0xFFFE, 2, 8000, 4, 16}), H::kUnknownFormatTag, 20},
      {"zero_channels", with_channels(0), H::kBadChannelCount, 22},
      {"three_channels", with_channels(3), H::kBadChannelCount, 22},
      {"negative_channels", with_channels(0x8002), H::kBadChannelCount, 22},
      {"block_align_0", with_format({1, 2, 8000, 0, 16}), H::kBadBlockAlign, 32},
      {"block_align_5_mono", with_format({1, 1, 8000, 5, 40}), H::kBadBlockAlign, 32},
      {"block_align_10_stereo", with_format({1, 2, 8000, 10, 40}), H::kBadBlockAlign, 32},
      {"block_align_negative", with_format({1, 1, 8000, 0xFFFE, 16}), H::kBadBlockAlign, 32},
      {"float_8bit", with_format({3, 1, 8000, 1, 8}), H::k8BitNotPcm, 32},
      {"float_16bit", with_format({3, 2, 8000, 4, 16}), H::k16BitNotPcm, 32},
      {"float_24bit", with_format({3, 2, 8000, 6, 24}), H::k24BitNotPcm, 32},
      {"pcm_32bit", with_format({1, 2, 8000, 8, 32}), H::k32BitNotFloat, 32},
  };
}

INSTANTIATE_TEST_SUITE_P(Headers, RefusedHeader, ::testing::ValuesIn(refused_cases()),
                         [](const auto& p) { return p.param.name; });

// An input cut short just after each field of the header walk.
struct CutCase {
  std::size_t length;
  H code;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << "cut at " << c.length; }
};

class CutHeader : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutHeader, RefusesWithTheCodeOfTheMissingField) {
  // An 18-byte format chunk, so that the cut at 37 falls inside its tail.
  const Bytes body = format_body() + le16(0);
  const Bytes input = wav({chunk("fmt ", body), chunk("data", counting(8))});
  const std::size_t length = GetParam().length;
  const Conversion run = convert_bytes(head_of(input, length));
  EXPECT_EQ(run.outcome, header_error(GetParam().code));
  // Every whole field before the cut; inside the tail of the format chunk,
  // which is copied as it comes, every byte before it.
  EXPECT_EQ(run.output, head_of(input, length));
}

INSTANTIATE_TEST_SUITE_P(Fields, CutHeader,
                         ::testing::Values(CutCase{4, H::kNotWave}, CutCase{8, H::kNotWave},
                                           CutCase{12, H::kNoFormatChunk}, CutCase{16, H::kNoFormatSize},
                                           CutCase{20, H::kUnknownFormatTag}, CutCase{22, H::kBadChannelCount},
                                           CutCase{24, H::kNoSampleRate}, CutCase{28, H::kNoByteRate},
                                           CutCase{32, H::kBadBlockAlign}, CutCase{34, H::kFormatChunkShort},
                                           CutCase{37, H::kFormatChunkShort}, CutCase{38, H::kNoChunkAfterFormat}),
                         [](const auto& p) { return "at_" + std::to_string(p.param.length); });

TEST(CutHeader, PartOfAFieldIsNeverWritten) {
  const Bytes input = canonical({}, counting(8));
  const Conversion run = convert_bytes(head_of(input, 26));  // half of nSamplesPerSec
  EXPECT_EQ(run.outcome, header_error(H::kNoSampleRate));
  EXPECT_EQ(run.output, head_of(input, 24));
}

// A declared "fmt " size below the 14 bytes of its fields is refused at
// once, not taken as a count near 2^32 that copies the rest of the input.
class TinyFormatSize : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(TinyFormatSize, IsRefusedRightAfterTheBlockAlignment) {
  Bytes input = canonical({}, counting(100));
  const Bytes size = le32(GetParam());
  std::copy(size.begin(), size.end(), input.begin() + 16);
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, header_error(H::kFormatChunkShort));
  EXPECT_EQ(run.output, head_of(input, 34));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyFormatSize, ::testing::Values(0U, 12U, 13U));

TEST(FormatChunk, LongerBodyIsCopiedUnread) {
  const Bytes body = format_body() + le16(22) + counting(22, 0xC0);
  const Bytes input = wav({chunk("fmt ", body), chunk("data", counting(6))});
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 20 + body.size()), filled(34, 0), le32(6), counting(6)));
}

// ---------------------------------------------------------------------------
// The chunk scan: receiver payloads kept, other chunks dropped.

struct ScanCase {
  std::string name;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Bytes> chunks_before_data;
  Bytes payload;  // the receiver payload expected in the output
};

class ChunkScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ChunkScan, KeepsReceiverPayloadAndDropsTheRest) {
  const Bytes samples = counting(30);
  Bytes input = text("RIFF") + le32(0) + text("WAVE") + format_chunk();
  for (const Bytes& c : GetParam().chunks_before_data) {
    input += c;
  }
  input += chunk("data", samples);
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 36), GetParam().payload, le32(30), samples));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkScan,
    ::testing::Values(
        ScanCase{"none", {}, filled(34, 0)}, ScanCase{"list_dropped", {chunk("LIST", counting(26))}, filled(34, 0)},
        ScanCase{"empty_chunk_dropped", {chunk("fact", {})}, filled(34, 0)},
        ScanCase{"receiver_34", {chunk("rcvr", counting(34, 0x40))}, counting(34, 0x40)},
        ScanCase{"receiver_10_then_zeros", {chunk("rcvr", filled(10, 0xBB))}, filled(10, 0xBB) + filled(24, 0)},
        ScanCase{"receiver_40_first_34", {chunk("rcvr", counting(40, 0x40))}, counting(34, 0x40)},
        ScanCase{"receiver_empty", {chunk("rcvr", {})}, filled(34, 0)},
        ScanCase{"two_receivers_overlay",
                 {chunk("rcvr", filled(34, 0xAA)), chunk("rcvr", filled(10, 0xBB))},
                 filled(10, 0xBB) + filled(24, 0xAA)},
        ScanCase{"upper_case_RCVR_dropped", {chunk("RCVR", filled(34, 0xAA))}, filled(34, 0)},
        ScanCase{"receiver_among_others",
                 {chunk("LIST", counting(8)), chunk("rcvr", filled(34, 0x11)), chunk("junk", counting(3))},
                 filled(34, 0x11)}),
    [](const auto& p) { return p.param.name; });

TEST(ChunkScan, CapitalisedDataIsAnotherChunk) {
  const Bytes input = wav({format_chunk(), chunk("Data", counting(4)), chunk("data", counting(6))});
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 36), filled(34, 0), le32(6), counting(6)));
}

struct ScanErrorCase {
  std::string name;
  friend void PrintTo(const ScanErrorCase& c, std::ostream* os) { *os << c.name; }
  Bytes after_format;
  H code;
};

class ScanError : public ::testing::TestWithParam<ScanErrorCase> {};

TEST_P(ScanError, RefusesAndWritesNothingPastTheFormatChunk) {
  const Bytes head = wav({format_chunk()});
  const Conversion run = convert_bytes(head + GetParam().after_format);
  EXPECT_EQ(run.outcome, header_error(GetParam().code));
  EXPECT_EQ(run.output, head);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanError,
    ::testing::Values(ScanErrorCase{"nothing_after_format", {}, H::kNoChunkAfterFormat},
                      ScanErrorCase{"part_of_a_tag", text("da"), H::kNoChunkAfterFormat},
                      ScanErrorCase{"end_after_receiver", chunk("rcvr", counting(34)), H::kBadReceiverChunk},
                      ScanErrorCase{"receiver_size_cut", text("rcvr") + Bytes{34, 0}, H::kBadReceiverChunk},
                      ScanErrorCase{"receiver_payload_cut", text("rcvr") + le32(60) + counting(20),
                                    H::kBadReceiverChunk},
                      ScanErrorCase{"end_after_list", chunk("LIST", counting(4)), H::kBadOtherChunk},
                      ScanErrorCase{"list_body_cut", text("LIST") + le32(100) + counting(20), H::kBadOtherChunk},
                      ScanErrorCase{"list_size_cut", text("LIST") + Bytes{1}, H::kBadOtherChunk},
                      ScanErrorCase{"data_size_cut", text("data") + Bytes{1, 2}, H::kBadOtherChunk},
                      ScanErrorCase{"end_after_list_then_receiver",
                                    chunk("LIST", counting(4)) + chunk("rcvr", counting(4)), H::kBadReceiverChunk}),
    [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Sample data: every byte after the data size, to the end of the input.

struct TailCase {
  std::string name;
  friend void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }
  Bytes data_size;
  Bytes after_size;
};

class SampleCopy : public ::testing::TestWithParam<TailCase> {};

TEST_P(SampleCopy, CopiesEveryByteToTheEnd) {
  const Bytes head = wav({format_chunk()});
  const Bytes input = head + text("data") + GetParam().data_size + GetParam().after_size;
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(run.outcome, kSuccess);
  EXPECT_EQ(run.output, molvane(head, filled(34, 0), GetParam().data_size, GetParam().after_size));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, SampleCopy,
    ::testing::Values(TailCase{"empty", le32(0), {}}, TailCase{"ends_at_size", le32(500), {}},
                      TailCase{"ten_bytes_none_dropped", le32(10), counting(10)},
                      TailCase{"one_byte", le32(1), counting(1)}, TailCase{"two_bytes", le32(2), counting(2)},
                      TailCase{"declared_larger_than_present", le32(1000), counting(7)},
                      TailCase{"list_after_data_kept", le32(6), counting(6) + chunk("LIST", counting(5))},
                      TailCase{"several_buffers_and_a_bit", le32(0xFFFFFFFF), counting(3 * 128 * 1024 + 7)}),
    [](const auto& p) { return p.param.name; });

TEST(SampleCopy, CanonicalFileGrowsByTheReceiverChunkAlone) {
  for (std::size_t d : {0U, 1U, 9U, 10U, 11U, 4096U}) {
    const Conversion run = convert_bytes(canonical({}, counting(d)));
    EXPECT_EQ(run.outcome, kSuccess);
    EXPECT_EQ(run.output.size(), 86 + d) << "D = " << d;
  }
}

// ---------------------------------------------------------------------------
// Pad bytes after chunks of odd size.

struct PadCase {
  std::string name;
  friend void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }
  Bytes input;
  Outcome outcome;
  Bytes expected;
};

class PadByte : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadByte, IsSkippedWhenPresentAndToleratedWhenMissing) {
  const Conversion run = convert_bytes(GetParam().input);
  EXPECT_EQ(run.outcome, GetParam().outcome);
  EXPECT_EQ(run.output, GetParam().expected);
}

std::vector<PadCase> pad_cases() {
  const Bytes head = wav({format_chunk()});
  const Bytes samples = counting(9);
  const Bytes data = chunk("data", samples, false);
  const Bytes out = molvane(head, filled(34, 0), le32(9), samples);
  // An odd "fmt " body: 17 bytes, the last one copied unread.
  const Bytes odd_body = format_body() + Bytes{0x7F};
  const Bytes odd_head = text("RIFF") + le32(0) + text("WAVE") + text("fmt ") + le32(17) + odd_body;
  const Bytes odd_out = molvane(odd_head, filled(34, 0), le32(9), samples);
  return {
      {"list_odd_padded", head + chunk("LIST", counting(5)) + data, kSuccess, out},
      {"list_odd_unpadded", head + chunk("LIST", counting(5), false) + data, kSuccess, out},
      {"receiver_odd_padded", head + chunk("rcvr", filled(11, 0xCC)) + data, kSuccess,
       molvane(head, filled(11, 0xCC) + filled(23, 0), le32(9), samples)},
      {"receiver_odd_unpadded", head + chunk("rcvr", filled(11, 0xCC), false) + data, kSuccess,
       molvane(head, filled(11, 0xCC) + filled(23, 0), le32(9), samples)},
      {"format_odd_padded", odd_head + Bytes{0} + data, kSuccess, odd_out},
      {"format_odd_unpadded", odd_head + data, kSuccess, odd_out},
      {"format_odd_then_end", odd_head, header_error(H::kNoChunkAfterFormat), odd_head},
      {"format_odd_pad_then_end", odd_head + Bytes{0}, header_error(H::kNoChunkAfterFormat), odd_head},
      {"receiver_odd_then_end", head + chunk("rcvr", counting(3), false), header_error(H::kBadReceiverChunk), head},
      {"list_odd_then_end", head + chunk("LIST", counting(3), false), header_error(H::kBadOtherChunk), head},
      {"list_odd_pad_then_end", head + chunk("LIST", counting(3)), header_error(H::kBadOtherChunk), head},
      // Even chunks have no pad: a zero after them is the start of a tag.
      {"even_chunk_no_pad_taken", head + chunk("LIST", counting(4)) + Bytes{0} + data, header_error(H::kBadOtherChunk),
       head},
  };
}

INSTANTIATE_TEST_SUITE_P(Pads, PadByte, ::testing::ValuesIn(pad_cases()), [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Read sizes, read errors and full outputs.

TEST(ReadSizes, SameOutcomeAndOutputWhateverTheInputHandsBack) {
  const Bytes input = wav({format_chunk({1, 2, 8000, 6, 24}), chunk("LIST", counting(7)), chunk("rcvr", counting(35)),
                           chunk("data", counting(300'001))});
  const Conversion whole = convert_bytes(input);
  ASSERT_EQ(whole.outcome, kSuccess);
  for (std::size_t max_read : {1U, 3U, 4096U}) {
    const Conversion run = convert_bytes(input, {.max_read = max_read, .fail_after = std::nullopt});
    EXPECT_EQ(run.outcome, kSuccess) << max_read;
    EXPECT_EQ(run.output, whole.output) << max_read;
  }
}

TEST(ReadFailure, DuringTheSampleCopyIsNotSuccess) {
  const Bytes input = canonical({}, counting(400'000));
  for (std::size_t fail_after : {std::size_t{44}, std::size_t{1000}, std::size_t{300'000}}) {
    const Conversion run = convert_bytes(input, {.max_read = 4096, .fail_after = fail_after});
    EXPECT_EQ(run.outcome.result, Result::kReadFailure) << fail_after;
    EXPECT_LE(run.output.size(), 86 + fail_after - 44) << fail_after;
  }
}

TEST(WriteFailure, IsReportedWhereverTheOutputFillsUp) {
  const Bytes input = canonical({}, counting(300'000));
  // In the header (a stream that writes through at once), inside the data,
  // and at the very last byte.
  for (const std::size_t capacity : std::vector<std::size_t>{0, 10, 100'000, 86 + 300'000 - 1}) {
    Bytes sink;
    FilePtr in = open_input(input);
    FilePtr out = open_output(sink, capacity);
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    EXPECT_EQ(convert(in.get(), out.get()).result, Result::kWriteFailure) << capacity;
  }
}

TEST(WriteFailure, ShowsAtTheFinalFlushOfABufferedOutput) {
  const Conversion run = convert_bytes(canonical({}, counting(10)), {}, 50);
  EXPECT_EQ(run.outcome.result, Result::kWriteFailure);
}

}  // namespace
}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
// The conversion run in-process on bytes built by the fixtures.
#include "convert/convert.hpp"
#include "convert/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

Bytes head_of(const Bytes& input, std::size_t n) {
  return Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
}

// A header error as the user sees it: its number.
struct Ending {
  std::optional<int> code;  // none: success
  friend bool operator==(const Ending&, const Ending&) = default;
  friend void PrintTo(const Ending& e, std::ostream* os) {
    *os << (e.code ? "header error " + std::to_string(*e.code) : std::string("success"));
  }
};
Ending header_error(int code) { return {code}; }
const Ending kSuccess{};

// How a run ended, as an Ending; read and write failures never appear where
// this is used.
Ending ending(const Outcome& outcome) {
  EXPECT_NE(outcome.result, Result::kReadFailure);
  EXPECT_NE(outcome.result, Result::kWriteFailure);
  if (outcome.result == Result::kHeaderError) {
    return {code_number(outcome.code)};
  }
  return {};
}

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
  EXPECT_EQ(ending(run.outcome), kSuccess);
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
                                           FormatCase{"align3_stereo_is_8bit", {1, 2, 8000, 3, 8}},
                                           // 7 / 2 truncates to 3: 24-bit PCM.
                                           FormatCase{"align7_stereo_is_24bit", {1, 2, 8000, 7, 24}}),
                         ByName{});

// ---------------------------------------------------------------------------
// Refused headers: the code, and the output holding exactly the fields
// accepted before the refused one.

struct RefusedCase {
  std::string name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  Bytes input;
  int code;
  std::size_t output_size;
};

class RefusedHeader : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHeader, NamesTheStepAndKeepsTheAcceptedFields) {
  const RefusedCase& c = GetParam();
  const Conversion run = convert_bytes(c.input);
  EXPECT_EQ(ending(run.outcome), header_error(c.code));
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
  Bytes lower_wave = good;
  lower_wave[8] = 'w';
  lower_wave[9] = 'a';
  lower_wave[10] = 'v';
  lower_wave[11] = 'e';
  Bytes fmt_last_byte = good;
  fmt_last_byte[15] = 'X';
  return {
      {"empty", {}, 0, 0},
      {"three_bytes", text("RIF"), 0, 0},
      {"rifx", rifx, 1, 0},
      {"lower_case_riff", lower, 1, 0},
      {"not_wave", not_wave, 2, 8},
      {"list_before_fmt", wav({chunk("LIST", counting(4)), format_chunk(), chunk("data", counting(4))}), 3, 12},
      {"lower_case_wave", lower_wave, 2, 8},
      {"fmt_upper_case", fmt_upper, 3, 12},
      {"fmt_last_byte_wrong", fmt_last_byte, 3, 12},
      {"format_tag_pcm_in_low_byte", with_format({0x0101, 2, 8000, 4, 16}), 5, 20},
      {"format_tag_float_in_low_byte", with_format({0x0303, 2, 8000, 8, 32}), 5, 20},
      {"format_tag_0", with_format({0, 2, 8000, 4, 16}), 5, 20},
      {"format_tag_2", with_format({2, 2, 8000, 4, 16}), 5, 20},
      {"format_tag_extensible", with_format({0xFFFE, 2, 8000, 4, 16}), 5, 20},
      {"zero_channels", with_channels(0), 6, 22},
      {"three_channels", with_channels(3), 6, 22},
      {"negative_channels", with_channels(0x8002), 6, 22},
      {"block_align_0", with_format({1, 2, 8000, 0, 16}), 9, 32},
      {"block_align_5_mono", with_format({1, 1, 8000, 5, 40}), 9, 32},
      {"block_align_10_stereo", with_format({1, 2, 8000, 10, 40}), 9, 32},
      {"block_align_negative", with_format({1, 1, 8000, 0xFFFE, 16}), 9, 32},
      {"float_8bit", with_format({3, 1, 8000, 1, 8}), 10, 32},
      // 3 / 2 truncates to 1 byte per sample, so the float tag is wrong for it.
      {"float_align3_stereo_is_8bit", with_format({3, 2, 8000, 3, 8}), 10, 32},
      // 7 / 2 truncates to 3 bytes per sample: 24-bit, which float is not.
      {"float_align7_stereo_is_24bit", with_format({3, 2, 8000, 7, 24}), 12, 32},
      {"float_16bit", with_format({3, 2, 8000, 4, 16}), 11, 32},
      {"float_24bit", with_format({3, 2, 8000, 6, 24}), 12, 32},
      {"pcm_32bit", with_format({1, 2, 8000, 8, 32}), 13, 32},
  };
}

INSTANTIATE_TEST_SUITE_P(Headers, RefusedHeader, ::testing::ValuesIn(refused_cases()), ByName{});

// A declared "fmt " size below the 14 bytes of its fields is refused at
// once, not taken as a count near 2^32 that copies the rest of the input.
class TinyFormatSize : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(TinyFormatSize, IsRefusedRightAfterTheBlockAlignment) {
  Bytes input = canonical({}, counting(100));
  const Bytes size = le32(GetParam());
  std::copy(size.begin(), size.end(), input.begin() + 16);
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(ending(run.outcome), header_error(11));
  EXPECT_EQ(run.output, head_of(input, 34));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyFormatSize, ::testing::Values(0U, 12U, 13U));

// The body after the five fields is copied unread, whatever its length:
// none at all (N = 14), wBitsPerSample alone, with an extension, and more.
class FormatBodySize : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FormatBodySize, RestOfTheBodyIsCopiedUnread) {
  const Bytes fields = format_body();  // the five fields and wBitsPerSample
  const Bytes body = Bytes(fields.begin(), fields.begin() + 14) + counting(GetParam(), 0xC0);
  const Bytes input = wav({chunk("fmt ", body), chunk("data", counting(6))});
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(ending(run.outcome), kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 20 + body.size()), filled(34, 0), le32(6), counting(6)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormatBodySize, ::testing::Values(0U, 2U, 4U, 24U));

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
  EXPECT_EQ(ending(run.outcome), kSuccess);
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
    ByName{});

TEST(ChunkScan, CapitalisedDataIsAnotherChunk) {
  const Bytes input = wav({format_chunk(), chunk("Data", counting(4)), chunk("data", counting(6))});
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(ending(run.outcome), kSuccess);
  EXPECT_EQ(run.output, molvane(head_of(input, 36), filled(34, 0), le32(6), counting(6)));
}

struct ScanErrorCase {
  std::string name;
  friend void PrintTo(const ScanErrorCase& c, std::ostream* os) { *os << c.name; }
  Bytes after_format;
  int code;
};

class ScanError : public ::testing::TestWithParam<ScanErrorCase> {};

TEST_P(ScanError, RefusesAndWritesNothingPastTheFormatChunk) {
  const Bytes head = wav({format_chunk()});
  const Conversion run = convert_bytes(head + GetParam().after_format);
  EXPECT_EQ(ending(run.outcome), header_error(GetParam().code));
  EXPECT_EQ(run.output, head);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanError,
    ::testing::Values(ScanErrorCase{"nothing_after_format", {}, 12}, ScanErrorCase{"part_of_a_tag", text("da"), 12},
                      ScanErrorCase{"end_after_receiver", chunk("rcvr", counting(34)), 13},
                      ScanErrorCase{"receiver_size_cut", text("rcvr") + Bytes{34, 0}, 13},
                      ScanErrorCase{"receiver_payload_cut", text("rcvr") + le32(60) + counting(20), 13},
                      ScanErrorCase{"end_after_list", chunk("LIST", counting(4)), 25},
                      ScanErrorCase{"list_body_cut", text("LIST") + le32(100) + counting(20), 25},
                      ScanErrorCase{"list_size_cut", text("LIST") + Bytes{1}, 25},
                      ScanErrorCase{"data_size_cut", text("data") + Bytes{1, 2}, 25},
                      ScanErrorCase{"end_after_list_then_receiver",
                                    chunk("LIST", counting(4)) + chunk("rcvr", counting(4)), 13}),
    ByName{});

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
  EXPECT_EQ(ending(run.outcome), kSuccess);
  EXPECT_EQ(run.output, molvane(head, filled(34, 0), GetParam().data_size, GetParam().after_size));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, SampleCopy,
    ::testing::Values(TailCase{"empty", le32(0), {}}, TailCase{"ends_at_size", le32(500), {}},
                      TailCase{"ten_bytes_none_dropped", le32(10), counting(10)},
                      TailCase{"one_byte", le32(1), counting(1)}, TailCase{"two_bytes", le32(2), counting(2)},
                      TailCase{"declared_larger_than_present", le32(1000), counting(7)},
                      TailCase{"list_after_data_kept", le32(6), counting(6) + chunk("LIST", counting(5))},
                      TailCase{"several_buffers_and_a_bit", le32(0xFFFFFFFF), counting(3 * 1024 * 1024 + 7)}),
    ByName{});

TEST(SampleCopy, CanonicalFileGrowsByTheReceiverChunkAlone) {
  for (std::size_t d : {0U, 1U, 9U, 10U, 11U, 4096U}) {
    const Bytes input = canonical({}, counting(d));
    const Conversion run = convert_bytes(input);
    EXPECT_EQ(ending(run.outcome), kSuccess);
    EXPECT_EQ(run.output, molvane(head_of(input, 36), filled(34, 0), le32(static_cast<std::uint32_t>(d)), counting(d)))
        << "D = " << d;
  }
}

// ---------------------------------------------------------------------------
// Pad bytes after chunks of odd size.

struct PadCase {
  std::string name;
  friend void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }
  Bytes input;
  Ending outcome;
  Bytes expected;
};

class PadByte : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadByte, IsSkippedWhenPresentAndToleratedWhenMissing) {
  const Conversion run = convert_bytes(GetParam().input);
  EXPECT_EQ(ending(run.outcome), GetParam().outcome);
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
      {"format_odd_then_end", odd_head, header_error(12), odd_head},
      {"format_odd_pad_then_end", odd_head + Bytes{0}, header_error(12), odd_head},
      {"receiver_odd_then_end", head + chunk("rcvr", counting(3), false), header_error(13), head},
      {"list_odd_then_end", head + chunk("LIST", counting(3), false), header_error(25), head},
      {"list_odd_pad_then_end", head + chunk("LIST", counting(3)), header_error(25), head},
      // Even chunks have no pad: a zero after them is the start of a tag.
      {"even_chunk_no_pad_taken", head + chunk("LIST", counting(4)) + Bytes{0} + data, header_error(25), head},
  };
}

INSTANTIATE_TEST_SUITE_P(Pads, PadByte, ::testing::ValuesIn(pad_cases()), ByName{});

// ---------------------------------------------------------------------------
// Fields across the conversion's read buffer, read errors and full outputs.

// The conversion reads in blocks. A tag, a size or a receiver payload that
// straddles the end of the first block must read as a whole.
constexpr std::size_t kBlock = kFirstReadSize;

class BufferEdge : public ::testing::TestWithParam<int> {};

TEST_P(BufferEdge, FieldsAcrossItReadWhole) {
  const Bytes head = wav({format_chunk()});
  // The receiver chunk's tag starts `GetParam()` bytes before the block's end;
  // its size, its payload, "data" and the data size follow it across.
  const std::size_t list_body = kBlock - head.size() - 8 - static_cast<std::size_t>(GetParam());
  const Bytes samples = counting(40);
  const Bytes input =
      head + chunk("LIST", filled(list_body, 0x11)) + chunk("rcvr", counting(34, 0x60)) + chunk("data", samples);
  const Conversion run = convert_bytes(input);
  EXPECT_EQ(ending(run.outcome), kSuccess);
  EXPECT_EQ(run.output, molvane(head, counting(34, 0x60), le32(40), samples));
}

// From the receiver tag wholly before the edge (8) to its payload's end
// (42) and "data" and its size (43 to 50) across it.
INSTANTIATE_TEST_SUITE_P(Offsets, BufferEdge, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 20, 42, 44, 46, 48, 50));

// The pad byte after an odd chunk, as the last byte of a block and as the
// first byte of the next one: it is looked at before it is consumed, so the
// look must refill the buffer too. (A first chunk without its pad puts the
// second one's end on an even offset.)
TEST(BufferEdge, PadByteOnEitherSideOfItIsSkipped) {
  const Bytes head = wav({format_chunk()});
  const Bytes samples = counting(40);
  for (const std::size_t pad_at : {kBlock - 1, kBlock}) {
    const std::size_t first_body = pad_at % 2 == 0 ? 1 : 2;
    const std::size_t second_body = pad_at - head.size() - 8 - first_body - 8;
    const Bytes input = head + chunk("LIST", filled(first_body, 0x22), false) +
                        chunk("junk", filled(second_body, 0x33)) + chunk("rcvr", counting(34, 0x60)) +
                        chunk("data", samples);
    ASSERT_EQ(input[pad_at], 0) << pad_at;
    const Conversion run = convert_bytes(input);
    EXPECT_EQ(ending(run.outcome), kSuccess) << pad_at;
    EXPECT_EQ(run.output, molvane(head, counting(34, 0x60), le32(40), samples)) << pad_at;
  }
}

// The input is read ahead in blocks no larger than cat's (128 KiB) until it
// has given 1 MiB, then in 1 MiB blocks: a small file touches little of the
// freshly allocated buffer (the first touch of a page costs more than the
// copy into it), a long one is never read a few kilobytes at a time (which
// makes a conversion from a pipe take more than twice as long). The buffer
// is page-aligned.
TEST(Reads, SmallBlocksFirstThenLargeOnesIntoAlignedMemory) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  const Bytes input = counting(4 * kMiB);
  MemoryInput in(input);
  Source src(in);
  std::size_t taken = 0;
  while (taken < input.size()) {
    const auto piece = src.take(input.size());
    ASSERT_FALSE(piece.empty()) << "at " << taken;
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), input.begin() + static_cast<std::ptrdiff_t>(taken)));
    taken += piece.size();
  }
  std::vector<std::size_t> expected(8, 128 * kKiB);
  expected.insert(expected.end(), 3, kMiB);
  EXPECT_EQ(in.asked(), expected);
  // Into a page-aligned buffer: a read into one that starts a few bytes off
  // a page boundary takes several times as long on some CPUs.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(src.hand_over().scratch.data()) % 4096, 0U);
}

// An input that gives a few bytes at a time, as a pipe whose writer is
// slow: each refill is one read, and its bytes are handed on at once instead
// of waiting in a loop of reads for the buffer to fill.
TEST(Reads, RefillWithOneReadEach) {
  const Bytes input = counting(100'000);
  MemoryInput in(input, {.max_read = 4096, .fail_after = std::nullopt});
  Source src(in);
  for (std::size_t refill = 1; refill <= 5; ++refill) {
    EXPECT_EQ(src.take(input.size()).size(), 4096U) << "refill " << refill;
    EXPECT_EQ(in.reads(), refill);
  }
}

TEST(ReadFailure, DuringTheSampleCopyIsNotSuccess) {
  const Bytes input = canonical({}, counting(400'000));
  const Conversion good = convert_bytes(input);
  for (std::size_t fail_after : {std::size_t{44}, std::size_t{1000}, std::size_t{300'000}}) {
    const Conversion run = convert_bytes(input, {.max_read = 4096, .fail_after = fail_after});
    EXPECT_EQ(run.outcome.result, Result::kReadFailure) << fail_after;
    // What was read before the failure, and nothing else.
    EXPECT_EQ(run.output, head_of(good.output, 86 + fail_after - 44)) << fail_after;
  }
}

TEST(WriteFailure, IsReportedWhereverTheOutputFillsUp) {
  const Bytes input = canonical({}, counting(300'000));
  const Conversion good = convert_bytes(input);
  // In the header, inside the data, and at the very last byte: the output
  // holds what fitted.
  for (const std::size_t capacity : std::vector<std::size_t>{0, 10, 100'000, 86 + 300'000 - 1}) {
    const Conversion run = convert_bytes(input, {}, capacity);
    EXPECT_EQ(run.outcome.result, Result::kWriteFailure) << capacity;
    EXPECT_EQ(run.output, head_of(good.output, capacity)) << capacity;
  }
}

// A short recording goes out in one write at the end: that write failing is
// the conversion failing.
TEST(WriteFailure, ShowsInTheLastWriteOfAShortRecording) {
  const Bytes input = canonical({}, counting(10));
  const Conversion run = convert_bytes(input, {}, 50);
  EXPECT_EQ(run.outcome.result, Result::kWriteFailure);
  EXPECT_EQ(run.output, head_of(convert_bytes(input).output, 50));
}

// The samples land 42 bytes off the input's page boundaries. Every write but
// the last ends on a page boundary of the output, whatever sizes the reads
// come back in: a write that ends inside a page costs the next one more
// than the copy itself. Only the 86 header bytes may go out first on their
// own.
TEST(BlockCopy, WritesEndOnPageBoundaries) {
  const Bytes input = canonical({}, counting(300'001));
  const Bytes expected = convert_bytes(input).output;
  for (const std::size_t max_read : {std::size_t{0}, std::size_t{1000}, std::size_t{4096}, std::size_t{65'536}}) {
    MemoryInput in(input, {.max_read = max_read, .fail_after = std::nullopt});
    Bytes output;
    MemoryOutput out(output);
    EXPECT_EQ(convert(in, out), Outcome{});
    EXPECT_EQ(output, expected) << "reads of " << max_read;
    const std::vector<std::size_t>& ends = out.write_ends();
    ASSERT_FALSE(ends.empty());
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
      if (i == 0 && ends[i] == 86) {
        continue;
      }
      EXPECT_EQ(ends[i] % 4096, 0U) << "write " << i << " of " << ends.size() << ", reads of " << max_read;
    }
  }
}

// A recorder that is still writing: every read would wait for it. Before
// each read, the output must already hold everything read so far, so that a
// run stopped while it waits (Ctrl-C on a live recording) keeps all it was
// given.
class WaitingRecorder final : public Input {
 public:
  WaitingRecorder(const Bytes& data, const Bytes& output) : data_(data), output_(output) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override {
    if (pos_ >= 44) {  // past the header, each byte read is in the output 42 bytes on
      EXPECT_EQ(output_.size(), pos_ + 42) << "before the read at input byte " << pos_;
    }
    const std::size_t n = std::min({dst.size(), std::size_t{1000}, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst.begin());
    pos_ += n;
    return n;
  }
  [[nodiscard]] bool would_wait() const override { return true; }

 private:
  const Bytes& data_;
  const Bytes& output_;
  std::size_t pos_ = 0;
};

TEST(BlockCopy, WritesEverythingReadBeforeAReadThatWouldWait) {
  const Bytes input = canonical({}, counting(20'001));
  Bytes output;
  WaitingRecorder in(input, output);
  MemoryOutput out(output);
  EXPECT_EQ(convert(in, out), Outcome{});
  EXPECT_EQ(output, convert_bytes(input).output);
}

}  // namespace
}  // namespace molvane::testing

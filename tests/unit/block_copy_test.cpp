// SPDX-License-Identifier: MIT
// The sample copy through the conversion's buffer, watched from its ends:
// which copy a kind of input takes (the blocks as read for a regular file,
// whole pages of the output for anything else), where its writes end, what
// it reads after the output has failed, and how it reports a failing input
// or output on each path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"
#include "convert/handover.hpp"
#include "support/files.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

constexpr std::size_t kPage = kPageSize;
constexpr std::size_t kBlock = kBufferSize;

// A recording of which the format chunk, a LIST chunk and the samples each
// take more than the block copy's first steps.
Bytes long_header_recording(std::size_t samples, std::size_t list = 300'001) {
  return wav(
      {chunk("fmt ", format_body() + counting(1000)), chunk("LIST", counting(list)), chunk("data", counting(samples))});
}

// Where its samples start: RIFF header, format chunk, LIST chunk with its
// pad byte, data chunk header. A read that ends 10 bytes past it leaves
// less than a page to write, deep into the buffer, as a pausing writer
// does: those bytes wait at their place in their page.
constexpr std::size_t samples_start(std::size_t list) { return 12 + (8 + 1016) + (8 + list + list % 2) + 8; }
constexpr std::size_t kSamplesStart = samples_start(300'001);

// The suite's memory input, saying that it is a regular file (as a file
// whose reads may fail, say with EIO, would): the conversion then takes
// the copy it takes for regular files. It counts the reads asked of it once
// `output_failed` is set.
class RegularFileInput final : public Input {
 public:
  RegularFileInput(const Bytes& data, InputBehaviour behaviour, const bool& output_failed)
      : memory_(data, behaviour), size_(data.size()), output_failed_(output_failed) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override {
    reads_after_failure_ += output_failed_ ? 1 : 0;
    return memory_.read(dst);
  }
  [[nodiscard]] Descriptor descriptor() const override {
    return {-1, Descriptor::Type::kRegular, 0, static_cast<std::int64_t>(size_)};
  }
  [[nodiscard]] std::size_t reads() const { return memory_.reads(); }
  [[nodiscard]] const std::vector<std::size_t>& asked() const { return memory_.asked(); }
  [[nodiscard]] const std::vector<std::size_t>& read_ends() const { return memory_.read_ends(); }
  [[nodiscard]] std::size_t reads_after_failure() const { return reads_after_failure_; }

 private:
  MemoryInput memory_;
  std::size_t size_;
  const bool& output_failed_;
  std::size_t reads_after_failure_ = 0;
};

// An output that fails the writes named by number (the first is 1) and
// takes every other one whole; it records when the first failure was.
class FlakyOutput final : public Output {
 public:
  explicit FlakyOutput(Bytes& sink, std::vector<int> failing) : sink_(sink), failing_(std::move(failing)) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    ++writes_;
    writes_after_failure_ += failed_ ? 1 : 0;
    if (std::find(failing_.begin(), failing_.end(), writes_) != failing_.end()) {
      failed_ = true;
      return false;
    }
    sink_.insert(sink_.end(), bytes.begin(), bytes.end());
    return true;
  }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] int writes_after_failure() const { return writes_after_failure_; }

 private:
  Bytes& sink_;
  std::vector<int> failing_;
  int writes_ = 0;
  int writes_after_failure_ = 0;
  bool failed_ = false;
};

// The output a conversion writes in memory, for comparison.
Bytes converted(const Bytes& input) { return convert_bytes(input).output; }

Bytes first(const Bytes& bytes, std::size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A regular file that fails part way through the samples: a read failure,
// with everything read before it in the output, and nothing after.
TEST(BlockCopy, RegularInputThatFailsIsAReadFailure) {
  const Bytes input = canonical({}, counting(3 * kBlock));
  constexpr std::size_t kFailAfter = 2'000'000;
  const bool never = false;
  RegularFileInput in(input, {.max_read = 0, .fail_after = kFailAfter}, never);
  Bytes sink;
  MemoryOutput out(sink);
  EXPECT_EQ(convert(in, out).result, Result::kReadFailure);
  // The receiver chunk makes the output 42 bytes longer than what was read.
  EXPECT_EQ(sink, first(converted(input), kFailAfter + 42));
}

// The input's kinds as the block copy tells them apart: a regular file
// (its blocks go out as read) and anything else (whole pages of the output).
enum class InputKind : std::uint8_t { kRegularFile, kOther };

// The last few bytes of the samples reach the output however few they are:
// a regular file whose last read gives 1 or 2 bytes, any other input whose
// output ends 1 or 2 bytes past a page boundary (those wait for the next
// read, which finds the end), and either one failing right after such a
// read, which leaves in the output everything read before it.
TEST(BlockCopy, LastOneOrTwoBytesReachTheOutput) {
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  struct Row {
    const char* name;
    InputKind kind;
    std::size_t max_read;                   // 0: each read gives all it is asked for
    std::size_t recording;                  // the input's size
    std::optional<std::size_t> fail_after;  // the input fails once this many bytes are read
  };
  const std::vector<Row> rows{
      {"file of 2 MiB + 1 byte", InputKind::kRegularFile, 0, 2 * kMiB + 1, std::nullopt},
      {"file of 5002 bytes in reads of 1000", InputKind::kRegularFile, 1000, 5002, std::nullopt},
      {"file failing after 5001 bytes in reads of 1000", InputKind::kRegularFile, 1000, 9000, 5001},
      // The output is the recording and the 42-byte receiver chunk.
      {"other input, output of 2 MiB + 1 byte", InputKind::kOther, 0, 2 * kMiB + 1 - 42, std::nullopt},
      {"other input, output of 2 MiB + 2 bytes", InputKind::kOther, 0, 2 * kMiB + 2 - 42, std::nullopt},
      {"other input failing 1 byte past page 8 of the output", InputKind::kOther, 1000, 9 * kPage, 8 * kPage + 1 - 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes samples = counting(row.recording - 44);
    const Bytes input = canonical({}, samples);
    ASSERT_EQ(input.size(), row.recording);
    const Bytes whole =
        molvane(first(input, 36), filled(34, 0), le32(static_cast<std::uint32_t>(samples.size())), samples);
    const InputBehaviour behaviour{.max_read = row.max_read, .fail_after = row.fail_after};
    const bool never = false;
    RegularFileInput file(input, behaviour, never);
    MemoryInput other(input, behaviour);
    Input& in = row.kind == InputKind::kRegularFile ? static_cast<Input&>(file) : other;
    Bytes sink;
    MemoryOutput out(sink);
    const Outcome outcome = convert(in, out);
    if (row.fail_after) {
      EXPECT_EQ(outcome.result, Result::kReadFailure);
      EXPECT_EQ(sink, first(whole, *row.fail_after + 42));
    } else {
      EXPECT_EQ(outcome, Outcome{});
      EXPECT_EQ(sink.size(), whole.size());
      EXPECT_EQ(sink, whole);
    }
  }
}

// Reads ask for 128 KiB until the input has given 1 MiB, header and samples
// together, and for 1 MiB each from there on, on either kind of input and
// whether or not an input gives all it is asked for (a pipe gives what its
// writer has put in): a long recording from a FIFO takes about one read a
// MiB, not eight.
TEST(BlockCopy, ReadsAskForAMiBOnceTheInputHasGivenOne) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  const Bytes input = long_header_recording(6 * kMiB + 3);
  for (const InputKind kind : {InputKind::kRegularFile, InputKind::kOther}) {
    for (const std::size_t max_read : {std::size_t{0}, std::size_t{100'000}}) {
      SCOPED_TRACE(::testing::Message() << (kind == InputKind::kRegularFile ? "regular file" : "other input")
                                        << (max_read == 0 ? ", reads as asked" : ", reads of at most 100000"));
      const InputBehaviour behaviour{.max_read = max_read, .fail_after = std::nullopt};
      const bool never = false;
      RegularFileInput file(input, behaviour, never);
      MemoryInput other(input, behaviour);
      Bytes sink;
      MemoryOutput out(sink);
      const bool regular = kind == InputKind::kRegularFile;
      EXPECT_EQ(regular ? convert(file, out) : convert(other, out), Outcome{});
      const std::vector<std::size_t>& asked = regular ? file.asked() : other.asked();
      const std::vector<std::size_t>& ends = regular ? file.read_ends() : other.read_ends();
      ASSERT_EQ(asked.size(), ends.size() + 1) << "one read finds the end";
      std::vector<std::size_t> expected;
      std::size_t given = 0;
      for (std::size_t i = 0; i < asked.size(); ++i) {
        expected.push_back(given < kMiB ? 128 * kKiB : kMiB);
        given = i < ends.size() ? ends[i] : given;
      }
      EXPECT_EQ(asked, expected);
      EXPECT_EQ(given, input.size());
    }
  }
}

// Once the output has refused a write, the input is not read again: a
// large input onto a full disk stops at once.
TEST(BlockCopy, NothingIsReadAfterTheOutputFails) {
  const Bytes input = canonical({}, counting(16 * kBlock));
  const bool never = false;
  RegularFileInput whole(input, {}, never);
  Bytes all;
  MemoryOutput roomy(all);
  ASSERT_EQ(convert(whole, roomy), Outcome{});
  for (const std::size_t capacity : {std::size_t{100}, kBlock + 500}) {
    SCOPED_TRACE(capacity);
    bool output_failed = false;
    RegularFileInput in(input, {}, output_failed);
    Bytes sink;
    // A full disk: the output takes `capacity` bytes, then fails.
    class Full final : public Output {
     public:
      Full(Bytes& sink, std::size_t capacity, bool& failed) : memory_(sink, capacity), failed_(failed) {}
      bool write(std::span<const std::uint8_t> bytes) override {
        failed_ = failed_ || !memory_.write(bytes);
        return !failed_;
      }

     private:
      MemoryOutput memory_;
      bool& failed_;
    } out(sink, capacity, output_failed);
    EXPECT_EQ(convert(in, out).result, Result::kWriteFailure);
    EXPECT_TRUE(output_failed);
    EXPECT_EQ(in.reads_after_failure(), 0U);
    EXPECT_LT(in.reads(), whole.reads() / 2);
  }
}

// Where the writes of the sample copy end, by the kind of input.
std::vector<std::size_t> write_ends(Input& in, const Bytes& input, Outcome& outcome) {
  Bytes sink;
  MemoryOutput out(sink);
  outcome = convert(in, out);
  EXPECT_EQ(sink, converted(input));
  return out.write_ends();
}

// From a regular file the blocks go out as they were read: every write
// after the header's ends where a read of the input ended (the receiver
// chunk puts the output 42 bytes behind the input).
TEST(BlockCopy, RegularFileBlocksGoOutAsRead) {
  const Bytes input = canonical({}, counting(3 * kBlock + 1000));
  const bool never = false;
  RegularFileInput in(input, {}, never);
  Outcome outcome;
  std::vector<std::size_t> ends = write_ends(in, input, outcome);
  EXPECT_EQ(outcome, Outcome{});
  ASSERT_GE(ends.size(), 4U);
  ends.erase(ends.begin());  // the header's
  for (std::size_t& end : ends) {
    end -= 42;
  }
  EXPECT_EQ(ends, in.read_ends());
}

// From anything else (a pipe, memory, a callback) every write but the last
// ends on a page boundary of the output, whatever sizes the reads come in,
// with a format chunk too large to gather and a long chunk before the
// samples; none is empty. An output without an offset of its own (memory)
// has its pages counted from where the sample copy starts: after the
// format chunk, which went out before it.
TEST(BlockCopy, OtherInputsWriteWholePagesAndNothingEmpty) {
  for (const std::size_t max_read :
       {std::size_t{100}, std::size_t{4095}, std::size_t{100'003}, kSamplesStart + 10, kBlock}) {
    SCOPED_TRACE(max_read);
    const Bytes input = long_header_recording(2 * kBlock + 777);
    MemoryInput in(input, {.max_read = max_read, .fail_after = std::nullopt});
    Outcome outcome;
    const std::vector<std::size_t> ends = write_ends(in, input, outcome);
    EXPECT_EQ(outcome, Outcome{});
    constexpr std::size_t kThroughFormatChunk = 12 + 8 + 16 + 1000;
    const auto samples = std::find_if(ends.begin(), ends.end(), [](std::size_t e) { return e > kThroughFormatChunk; });
    ASSERT_NE(samples, ends.begin());
    EXPECT_EQ(*(samples - 1), kThroughFormatChunk);
    for (auto end = samples; end + 1 < ends.end(); ++end) {
      EXPECT_EQ((*end - kThroughFormatChunk) % kPage, 0U) << "a write ends at " << *end;
    }
    EXPECT_EQ(std::adjacent_find(ends.begin(), ends.end()), ends.end()) << "a write of no bytes";
  }
}

// The same onto a file that already holds bytes before the output: the
// pages are the file's, counted from its start.
TEST(BlockCopy, WholePagesAreTheOutputFilesPages) {
  struct Row {
    std::size_t before;  // bytes in the file before the output
    std::size_t max_read;
    std::size_t list = 300'001;  // the LIST chunk's size
  };
  // The last row's first read ends 10 bytes into the samples, more than a
  // page into the buffer, and those bytes are bound for the middle of a
  // page of the file (the format chunk went out before them).
  for (const Row row : {Row{0, 100'003}, Row{1000, 100'003}, Row{kPage, 100'003}, Row{1000, kSamplesStart + 10},
                        Row{0, samples_start(5000) + 10, 5000}}) {
    const std::size_t before = row.before;
    const std::size_t max_read = row.max_read;
    SCOPED_TRACE(::testing::Message() << before << " bytes before, reads of " << max_read << ", LIST chunk of "
                                      << row.list);
    const TempDir dir;
    const Bytes input = long_header_recording(kBlock + 5000, row.list);
    write_file(dir / "out.wav", filled(before, 0xEE));
    MOLVANE_ASSERT_OPEN(file, dir / "out.wav", O_WRONLY);
    const int fd = file.fd();
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(before));
    // Where each write ended in the file.
    class Watched final : public Output {
     public:
      explicit Watched(int fd) : file_(fd), fd_(fd) {}
      bool write(std::span<const std::uint8_t> bytes) override {
        const bool ok = file_.write(bytes);
        ends.push_back(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_CUR)));
        return ok;
      }
      [[nodiscard]] Descriptor descriptor() const override { return file_.descriptor(); }
      std::vector<std::size_t> ends;

     private:
      FileOutput file_;
      int fd_;
    } out(fd);
    MemoryInput in(input, {.max_read = max_read, .fail_after = std::nullopt});
    EXPECT_EQ(convert(in, out), Outcome{});
    EXPECT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "out.wav"), filled(before, 0xEE) + converted(input));
    const auto samples =
        std::find_if(out.ends.begin(), out.ends.end(), [&](std::size_t e) { return e > before + 1100; });
    ASSERT_NE(samples, out.ends.end());
    for (auto end = samples; end + 1 < out.ends.end(); ++end) {
      EXPECT_EQ(*end % kPage, 0U) << "a write ends at " << *end;
    }
  }
}

// A failed write of whole pages is a write failure, though no write of a
// part page follows to fail again: the output is exactly 16 pages, and the
// disk is full at 8.
TEST(BlockCopy, FailedWholePageWriteIsAWriteFailure) {
  const Bytes input = canonical({}, counting(16 * kPage - 86));
  ASSERT_EQ(converted(input).size(), 16 * kPage);
  for (const std::size_t max_read : {std::size_t{0}, std::size_t{10'000}}) {
    SCOPED_TRACE(max_read);
    MemoryInput in(input, {.max_read = max_read, .fail_after = std::nullopt});
    Bytes sink;
    MemoryOutput out(sink, 8 * kPage);
    EXPECT_EQ(convert(in, out).result, Result::kWriteFailure);
    EXPECT_EQ(sink, first(converted(input), 8 * kPage));
  }
}

// A write that fails once and would work again: the conversion has failed,
// and writes nothing more, however the header was gathered.
TEST(BlockCopy, WriteFailureIsFinalEvenWhenTheOutputRecovers) {
  for (const std::size_t format_extra : {std::size_t{0}, std::size_t{300}}) {
    for (const int failing : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "format chunk extra " << format_extra << ", write " << failing << " fails");
      const Bytes input = wav({chunk("fmt ", format_body() + counting(format_extra)), chunk("data", counting(5000))});
      MemoryInput in(input);
      Bytes sink;
      FlakyOutput out(sink, {failing});
      const Outcome outcome = convert(in, out);
      if (!out.failed()) {
        continue;  // fewer writes than that
      }
      EXPECT_EQ(outcome.result, Result::kWriteFailure);
      EXPECT_EQ(out.writes_after_failure(), 0);
    }
  }
}

// An input that says it read more than it was given room for would have
// the conversion take bytes it never read: on the first read as on any.
TEST(BlockCopy, InputClaimingMoreThanItWasAskedIsNeverSuccess) {
  const Bytes input = canonical({}, counting(1000));
  for (const std::size_t claim_on_read : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(claim_on_read);
    class Boastful final : public Input {
     public:
      Boastful(const Bytes& data, std::size_t on)
          : memory_(data, {.max_read = 500, .fail_after = std::nullopt}), on_(on) {}
      std::optional<std::size_t> read(std::span<std::uint8_t> dst) override {
        const auto n = memory_.read(dst);
        return ++reads_ == on_ ? std::optional{dst.size() + 1} : n;
      }

     private:
      MemoryInput memory_;
      std::size_t on_;
      std::size_t reads_ = 0;
    } in(input, claim_on_read);
    Bytes sink;
    MemoryOutput out(sink);
    EXPECT_NE(convert(in, out).result, Result::kSuccess);
    EXPECT_LE(sink.size(), 500U + 42);
  }
}

// Whether a read of a pipe would wait: not while it holds bytes or its
// writer has gone, only while it is empty and its writer may still write.
TEST(BlockCopy, PipeWouldWaitOnlyWhenEmptyWithItsWriterThere) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const FileInput in(fds[0]);
  EXPECT_TRUE(in.would_wait());
  ASSERT_EQ(::write(fds[1], "RIFF", 4), 4);
  EXPECT_FALSE(in.would_wait());
  ::close(fds[1]);
  EXPECT_FALSE(in.would_wait());
  ::close(fds[0]);
}

}  // namespace
}  // namespace molvane::testing

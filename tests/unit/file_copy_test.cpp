// SPDX-License-Identifier: MIT
// The conversion on real files, through descriptors: between regular files
// (the kernel copy, where the build has it), with other data in front of the
// recording, onto an appending file (which the kernel refuses to splice
// onto: the copy carries on with plain writes), and from a FIFO (the block
// copy). All must write the same bytes as the in-memory run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"
#include "convert/source.hpp"
#include "convert/tail_copy.hpp"
#include "support/cases.hpp"
#include "support/files.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

// How the output file was opened.
enum class OutputMode : std::uint8_t {
  kTruncate,  // as the command opens it
  kAppend,    // the kernel refuses to splice onto an appending file
};

class FileCopy : public ::testing::Test {
 protected:
  // Converts the file at `in_path` into out.wav through descriptors, with
  // the input's offset at `start` (where the recording begins). Call it in
  // ASSERT_NO_FATAL_FAILURE: a file that does not open ends the test.
  void convert_files(Outcome& outcome, const fs::path& in_path, OutputMode mode = OutputMode::kTruncate,
                     off_t start = 0) const {
    MOLVANE_ASSERT_OPEN(in_file, in_path, O_RDONLY);
    MOLVANE_ASSERT_OPEN(out_file, dir_ / "out.wav",
                        O_WRONLY | O_CREAT | (mode == OutputMode::kAppend ? O_APPEND : O_TRUNC));
    if (start != 0) {
      ASSERT_EQ(::lseek(in_file.fd(), start, SEEK_SET), start);
    }
    FileInput in(in_file.fd());
    FileOutput out(out_file.fd());
    outcome = convert(in, out);
    EXPECT_TRUE(out_file.close()) << "the output did not close";
  }

  TempDir dir_;
};

struct FileCase {
  std::string name;
  Bytes (*input)();  // made when the test runs, not when the suite starts
  OutputMode mode;
  off_t start;               // bytes of other data in front of the recording
  bool past_the_first_read;  // the copy of the rest has bytes to move (through the kernel, where it is built)
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class FileCopyPaths : public FileCopy, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileCopyPaths, WritesTheSameBytesAsTheMemoryRun) {
  const FileCase& c = GetParam();
  const Bytes input = c.input();
  if (c.past_the_first_read) {
    ASSERT_GT(input.size(), kFirstReadSize) << "the first read takes the whole recording";
  }
  const Bytes file = filled(static_cast<std::size_t>(c.start), 0xEE) + input;
  write_file(dir_ / "in.wav", file);
  const Conversion expected = convert_bytes(input);
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_files(outcome, dir_ / "in.wav", c.mode, c.start));
  EXPECT_EQ(outcome, expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
  EXPECT_EQ(read_file(dir_ / "in.wav"), file);
}

Bytes empty_data() { return canonical({}, {}); }
Bytes small() { return canonical({}, counting(10)); }
Bytes large() { return canonical({}, counting(5 * 1024 * 1024 + 3)); }
// Odd sizes everywhere, and samples that go on past the first read, so that
// the copy of the rest starts at an odd offset.
Bytes odd_and_chunky() {
  return wav({chunk("fmt ", format_body({1, 2, 48000, 6, 24}) + Bytes{1}), chunk("LIST", counting(200'001)),
              chunk("rcvr", counting(35)), chunk("data", counting(kBufferSize + 12'345)), chunk("LIST", counting(9))});
}
// The samples start 100 bytes before the end of the conversion's first read
// and go on well past it: the few bytes read ahead of them reach the output
// after the header and before what the kernel copies.
Bytes samples_just_before_the_first_read_ends() {
  constexpr std::size_t kFirstRead = kFirstReadSize;
  const std::size_t list_body = kFirstRead - 100 - 12 - 24 - 8 - 8;
  return wav({format_chunk(), chunk("LIST", counting(list_body)), chunk("data", counting(1'500'000))});
}
Bytes refused() { return canonical({1, 2, 8000, 8, 32}, counting(100)); }

constexpr auto kTruncate = OutputMode::kTruncate;
constexpr auto kAppend = OutputMode::kAppend;

INSTANTIATE_TEST_SUITE_P(Paths, FileCopyPaths,
                         ::testing::Values(FileCase{"empty_data", empty_data, kTruncate, 0, false},
                                           FileCase{"small", small, kTruncate, 0, false},
                                           FileCase{"large", large, kTruncate, 0, true},
                                           FileCase{"chunky_odd", odd_and_chunky, kTruncate, 0, true},
                                           FileCase{"samples_just_before_the_first_read_ends",
                                                    samples_just_before_the_first_read_ends, kTruncate, 0, true},
                                           // The samples start where the descriptor's offset says.
                                           FileCase{"large_after_other_data", large, kTruncate, 1001, true},
                                           FileCase{"appending_large", large, kAppend, 0, true},
                                           FileCase{"appending_chunky_odd", odd_and_chunky, kAppend, 0, true},
                                           FileCase{"appending_after_other_data", large, kAppend, 77, true},
                                           FileCase{"header_error", refused, kTruncate, 0, false}),
                         ByName{});

// A FIFO cannot be read twice or seeked: the buffered path takes it, in one pass.
TEST_F(FileCopy, FifoInputGoesThroughTheBufferedPath) {
  const Bytes input = odd_and_chunky();
  FifoWriter writer(dir_ / "in.wav", input);
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_files(outcome, dir_ / "in.wav"));
  EXPECT_EQ(writer.finish(), input.size());
  const Conversion expected = convert_bytes(input);
  EXPECT_EQ(outcome, expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
}

// From a FIFO, an output that ends 1 or 2 bytes past a page boundary of the
// file has those bytes too: they wait in the buffer for the read that finds
// the end, or go out when a read would wait for the writer.
TEST_F(FileCopy, FifoInputEndingJustPastAPageKeepsItsLastBytes) {
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  for (const std::size_t past : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(::testing::Message() << "the output ends " << past << " bytes past a page");
    // The output is the recording and the 42-byte receiver chunk.
    const Bytes samples = counting(2 * kMiB + past - 42 - 44);
    const Bytes input = canonical({}, samples);
    const fs::path fifo = dir_ / ("in" + std::to_string(past) + ".wav");
    FifoWriter writer(fifo, input);
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(convert_files(outcome, fifo));
    EXPECT_EQ(writer.finish(), input.size());
    EXPECT_EQ(outcome, Outcome{});
    const Bytes output = read_file(dir_ / "out.wav");
    EXPECT_EQ(output.size(), 2 * kMiB + past);
    EXPECT_EQ(output, molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0),
                              le32(static_cast<std::uint32_t>(samples.size())), samples));
  }
}

// The kernel copy's own tests (the KernelCopy suites) are in this binary
// exactly when the conversion linked into it has a kernel copy. A build whose
// tests and conversion disagree would test a copy it does not ship, or ship
// one it does not test, and every test would still pass.
TEST_F(FileCopy, KernelCopyTestsAreBuiltExactlyWhereTheKernelCopyIs) {
  write_file(dir_ / "in.wav", counting(std::size_t{3} * 1024 * 1024));
  bool kernel_copy_built = false;
  {
    MOLVANE_ASSERT_OPEN(in_file, dir_ / "in.wav", O_RDONLY);
    MOLVANE_ASSERT_OPEN(out_file, dir_ / "out.wav", O_WRONLY | O_CREAT | O_TRUNC);
    FileInput in(in_file.fd());
    FileOutput out(out_file.fd());
    Source src(in);
    // The first read leaves most of the file after the descriptor's offset.
    ASSERT_FALSE(src.take(1).empty());
    kernel_copy_built = try_kernel_copy(in.descriptor(), out.descriptor(), out, src.hand_over(), nullptr).has_value();
  }

  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  bool kernel_tests_built = false;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    kernel_tests_built = kernel_tests_built || std::string_view(unit.GetTestSuite(i)->name()) == "KernelCopy";
  }
  EXPECT_EQ(kernel_tests_built, kernel_copy_built)
      << "the conversion " << (kernel_copy_built ? "has" : "has no") << " kernel copy, but its tests are "
      << (kernel_tests_built ? "built" : "not built") << " (tests/CMakeLists.txt and convert/CMakeLists.txt disagree)";
}

}  // namespace
}  // namespace molvane::testing

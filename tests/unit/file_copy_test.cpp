// The conversion on real files: the kernel copy between regular files, the
// fallback when the kernel refuses it, and the buffered path for a FIFO. All
// must write the same bytes as the in-memory run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "convert/bulk_copy.hpp"
#include "convert/convert.hpp"
#include "support/files.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

class FileCopy : public ::testing::Test {
 protected:
  // Converts the file at `in_path` through streams opened as given.
  Outcome convert_files(const fs::path& in_path, const char* out_mode, bool unbuffered_input) const {
    FilePtr in{std::fopen(in_path.c_str(), "rb")};
    FilePtr out{std::fopen((dir_ / "out.wav").c_str(), out_mode)};
    EXPECT_TRUE(in && out);
    if (unbuffered_input) {
      std::setvbuf(in.get(), nullptr, _IONBF, 0);
    }
    const Outcome outcome = convert(in.get(), out.get());
    EXPECT_EQ(std::fclose(out.release()), 0);
    return outcome;
  }

  TempDir dir_;
};

struct FileCase {
  std::string name;
  Bytes input;
  const char* out_mode;   // "ab": the kernel refuses to splice onto an appending file
  bool unbuffered_input;  // a buffered input has read ahead of the conversion
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class FileCopyPaths : public FileCopy, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileCopyPaths, WritesTheSameBytesAsTheMemoryRun) {
  const FileCase& c = GetParam();
  write_file(dir_ / "in.wav", c.input);
  const Conversion expected = convert_bytes(c.input);
  EXPECT_EQ(convert_files(dir_ / "in.wav", c.out_mode, c.unbuffered_input), expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
  EXPECT_EQ(read_file(dir_ / "in.wav"), c.input);
}

Bytes large() { return canonical({}, counting(5 * 1024 * 1024 + 3)); }
Bytes odd_and_chunky() {
  return wav({chunk("fmt ", format_body({1, 2, 48000, 6, 24}) + Bytes{1}), chunk("LIST", counting(200'001)),
              chunk("rcvr", counting(35)), chunk("data", counting(131'072 - 37)), chunk("LIST", counting(9))});
}

INSTANTIATE_TEST_SUITE_P(Paths, FileCopyPaths,
                         ::testing::Values(FileCase{"kernel_empty_data", canonical({}, {}), "wb", true},
                                           FileCase{"kernel_small", canonical({}, counting(10)), "wb", true},
                                           FileCase{"kernel_large", large(), "wb", true},
                                           FileCase{"kernel_buffered_input", large(), "wb", false},
                                           FileCase{"kernel_chunky_odd", odd_and_chunky(), "wb", true},
                                           FileCase{"refused_large", large(), "ab", true},
                                           FileCase{"refused_chunky_odd", odd_and_chunky(), "ab", false},
                                           FileCase{"header_error", canonical({1, 2, 8000, 8, 32}, counting(100)), "wb",
                                                    true}),
                         [](const auto& p) { return p.param.name; });

// A FIFO cannot be read twice or seeked: the buffered path takes it, in one pass.
TEST_F(FileCopy, FifoInputGoesThroughTheBufferedPath) {
  const Bytes input = odd_and_chunky();
  ASSERT_EQ(::mkfifo((dir_ / "in.wav").c_str(), 0600), 0);
  std::thread writer([&] { write_file(dir_ / "in.wav", input); });
  const Outcome outcome = convert_files(dir_ / "in.wav", "wb", true);
  writer.join();
  const Conversion expected = convert_bytes(input);
  EXPECT_EQ(outcome, expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
}

// The fallback names the side at fault.
TEST_F(FileCopy, TailCopyTellsAFailingInputFromAFailingOutput) {
  const Bytes input = counting(1000);
  write_file(dir_ / "in.wav", input);
  Bytes buffer(4096);
  const int dir_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int in_fd = ::open((dir_ / "in.wav").c_str(), O_RDONLY);
  const int out_fd = ::open((dir_ / "out.wav").c_str(), O_WRONLY | O_CREAT, 0600);
  const int read_only_fd = ::open((dir_ / "out.wav").c_str(), O_RDONLY);
  ASSERT_TRUE(dir_fd >= 0 && in_fd >= 0 && out_fd >= 0 && read_only_fd >= 0);

  EXPECT_EQ(copy_file_tail(dir_fd, 0, out_fd, buffer), TailCopy::kReadFailure);
  EXPECT_EQ(copy_file_tail(in_fd, 0, read_only_fd, buffer), TailCopy::kWriteFailure);
  EXPECT_EQ(copy_file_tail(in_fd, 10, out_fd, buffer), TailCopy::kDone);
  EXPECT_EQ(read_file(dir_ / "out.wav"), Bytes(input.begin() + 10, input.end()));
  for (const int fd : {dir_fd, in_fd, out_fd, read_only_fd}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace molvane::testing

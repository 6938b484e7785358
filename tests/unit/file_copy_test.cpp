// SPDX-License-Identifier: MIT
// The conversion on real files: the kernel copy between regular files, the
// fallback when the kernel refuses it, and the buffered path for a FIFO. All
// must write the same bytes as the in-memory run.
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

#include "convert/convert.hpp"
#include "convert/tail_copy.hpp"
#include "support/files.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

// How the caller opened the input stream.
enum class InputBuffer : std::uint8_t {
  kNone,     // unbuffered
  kDefault,  // the C library's own buffer
  kSmall,    // a buffer of 1000 bytes: the stream reads ahead of the conversion
};

class FileCopy : public ::testing::Test {
 protected:
  // Converts the file at `in_path` through streams opened as given.
  Outcome convert_files(const fs::path& in_path, const char* out_mode, InputBuffer buffering) const {
    return convert_files(in_path, out_mode, buffering, [](std::FILE* in, std::FILE* out) { return convert(in, out); });
  }

  // The same with `run(in, out)` in place of the conversion.
  template <typename Run>
  Outcome convert_files(const fs::path& in_path, const char* out_mode, InputBuffer buffering, Run run) const {
    FilePtr in{std::fopen(in_path.c_str(), "rb")};
    FilePtr out{std::fopen((dir_ / "out.wav").c_str(), out_mode)};
    EXPECT_TRUE(in && out);
    std::array<char, 1000> small_buffer{};
    if (buffering == InputBuffer::kNone) {
      std::setvbuf(in.get(), nullptr, _IONBF, 0);
    } else if (buffering == InputBuffer::kSmall) {
      std::setvbuf(in.get(), small_buffer.data(), _IOFBF, small_buffer.size());
    }
    const Outcome outcome = run(in.get(), out.get());
    in.reset();
    EXPECT_EQ(std::fclose(out.release()), 0);
    return outcome;
  }

  TempDir dir_;
};

struct FileCase {
  std::string name;
  Bytes (*input)();      // made when the test runs, not when the suite starts
  const char* out_mode;  // "ab": the kernel refuses to splice onto an appending file
  InputBuffer buffering;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class FileCopyPaths : public FileCopy, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileCopyPaths, WritesTheSameBytesAsTheMemoryRun) {
  const FileCase& c = GetParam();
  const Bytes input = c.input();
  write_file(dir_ / "in.wav", input);
  const Conversion expected = convert_bytes(input);
  EXPECT_EQ(convert_files(dir_ / "in.wav", c.out_mode, c.buffering), expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
  EXPECT_EQ(read_file(dir_ / "in.wav"), input);
}

Bytes empty_data() { return canonical({}, {}); }
Bytes small() { return canonical({}, counting(10)); }
Bytes large() { return canonical({}, counting(5 * 1024 * 1024 + 3)); }
Bytes odd_and_chunky() {
  return wav({chunk("fmt ", format_body({1, 2, 48000, 6, 24}) + Bytes{1}), chunk("LIST", counting(200'001)),
              chunk("rcvr", counting(35)), chunk("data", counting(131'072 - 37)), chunk("LIST", counting(9))});
}
Bytes refused() { return canonical({1, 2, 8000, 8, 32}, counting(100)); }

INSTANTIATE_TEST_SUITE_P(Paths, FileCopyPaths,
                         ::testing::Values(FileCase{"kernel_empty_data", empty_data, "wb", InputBuffer::kNone},
                                           FileCase{"kernel_small", small, "wb", InputBuffer::kNone},
                                           FileCase{"kernel_large", large, "wb", InputBuffer::kNone},
                                           FileCase{"kernel_default_buffer", large, "wb", InputBuffer::kDefault},
                                           FileCase{"kernel_input_read_ahead", large, "wb", InputBuffer::kSmall},
                                           FileCase{"kernel_chunky_odd", odd_and_chunky, "wb", InputBuffer::kNone},
                                           FileCase{"refused_large", large, "ab", InputBuffer::kNone},
                                           FileCase{"refused_chunky_odd", odd_and_chunky, "ab", InputBuffer::kDefault},
                                           FileCase{"refused_input_read_ahead", large, "ab", InputBuffer::kSmall},
                                           FileCase{"header_error", refused, "wb", InputBuffer::kNone}),
                         [](const auto& p) { return p.param.name; });

// A FIFO cannot be read twice or seeked: the buffered path takes it, in one pass.
TEST_F(FileCopy, FifoInputGoesThroughTheBufferedPath) {
  const Bytes input = odd_and_chunky();
  FifoWriter writer(dir_ / "in.wav", input);
  const Outcome outcome = convert_files(dir_ / "in.wav", "wb", InputBuffer::kDefault);
  EXPECT_EQ(writer.finish(), input.size());
  const Conversion expected = convert_bytes(input);
  EXPECT_EQ(outcome, expected.outcome);
  EXPECT_EQ(read_file(dir_ / "out.wav"), expected.output);
}

#if MOLVANE_KERNEL_COPY
constexpr std::size_t kMiB = std::size_t{1} << 20;

// An input pipe is enlarged to 1 MiB, so that the recorder writing into it
// runs ahead of the copy instead of waiting on the pipe's default 64 KiB.
TEST_F(FileCopy, FifoInputIsEnlargedForItsWriter) {
  // Long enough that the writer is still at it when the sample copy starts.
  const Bytes input = canonical({}, counting(4 * kMiB));
  FifoWriter writer(dir_ / "in.wav", input);
  const Outcome outcome = convert_files(dir_ / "in.wav", "wb", InputBuffer::kDefault);
  EXPECT_EQ(writer.finish(), input.size());
  EXPECT_EQ(outcome, Outcome{});
  EXPECT_EQ(writer.pipe_size(), kMiB);
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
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

  EXPECT_EQ(copy_tail(dir_fd, 0, out_fd, buffer), TailCopy::kReadFailure);
  EXPECT_EQ(copy_tail(in_fd, 0, read_only_fd, buffer), TailCopy::kWriteFailure);
  EXPECT_EQ(copy_tail(in_fd, 10, out_fd, buffer), TailCopy::kDone);
  EXPECT_EQ(read_file(dir_ / "out.wav"), Bytes(input.begin() + 10, input.end()));
  for (const int fd : {dir_fd, in_fd, out_fd, read_only_fd}) {
    ::close(fd);
  }
}

// Faults injected into the kernel copy's own calls, where the real system
// rarely gives them: a splice into the output that stops part way, and
// errors on one side of the copy only.
namespace faulty {

int output_splices = 0;

bool to_output(const loff_t* off_in) { return off_in == nullptr; }  // the pipe is the source

ssize_t splice_part_then_refuse(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len,
                                unsigned int flags) {
  if (to_output(off_in) && output_splices++ > 0) {
    errno = EINVAL;
    return -1;
  }
  return system_calls().splice(fd_in, off_in, fd_out, off_out, to_output(off_in) ? len / 3 + 1 : len, flags);
}

ssize_t splice_input_fails(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len,
                           unsigned int flags) {
  if (!to_output(off_in) && output_splices > 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = system_calls().splice(fd_in, off_in, fd_out, off_out, len, flags);
  output_splices += to_output(off_in) ? 1 : 0;
  return n;
}

ssize_t splice_output_fails(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len,
                            unsigned int flags) {
  if (to_output(off_in)) {
    errno = ENOSPC;
    return -1;
  }
  return system_calls().splice(fd_in, off_in, fd_out, off_out, len, flags);
}

ssize_t pread_fails(int, void*, std::size_t, off_t) {
  errno = EIO;
  return -1;
}

ssize_t write_fails(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

ssize_t splice_refused(int, loff_t*, int, loff_t*, std::size_t, unsigned int) {
  errno = EINVAL;
  return -1;
}

// As a write to a pipe or a nearly full disk may: less than was asked.
ssize_t write_part(int fd, const void* buf, std::size_t count) {
  return system_calls().write(fd, buf, count > 1 ? count / 2 + 1 : count);
}

int pipe_fails(int[2], int) {
  errno = EMFILE;  // as under ulimit -n
  return -1;
}

}  // namespace faulty

// Between two regular files the samples go through the kernel, in pieces
// of the copy pipe's 1 MiB; a failing input there is a read failure.
namespace watched {

std::size_t splices = 0;
std::size_t largest_splice = 0;

ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags) {
  ++splices;
  largest_splice = std::max(largest_splice, len);
  return system_calls().splice(fd_in, off_in, fd_out, off_out, len, flags);
}

}  // namespace watched

// The conversion of in.wav into out.wav with `calls` for the kernel copy.
class KernelCopy : public FileCopy {
 protected:
  [[nodiscard]] Outcome convert_with(const KernelCalls& calls) const {
    return convert_files(dir_ / "in.wav", "wb", InputBuffer::kDefault,
                         [&calls](std::FILE* in, std::FILE* out) { return convert(in, out, calls); });
  }
};

TEST_F(KernelCopy, RegularFilesGoThroughTheKernelInPiecesOfOneMiB) {
  const Bytes input = canonical({}, counting(3 * kMiB + 5));
  write_file(dir_ / "in.wav", input);
  watched::splices = 0;
  watched::largest_splice = 0;
  KernelCalls calls = system_calls();
  calls.splice = watched::splice;
  EXPECT_EQ(convert_with(calls), Outcome{});
  EXPECT_GT(watched::splices, 0U);
  EXPECT_EQ(watched::largest_splice, kMiB);
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
}

TEST_F(KernelCopy, RegularInputFailingInTheKernelCopyIsAReadFailure) {
  const Bytes input = canonical({}, counting(3 * kMiB));
  write_file(dir_ / "in.wav", input);
  faulty::output_splices = 0;
  KernelCalls calls = system_calls();
  calls.splice = faulty::splice_input_fails;
  calls.pread = faulty::pread_fails;
  EXPECT_EQ(convert_with(calls).result, Result::kReadFailure);
  // The header and what reached the output before the input failed, in order.
  const Bytes got = read_file(dir_ / "out.wav");
  const Bytes good = convert_bytes(input).output;
  EXPECT_GE(got.size(), 86U);
  EXPECT_LT(got.size(), good.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), good.begin()));
}

struct KernelFaultCase {
  std::string name;
  KernelCalls calls;
  TailCopy result;
  friend void PrintTo(const KernelFaultCase& c, std::ostream* os) { *os << c.name; }
};

class KernelFault : public FileCopy, public ::testing::WithParamInterface<KernelFaultCase> {};

TEST_P(KernelFault, NamesTheSideAtFaultAndLosesNoByte) {
  // Several rounds through the copy's pipe, from an offset inside the file.
  const Bytes input = counting(3 * 1024 * 1024 + 11);
  constexpr off_t kOffset = 70;
  const Bytes tail(input.begin() + kOffset, input.end());
  write_file(dir_ / "in.wav", input);
  const int in_fd = ::open((dir_ / "in.wav").c_str(), O_RDONLY);
  const int out_fd = ::open((dir_ / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(in_fd >= 0 && out_fd >= 0);
  Bytes buffer(std::size_t{128} * 1024);
  faulty::output_splices = 0;
  EXPECT_EQ(copy_tail(in_fd, kOffset, out_fd, buffer, GetParam().calls), GetParam().result);
  ::close(in_fd);
  ::close(out_fd);
  const Bytes out = read_file(dir_ / "out.wav");
  if (GetParam().result == TailCopy::kDone) {
    EXPECT_EQ(out, tail);
  } else {
    // What reached the output is the start of the tail, in order.
    EXPECT_LT(out.size(), tail.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), tail.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KernelFault,
    ::testing::Values(
        KernelFaultCase{
            "splice_stops_part_way_and_the_fallback_resumes",
            {system_calls().pipe2, faulty::splice_part_then_refuse, system_calls().pread, system_calls().write},
            TailCopy::kDone},
        KernelFaultCase{"no_pipe_and_the_fallback_copies_it_all",
                        {faulty::pipe_fails, system_calls().splice, system_calls().pread, system_calls().write},
                        TailCopy::kDone},
        KernelFaultCase{"fallback_writes_that_take_part_are_carried_on",
                        {system_calls().pipe2, faulty::splice_refused, system_calls().pread, faulty::write_part},
                        TailCopy::kDone},
        KernelFaultCase{"input_fails_in_splice_and_pread",
                        {system_calls().pipe2, faulty::splice_input_fails, faulty::pread_fails, system_calls().write},
                        TailCopy::kReadFailure},
        KernelFaultCase{"output_fails_in_splice_and_write",
                        {system_calls().pipe2, faulty::splice_output_fails, system_calls().pread, faulty::write_fails},
                        TailCopy::kWriteFailure}),
    [](const auto& p) { return p.param.name; });
#endif

}  // namespace
}  // namespace molvane::testing

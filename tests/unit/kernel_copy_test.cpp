// SPDX-License-Identifier: MIT
// The kernel copy between regular files (Linux): its pieces, its fallback
// when the kernel refuses or stops part way, the side it names when a copy
// fails, and the input pipe it enlarges for the block copy.
#include "convert/kernel_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"
#include "convert/source.hpp"
#include "support/cases.hpp"
#include "support/files.hpp"
#include "support/streams.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The conversion of in.wav into out.wav through descriptors, with `calls`
// for the kernel copy.
class KernelCopy : public ::testing::Test {
 protected:
  // Call it in ASSERT_NO_FATAL_FAILURE: a file that does not open ends the test.
  void convert_with(const KernelCalls& calls, Outcome& outcome) const {
    MOLVANE_ASSERT_OPEN(in_file, dir_ / "in.wav", O_RDONLY);
    MOLVANE_ASSERT_OPEN(out_file, dir_ / "out.wav", O_WRONLY | O_CREAT | O_TRUNC);
    FileInput in(in_file.fd());
    FileOutput out(out_file.fd());
    outcome = convert(in, out, &calls);
    EXPECT_TRUE(out_file.close()) << "the output did not close";
  }

  TempDir dir_;
};

// An input pipe is enlarged to 1 MiB, so that the recorder writing into it
// runs ahead of the copy instead of waiting on the pipe's default 64 KiB.
TEST_F(KernelCopy, FifoInputIsEnlargedForItsWriter) {
  // Long enough that the writer is still at it when the sample copy starts.
  const Bytes input = canonical({}, counting(4 * kMiB));
  FifoWriter writer(dir_ / "in.wav", input);
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_with(system_calls(), outcome));
  EXPECT_EQ(writer.finish(), input.size());
  EXPECT_EQ(outcome, Outcome{});
  EXPECT_EQ(writer.pipe_size(), kMiB);
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
}

// The fallback names the side at fault.
TEST_F(KernelCopy, SpliceCopyTellsAFailingInputFromAFailingOutput) {
  const Bytes input = counting(1000);
  write_file(dir_ / "in.wav", input);
  Bytes buffer(4096);
  MOLVANE_ASSERT_OPEN(dir, dir_.path(), O_RDONLY | O_DIRECTORY);
  MOLVANE_ASSERT_OPEN(in, dir_ / "in.wav", O_RDONLY);
  MOLVANE_ASSERT_OPEN(out, dir_ / "out.wav", O_WRONLY | O_CREAT);
  MOLVANE_ASSERT_OPEN(read_only, dir_ / "out.wav", O_RDONLY);
  const int dir_fd = dir.fd();
  const int in_fd = in.fd();
  const int out_fd = out.fd();
  const int read_only_fd = read_only.fd();

  EXPECT_EQ(splice_copy(dir_fd, 0, out_fd, buffer), Result::kReadFailure);
  EXPECT_EQ(splice_copy(in_fd, 0, read_only_fd, buffer), Result::kWriteFailure);
  EXPECT_EQ(splice_copy(in_fd, 10, out_fd, buffer), Result::kSuccess);
  EXPECT_EQ(read_file(dir_ / "out.wav"), Bytes(input.begin() + 10, input.end()));
}

// The counts that the replaced calls below keep, owned by the test that
// makes a Counting: while it lives, `current` points at its own counts, made
// afresh, and the calls count into them.
template <typename Counts>
class Counting {
 public:
  explicit Counting(Counts*& current) : current_(current) { current_ = &own_; }
  ~Counting() { current_ = nullptr; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  [[nodiscard]] const Counts& seen() const { return own_; }

 private:
  Counts*& current_;
  Counts own_{};
};

// Faults injected into the kernel copy's own calls, where the real system
// rarely gives them: a splice into the output that stops part way, and
// errors on one side of the copy only.
namespace faulty {

struct Counts {
  int output_splices = 0;
};
Counts* counts = nullptr;  // the running test's Counting<faulty::Counts>

bool to_output(const loff_t* off_in) { return off_in == nullptr; }  // the pipe is the source

ssize_t splice_part_then_refuse(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len,
                                unsigned int flags) {
  if (to_output(off_in) && counts->output_splices++ > 0) {
    errno = EINVAL;
    return -1;
  }
  return system_calls().splice(fd_in, off_in, fd_out, off_out, to_output(off_in) ? len / 3 + 1 : len, flags);
}

ssize_t splice_input_fails(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len,
                           unsigned int flags) {
  if (!to_output(off_in) && counts->output_splices > 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = system_calls().splice(fd_in, off_in, fd_out, off_out, len, flags);
  counts->output_splices += to_output(off_in) ? 1 : 0;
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

struct Counts {
  std::size_t splices = 0;
  std::size_t largest_splice = 0;
  std::size_t pipes = 0;
};
Counts* counts = nullptr;  // the running test's Counting<watched::Counts>

int pipe2(int fds[2], int flags) {
  ++counts->pipes;
  return system_calls().pipe2(fds, flags);
}

ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags) {
  ++counts->splices;
  counts->largest_splice = std::max(counts->largest_splice, len);
  return system_calls().splice(fd_in, off_in, fd_out, off_out, len, flags);
}

}  // namespace watched

TEST_F(KernelCopy, RegularFilesGoThroughTheKernelInPiecesOfOneMiB) {
  const Bytes input = canonical({}, counting(3 * kMiB + 5));
  write_file(dir_ / "in.wav", input);
  const Counting<watched::Counts> watch(watched::counts);
  KernelCalls calls = system_calls();
  calls.splice = watched::splice;
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_with(calls, outcome));
  EXPECT_EQ(outcome, Outcome{});
  EXPECT_GT(watch.seen().splices, 0U);
  EXPECT_EQ(watch.seen().largest_splice, kMiB);
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
}

// A recording that the first read takes whole leaves the kernel nothing to
// copy: no pipe is made for it, and the bytes are the same. One byte more
// than the first read takes goes through the kernel.
TEST_F(KernelCopy, OnlyWhatTheFirstReadLeavesTakesAPipe) {
  const struct {
    std::size_t samples;
    std::size_t pipes;
  } cases[] = {{0, 0}, {10, 0}, {kFirstReadSize - 44, 0}, {kFirstReadSize - 43, 1}};
  for (const auto& c : cases) {
    const Bytes input = canonical({}, counting(c.samples));
    write_file(dir_ / "in.wav", input);
    const Counting<watched::Counts> watch(watched::counts);
    KernelCalls calls = system_calls();
    calls.pipe2 = watched::pipe2;
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(convert_with(calls, outcome));
    EXPECT_EQ(outcome, Outcome{}) << c.samples;
    EXPECT_EQ(watch.seen().pipes, c.pipes) << c.samples;
    EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output) << c.samples;
  }
}

TEST_F(KernelCopy, RegularInputFailingInTheKernelCopyIsAReadFailure) {
  const Bytes input = canonical({}, counting(3 * kMiB));
  write_file(dir_ / "in.wav", input);
  const Counting<faulty::Counts> faults(faulty::counts);
  KernelCalls calls = system_calls();
  calls.splice = faulty::splice_input_fails;
  calls.pread = faulty::pread_fails;
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_with(calls, outcome));
  EXPECT_EQ(outcome.result, Result::kReadFailure);
  // The header and what reached the output before the input failed, in order.
  const Bytes got = read_file(dir_ / "out.wav");
  const Bytes good = convert_bytes(input).output;
  EXPECT_GE(got.size(), 86U);
  EXPECT_LT(got.size(), good.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), good.begin()));
}

// The copy pipe is the conversion's own: closed when it is done, and never
// inherited by a program that the caller starts meanwhile.
namespace pipes {

std::size_t made = 0;
bool close_on_exec = true;

int pipe2(int fds[2], int flags) {
  const int made_it = system_calls().pipe2(fds, flags);
  if (made_it == 0) {
    ++made;
    for (int i = 0; i < 2; ++i) {
      close_on_exec = close_on_exec && (::fcntl(fds[i], F_GETFD) & FD_CLOEXEC) != 0;
    }
  }
  return made_it;
}

}  // namespace pipes

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    n += ::fcntl(fd, F_GETFD) != -1 ? std::size_t{1} : std::size_t{0};
  }
  return n;
}

TEST_F(KernelCopy, CopyPipeIsClosedAfterwardsAndCloseOnExec) {
  const Bytes input = canonical({}, counting(3 * kMiB));
  write_file(dir_ / "in.wav", input);
  KernelCalls calls = system_calls();
  calls.pipe2 = pipes::pipe2;
  pipes::made = 0;
  pipes::close_on_exec = true;
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 5; ++i) {
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(convert_with(calls, outcome));
    EXPECT_EQ(outcome, Outcome{});
  }
  EXPECT_EQ(pipes::made, 5U);
  EXPECT_TRUE(pipes::close_on_exec);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
}

// A splice out of the copy pipe may move part of what it holds, without
// failing: the rest is moved before the pipe is filled again. (The input
// splices here do not wait on a full pipe: a pipe left partly full fails
// them, and the copy would fall back on pread.)
namespace pieces {

std::size_t preads = 0;

ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags) {
  const bool to_output = off_in == nullptr;
  return system_calls().splice(fd_in, off_in, fd_out, off_out, to_output ? std::min<std::size_t>(len, 4099) : len,
                               to_output ? flags : flags | SPLICE_F_NONBLOCK);
}

ssize_t pread(int fd, void* buf, std::size_t count, off_t offset) {
  ++preads;
  return system_calls().pread(fd, buf, count, offset);
}

}  // namespace pieces

TEST_F(KernelCopy, OutputSplicesThatMovePartOfThePipeAreCarriedOn) {
  const Bytes input = canonical({}, counting(3 * kMiB + 5));
  write_file(dir_ / "in.wav", input);
  KernelCalls calls = system_calls();
  calls.splice = pieces::splice;
  calls.pread = pieces::pread;
  pieces::preads = 0;
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(convert_with(calls, outcome));
  EXPECT_EQ(outcome, Outcome{});
  EXPECT_EQ(pieces::preads, 0U) << "the copy fell back on pread";
  EXPECT_EQ(read_file(dir_ / "out.wav"), convert_bytes(input).output);
}

struct KernelFaultCase {
  std::string name;
  KernelCalls calls;
  Result result;
  friend void PrintTo(const KernelFaultCase& c, std::ostream* os) { *os << c.name; }
};

class KernelFault : public KernelCopy, public ::testing::WithParamInterface<KernelFaultCase> {};

TEST_P(KernelFault, NamesTheSideAtFaultAndLosesNoByte) {
  // Several rounds through the copy's pipe, from an offset inside the file.
  const Bytes input = counting(3 * 1024 * 1024 + 11);
  constexpr off_t kOffset = 70;
  const Bytes tail(input.begin() + kOffset, input.end());
  write_file(dir_ / "in.wav", input);
  Bytes buffer(std::size_t{128} * 1024);
  {
    MOLVANE_ASSERT_OPEN(in, dir_ / "in.wav", O_RDONLY);
    MOLVANE_ASSERT_OPEN(out_file, dir_ / "out.wav", O_WRONLY | O_CREAT | O_TRUNC);
    const Counting<faulty::Counts> faults(faulty::counts);
    EXPECT_EQ(splice_copy(in.fd(), kOffset, out_file.fd(), buffer, GetParam().calls), GetParam().result);
  }
  const Bytes out = read_file(dir_ / "out.wav");
  if (GetParam().result == Result::kSuccess) {
    EXPECT_EQ(out, tail);
  } else {
    // What reached the output is the start of the tail, in order.
    EXPECT_LT(out.size(), tail.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), tail.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, KernelFault,
                         ::testing::Values(KernelFaultCase{.name = "splice_stops_part_way_and_the_fallback_resumes",
                                                           .calls = {.pipe2 = system_calls().pipe2,
                                                                     .splice = faulty::splice_part_then_refuse,
                                                                     .pread = system_calls().pread,
                                                                     .write = system_calls().write},
                                                           .result = Result::kSuccess},
                                           KernelFaultCase{.name = "no_pipe_and_the_fallback_copies_it_all",
                                                           .calls = {.pipe2 = faulty::pipe_fails,
                                                                     .splice = system_calls().splice,
                                                                     .pread = system_calls().pread,
                                                                     .write = system_calls().write},
                                                           .result = Result::kSuccess},
                                           KernelFaultCase{.name = "fallback_writes_that_take_part_are_carried_on",
                                                           .calls = {.pipe2 = system_calls().pipe2,
                                                                     .splice = faulty::splice_refused,
                                                                     .pread = system_calls().pread,
                                                                     .write = faulty::write_part},
                                                           .result = Result::kSuccess},
                                           KernelFaultCase{.name = "input_fails_in_splice_and_pread",
                                                           .calls = {.pipe2 = system_calls().pipe2,
                                                                     .splice = faulty::splice_input_fails,
                                                                     .pread = faulty::pread_fails,
                                                                     .write = system_calls().write},
                                                           .result = Result::kReadFailure},
                                           KernelFaultCase{.name = "output_fails_in_splice_and_write",
                                                           .calls = {.pipe2 = system_calls().pipe2,
                                                                     .splice = faulty::splice_output_fails,
                                                                     .pread = system_calls().pread,
                                                                     .write = faulty::write_fails},
                                                           .result = Result::kWriteFailure}),
                         ByName{});
}  // namespace
}  // namespace molvane::testing

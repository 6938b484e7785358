// SPDX-License-Identifier: MIT
// Faults of the system around the binary: full disks, unwritable folders,
// odd kinds of input, an input that fails part way. In each the status and
// message tell the truth and the input is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

using Faults = MolvaneTest;

// A format chunk larger than the output stream's buffer fails while the
// header is written; a large file during the copy, inside the kernel between
// regular files and through the block copy from a FIFO; a small file at the
// flush of what the conversion had buffered before the kernel copy.
struct FullDiskCase {
  std::string name;
  Bytes (*head)();      // the RIFF header and format chunk, made when the test runs
  std::size_t samples;  // bytes of sample data after them
  bool fifo;            // the input arrives through a FIFO
  std::size_t limit;    // bytes the output may grow to (ulimit -f, in 512-byte blocks)
  friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
};

// Past the conversion's first read buffer, so the kernel copy hits it.
constexpr std::size_t kLimit = 1 << 20;

class FullDisk : public Faults, public ::testing::WithParamInterface<FullDiskCase> {
 protected:
  void SetUp() override {
    const Bytes head = GetParam().head();
    const Bytes samples = counting(GetParam().samples);
    const Bytes size = le32(static_cast<std::uint32_t>(samples.size()));
    input_ = head + text("data") + size + samples;
    whole_output_ = molvane(head, filled(34, 0), size, samples);
  }

  ProcessResult run_on_input(const ProcessOptions& options = {}) {
    if (!GetParam().fifo) {
      write_file(dir_ / "x.wav", input_);
      return run({"x.wav"}, options);
    }
    FifoWriter writer(dir_ / "x.wav", input_);
    ProcessResult r = run({"x.wav"}, options);
    writer.finish();
    return r;
  }

  Bytes input_;
  Bytes whole_output_;  // had there been room
};

TEST_P(FullDisk, DevFullIsAWriteFailure) {
  fs::create_symlink("/dev/full", dir_ / "molvane-x.wav");
  const ProcessResult r = run_on_input();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
  if (!GetParam().fifo) {
    EXPECT_EQ(read_file(dir_ / "x.wav"), input_);
  }
}

// The same on a regular file that cannot grow past the limit that a user's
// shell sets with ulimit -f: the process is not killed by SIGXFSZ, the
// message says what happened, and the file holds what fitted.
TEST_P(FullDisk, FileSizeLimitIsAWriteFailure) {
  ASSERT_EQ(GetParam().limit % 512, 0U);
  const ProcessResult r = run_on_input(in_shell("ulimit -f " + std::to_string(GetParam().limit / 512) + " && exec \"$@\""));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
  ASSERT_LT(GetParam().limit, whole_output_.size());
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            Bytes(whole_output_.begin(), whole_output_.begin() + static_cast<std::ptrdiff_t>(GetParam().limit)));
}

Bytes canonical_head() { return wav({format_chunk()}); }
Bytes large_format_head() { return wav({chunk("fmt ", format_body() + le16(60'000) + counting(kLimit + 60'000))}); }

INSTANTIATE_TEST_SUITE_P(
    Where, FullDisk,
    ::testing::Values(FullDiskCase{"in_the_header", large_format_head, 10, false, kLimit},
                      FullDiskCase{"in_the_kernel_copy", canonical_head, 3 * kLimit, false, kLimit},
                      FullDiskCase{"in_the_block_copy", canonical_head, 3 * kLimit, true, kLimit},
                      FullDiskCase{"one_byte_past_the_limit", canonical_head, kLimit - 86 + 1, false, kLimit},
                      // The whole file is read ahead before the copy, and the limit falls
                      // inside what is flushed before it.
                      FullDiskCase{"in_what_was_read_ahead", canonical_head, 1000 - 44, false, 512}),
    [](const auto& p) { return p.param.name; });

TEST_F(Faults, SmallFileOnAFullDiskFailsAtTheFinalFlush) {
  write_file(dir_ / "x.wav", canonical({}, counting(10)));
  fs::create_symlink("/dev/full", dir_ / "molvane-x.wav");
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
}

// A file system that reports a lost write only when the file is closed
// (NFS does): the close of the output decides, small file or large.
TEST_F(Faults, OutputThatFailsToCloseIsAWriteFailure) {
  for (const std::size_t samples : {std::size_t{10}, std::size_t{3} << 20}) {
    write_file(dir_ / "x.wav", canonical({}, counting(samples)));
    ProcessOptions options;
    options.closes_fail = true;
    const ProcessResult r = run({"x.wav"}, options);
    EXPECT_EQ(r.exit_status, 1) << samples;
    EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText) << samples;
  }
}

TEST_F(Faults, UnwritableFolderCannotTakeTheOutput) {
  const Bytes input = canonical({}, counting(10));
  write_file(dir_ / "x.wav", input);
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_ / "x.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const ProcessResult r = run({"x.wav"}, as_nobody());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + "Could not open molvane-x.wav\n");
  EXPECT_EQ(read_file(dir_ / "x.wav"), input);
}

// A folder opens for reading but yields no bytes: the header cannot be read.
TEST_F(Faults, FolderAsInputHasNoHeader) {
  fs::create_directory(dir_ / "rec");
  const ProcessResult r = run({"rec"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("rec", "molvane-rec") + "Error in .wav file header [0]");
}

TEST_F(Faults, FifoInputIsReadInOnePass) {
  const Bytes input = wav({format_chunk({3, 2, 48000, 8, 32}), chunk("LIST", counting(70'001)),
                           chunk("rcvr", filled(34, 0x5A)), chunk("data", counting(600'000))});
  FifoWriter writer(dir_ / "x.wav", input);
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(writer.finish(), input.size());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav"));
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0x5A), le32(600'000), counting(600'000)));
}

// True while process `pid` waits in read(2) on a descriptor open on `path`.
bool blocked_reading(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const Bytes syscall = read_file(proc + "/syscall");
  long number = -1;
  unsigned long fd = 0;
  if (std::sscanf(std::string(syscall.begin(), syscall.end()).c_str(), "%ld %lx", &number, &fd) != 2 ||
      number != SYS_read) {
    return false;
  }
  std::error_code ec;
  return fs::read_symlink(proc + "/fd/" + std::to_string(fd), ec) == path;
}

// A terminal whose other side hangs up answers reads with EIO: a real read
// error part way through the samples, after the header has gone through.
TEST_F(Faults, InputThatFailsPartWayIsAReadFailure) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Only this side may hold the master: the hang-up comes when it closes.
  ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  // Kept open here to watch the terminal's input queue; not passed on.
  const int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave_fd, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave_fd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave_fd, TCSANOW, &raw), 0);
  // The output of "/dev/pts/N" is "molvane-/dev/pts/N".
  fs::create_directories(dir_ / "molvane-" / "dev" / "pts");

  const Bytes samples = counting(1000);
  const Bytes input = canonical({}, samples);
  // The whole input waits in the terminal before molvane starts, so that
  // an empty queue afterwards means it has taken every byte.
  ASSERT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  const auto queued = [&] {
    int n = -1;
    return ::ioctl(slave_fd, FIONREAD, &n) == 0 ? n : -1;
  };
  for (int waited_ms = 0; queued() != static_cast<int>(input.size()) && waited_ms < 10'000; ++waited_ms) {
    ::usleep(1000);
  }
  ASSERT_EQ(queued(), static_cast<int>(input.size()));
  // Hang up once molvane has taken every byte and waits in read(2) for more:
  // the read then fails with EIO. (A hang-up while it is between reads would
  // make its next read see the end of the input instead.)
  bool blocked = false;
  ProcessOptions options;
  options.while_running = [&](pid_t pid) {
    for (int waited_ms = 0; !(blocked = blocked_reading(pid, slave)) && waited_ms < 30'000; ++waited_ms) {
      ::usleep(1000);
    }
    ::close(master);
  };
  const ProcessResult r = run({slave}, options);
  ::close(slave_fd);
  ASSERT_TRUE(blocked) << "molvane never waited in read(2) on " << slave;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner(slave, "molvane-" + slave) + kReadFailureText);
  // Every byte read before the failure is in the output.
  EXPECT_EQ(read_file(dir_ / ("molvane-" + slave)),
            molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0), le32(1000), samples));
}

}  // namespace
}  // namespace molvane::testing

// Faults of the system around the binary: full disks, unwritable folders,
// odd kinds of input, an input that fails part way. In each the status and
// message tell the truth and the input is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

using Faults = MolvaneTest;

// A format chunk larger than the output stream's buffer fails while the
// header is written, a large file during the copy, a tiny one only when the
// output is flushed at the end.
struct FullDiskCase {
  std::string name;
  Bytes input;
  friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
};

// Past the conversion's first read buffer, so the kernel copy hits it.
constexpr std::size_t kLimit = 1 << 20;

class FullDisk : public Faults, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, DevFullIsAWriteFailure) {
  write_file(dir_ / "x.wav", GetParam().input);
  fs::create_symlink("/dev/full", dir_ / "molvane-x.wav");
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
  EXPECT_EQ(read_file(dir_ / "x.wav"), GetParam().input);
}

// The same on a regular file that cannot grow past a limit: the kernel copy
// and its fallback must fail the same way.
TEST_P(FullDisk, FileSizeLimitIsAWriteFailure) {
  write_file(dir_ / "x.wav", GetParam().input);
  const ProcessResult r = run({"x.wav"}, {.file_size_limit = kLimit, .unprivileged = false});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
  EXPECT_EQ(read_file(dir_ / "x.wav"), GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Where, FullDisk,
    ::testing::Values(FullDiskCase{"in_the_header",
                                   wav({chunk("fmt ", format_body() + le16(60'000) + counting(kLimit + 60'000)),
                                        chunk("data", counting(10))})},
                      FullDiskCase{"in_the_copy", canonical({}, counting(3 * kLimit))},
                      FullDiskCase{"one_byte_past_the_limit", canonical({}, counting(kLimit - 86 + 1))}),
    [](const auto& p) { return p.param.name; });

TEST_F(Faults, SmallFileOnAFullDiskFailsAtTheFinalFlush) {
  write_file(dir_ / "x.wav", canonical({}, counting(10)));
  fs::create_symlink("/dev/full", dir_ / "molvane-x.wav");
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
}

TEST_F(Faults, UnwritableFolderCannotTakeTheOutput) {
  const Bytes input = canonical({}, counting(10));
  write_file(dir_ / "x.wav", input);
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_ / "x.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const ProcessResult r = run({"x.wav"}, {.file_size_limit = 0, .unprivileged = true});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + "Could not open molvane-x.wav\n");
  EXPECT_EQ(read_file(dir_ / "x.wav"), input);
}

TEST_F(Faults, MissingOutputFolderCannotTakeTheOutput) {
  fs::create_directories(dir_ / "rec");
  write_file(dir_ / "rec" / "x.wav", canonical({}, counting(10)));
  const ProcessResult r = run({"rec/x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("rec/x.wav", "molvane-rec/x.wav") + "Could not open molvane-rec/x.wav\n");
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
  ASSERT_EQ(::mkfifo((dir_ / "x.wav").c_str(), 0600), 0);
  std::thread writer([&] { write_file(dir_ / "x.wav", input); });
  const ProcessResult r = run({"x.wav"});
  writer.join();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav"));
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0x5A), le32(600'000), counting(600'000)));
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
  const int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave_fd, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave_fd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave_fd, TCSANOW, &raw), 0);
  ::close(slave_fd);
  // The output of "/dev/pts/N" is "molvane-/dev/pts/N".
  fs::create_directories(dir_ / "molvane-" / "dev" / "pts");

  const Bytes input = canonical({}, counting(1000));
  std::thread writer([&] {
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = ::write(master, input.data() + done, input.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::usleep(200'000);  // let the reader drain the terminal before the hang-up
    ::close(master);
  });
  const ProcessResult r = run({slave});
  writer.join();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner(slave, "molvane-" + slave) + kReadFailureText);
}

}  // namespace
}  // namespace molvane::testing

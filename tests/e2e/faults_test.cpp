// SPDX-License-Identifier: MIT
// Faults of the system around the binary: full disks, unwritable folders,
// odd kinds of input, an input that fails part way. In each the status and
// message tell the truth and the input is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "convert/handover.hpp"
#include "process.hpp"
#include "support/cases.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

using Faults = MolvaneTest;

// A format chunk larger than the header writer gathers fails while the
// header is written; a large file during the copy, inside the kernel between
// regular files and through the block copy from a FIFO; a small file where
// the header and the bytes read ahead of the samples are written.
struct FullDiskCase {
  std::string name;
  Bytes (*head)();      // the RIFF header and format chunk, made when the test runs
  std::size_t samples;  // bytes of sample data after them
  bool fifo;            // the input arrives through a FIFO
  std::size_t limit;    // bytes the output may grow to (ulimit -f, in 512-byte blocks)
  bool in_the_copy;     // the limit lies past what the first read puts out
  friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
};

// Past what the conversion's first read puts out (the header and the bytes
// read ahead of the samples), so that the sample copy itself hits it.
constexpr std::size_t kLimit = 2 * kBufferSize;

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
  const ProcessResult r =
      run_on_input(in_shell("ulimit -f " + std::to_string(GetParam().limit / 512) + " && exec \"$@\""));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
  ASSERT_LT(GetParam().limit, whole_output_.size());
  if (GetParam().in_the_copy) {
    // No read takes more than the buffer; the output grows by the receiver
    // chunk: a limit past both is met by the copy's own writes.
    ASSERT_GT(GetParam().limit, kBufferSize + 42);
  }
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            Bytes(whole_output_.begin(), whole_output_.begin() + static_cast<std::ptrdiff_t>(GetParam().limit)));
}

Bytes canonical_head() { return wav({format_chunk()}); }
Bytes large_format_head() { return wav({chunk("fmt ", format_body() + le16(60'000) + counting(kLimit + 60'000))}); }

INSTANTIATE_TEST_SUITE_P(
    Where, FullDisk,
    ::testing::Values(FullDiskCase{"in_the_header", large_format_head, 10, false, kLimit, false},
                      FullDiskCase{"in_the_kernel_copy", canonical_head, 3 * kLimit, false, kLimit, true},
                      FullDiskCase{"in_the_block_copy", canonical_head, 3 * kLimit, true, kLimit, true},
                      FullDiskCase{"one_byte_past_the_limit", canonical_head, kLimit - 86 + 1, false, kLimit, true},
                      // The whole file is read ahead before the copy, and the limit falls
                      // inside the header and those bytes, written first.
                      FullDiskCase{"in_what_was_read_ahead", canonical_head, 1000 - 44, false, 512, false}),
    ByName{});

TEST_F(Faults, SmallFileOnAFullDiskIsAWriteFailure) {
  write_file(dir_ / "x.wav", canonical({}, counting(10)));
  fs::create_symlink("/dev/full", dir_ / "molvane-x.wav");
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + kWriteFailureText);
}

// A file system that reports a lost write only when the file is closed
// (NFS does): the close of the output decides, small file or large.
TEST_F(Faults, OutputThatFailsToCloseIsAWriteFailure) {
  if (!std::string_view{MOLVANE_EMULATOR}.empty()) {
    GTEST_SKIP() << "under " << MOLVANE_EMULATOR << ", whose own files are closed through the same filter";
  }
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
// A folder is no file to read a recording from, even though it opens.
TEST_F(Faults, FolderAsInputCannotBeOpened) {
  fs::create_directory(dir_ / "rec");
  const ProcessResult r = run({"rec"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("rec", "molvane-rec") + "Could not open rec");
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"rec"});
}

// The process as services, batch scripts and schedulers start and stop it:
// closed standard descriptors, a small stack, a file-size limit on the
// console's file, pipes without a reader, a kill part way. The shell runs
// molvane as "$@" in the test's folder, which holds the input x.wav; the
// output must be molvane-x.wav.
enum class Console : std::uint8_t {
  kNothing,  // the console is elsewhere (closed, a full file, a broken pipe)
  kBanner,   // the banner alone
  kBannerAndWriteFailure,
  kUsage,
};

struct EdgeCase {
  std::string name;
  std::string shell;
  std::vector<std::string> args;
  Bytes (*input)();  // written to the input's name before the run; none for a missing input
  int status;
  Console console;
  // How much of the memory conversion's output the output file must hold:
  // some bytes or all of it (kWhole); none: molvane makes no output file.
  std::optional<std::size_t> output;
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::size_t kWhole = SIZE_MAX;
// A name whose banner just fits the console's buffer (glibc's 8 KiB when
// the descriptor is closed), so that the error line after it makes the
// buffer go out while the files are open. The shell puts x.wav there and
// its output back as molvane-x.wav.
std::string deep_name() {
  std::string name;
  for (int level = 0; level < 370; ++level) {
    name += "dddddddddd/";
  }
  return name + "x.wav";
}
const std::string kDeepInput =
    "for name; do :; done\n"  // the last argument: the input's name
    "mkdir -p \"$(dirname \"$name\")\" \"$(dirname \"molvane-$name\")\" && mv x.wav \"$name\" || exit 99\n"
    "(exec 0<&- 1>&- && exec \"$@\"); status=$?\n"
    "mv \"$name\" x.wav && mv \"molvane-$name\" molvane-x.wav; exit $status";

class ProcessEdge : public Faults, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ProcessEdge, EndsWithItsOwnStatusAndItsOwnBytes) {
  const EdgeCase& c = GetParam();
  const std::string in_name = "x.wav";
  const std::string named = c.args.empty() ? in_name : c.args.front();
  const Bytes input = c.input != nullptr ? c.input() : Bytes{};
  if (c.input != nullptr) {
    write_file(dir_ / in_name, input);
  }
  const ProcessResult r = run(c.args, in_shell(c.shell));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, c.status);
  const std::string out_name = "molvane-" + in_name;
  switch (c.console) {
    case Console::kNothing:
      EXPECT_EQ(r.out, "");
      break;
    case Console::kBanner:
      EXPECT_EQ(r.out, banner(named, "molvane-" + named));
      break;
    case Console::kBannerAndWriteFailure:
      EXPECT_EQ(r.out, banner(named, "molvane-" + named) + kWriteFailureText);
      break;
    case Console::kUsage:
      EXPECT_EQ(r.out, "Give a single filename as argument to this program. (ex sim.wav)");
      break;
  }
  if (!c.output) {
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir_ / out_name)));
  } else if (fs::is_regular_file(dir_ / out_name)) {
    const Bytes whole = convert_bytes(input).output;
    const std::size_t size = std::min(*c.output, whole.size());
    EXPECT_EQ(read_file(dir_ / out_name), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
  }
  if (c.input != nullptr && fs::is_regular_file(dir_ / in_name)) {  // not replaced by the shell
    EXPECT_EQ(read_file(dir_ / in_name), input);
  }
}

Bytes ends_after_format() { return wav({format_chunk()}); }  // header error 12 after 36 bytes
Bytes small_recording() { return canonical({}, counting(1000)); }
Bytes large_recording() { return canonical({}, counting(std::size_t{3} << 20)); }

// A full log file at the shell's file-size limit takes no more console text.
const std::string kConsoleAtItsLimit = "head -c 2000 /dev/zero > big.log && ulimit -f 1 && exec \"$@\" >> big.log";
// Standard output a pipe whose reader has gone.
const std::string kConsoleWithoutReader = "mkfifo console && exec 3<>console && exec 1>console 3<&- && \"$@\"; exit $?";

INSTANTIATE_TEST_SUITE_P(
    Edges, ProcessEdge,
    ::testing::Values(
        // Opened as descriptor 1, the output would take the console text.
        EdgeCase{.name = "closed_standard_input_and_output",
                 .shell = kDeepInput,
                 .args = {deep_name()},
                 .input = ends_after_format,
                 .status = 1,
                 .console = Console::kNothing,
                 .output = 36},
        EdgeCase{.name = "closed_standard_error",
                 .shell = "exec 2>&- && exec \"$@\"",
                 .args = {"x.wav"},
                 .input = small_recording,
                 .status = 0,
                 .console = Console::kBanner,
                 .output = kWhole},
        EdgeCase{.name = "stack_of_32_KiB",
                 .shell = "ulimit -s 32 && exec \"$@\"",
                 .args = {"x.wav"},
                 .input = large_recording,
                 .status = 0,
                 .console = Console::kBanner,
                 .output = kWhole},
        EdgeCase{.name = "usage_to_a_console_at_its_size_limit",
                 .shell = kConsoleAtItsLimit,
                 .args = {},
                 .input = small_recording,
                 .status = 0,
                 .console = Console::kNothing,
                 .output = std::nullopt},
        EdgeCase{.name = "missing_input_with_a_console_at_its_size_limit",
                 .shell = kConsoleAtItsLimit,
                 .args = {"nothere.wav"},
                 .input = nullptr,
                 .status = 1,
                 .console = Console::kNothing,
                 .output = std::nullopt},
        EdgeCase{.name = "output_that_is_the_input_with_a_console_at_its_size_limit",
                 .shell = "ln -s x.wav molvane-x.wav && " + kConsoleAtItsLimit,
                 .args = {"x.wav"},
                 .input = small_recording,
                 .status = 1,
                 .console = Console::kNothing,
                 .output = std::nullopt},
        EdgeCase{.name = "console_pipe_without_reader",
                 .shell = kConsoleWithoutReader,
                 .args = {"x.wav"},
                 .input = large_recording,
                 .status = 0,
                 .console = Console::kNothing,
                 .output = kWhole},
        // The output a FIFO whose reader takes 100 bytes and leaves.
        EdgeCase{
            .name = "output_pipe_whose_reader_leaves",
            .shell = "mkfifo molvane-x.wav && { timeout 60 head -c 100 molvane-x.wav > /dev/null & } && exec \"$@\"",
            .args = {"x.wav"},
            .input = large_recording,
            .status = 1,
            .console = Console::kBannerAndWriteFailure,
            .output = kWhole},
        // Killed while it waits for its input (a FIFO nobody writes to): the
        // log, a file, names the recording. The shell exits with the status a
        // shell gives a job ended by SIGTERM.
        EdgeCase{.name = "killed_part_way_with_the_console_in_a_file",
                 .shell = "rm x.wav && mkfifo x.wav && exec 3<>x.wav && { \"$@\" > log & } && i=0 &&\n"
                          "while [ ! -s log ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
                          "kill -TERM $! && wait $! 2>/dev/null; status=$?; cat log; exit $status",
                 .args = {"x.wav"},
                 .input = small_recording,
                 .status = 128 + SIGTERM,
                 .console = Console::kBanner,
                 .output = 0}),
    ByName{});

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

// The system call a process is in (the kernel's number for it) and its
// first argument, from /proc/PID/syscall; number -1 when it is in none.
struct InSyscall {
  long number = -1;
  unsigned long first = 0;
};
InSyscall in_syscall(const std::string& pid) {
  const Bytes text = read_file("/proc/" + pid + "/syscall");
  InSyscall call;
  if (std::sscanf(std::string(text.begin(), text.end()).c_str(), "%ld %lx", &call.number, &call.first) != 2) {
    call.number = -1;
  }
  return call;
}

// The kernel's number for read(2), as /proc shows it: reading one's own
// /proc/self/syscall is a read. (Under qemu-user, which runs this test too
// in a cross build, the kernel's numbers are the host's, not the target's.)
long read_syscall_number() {
  static const long number = in_syscall("self").number;
  return number;
}

// True while process `pid` waits in read(2) on a descriptor open on `path`.
bool blocked_reading(pid_t pid, const std::string& path) {
  const std::string id = std::to_string(pid);
  const InSyscall call = in_syscall(id);
  std::error_code ec;
  return call.number == read_syscall_number() &&
         fs::read_symlink("/proc/" + id + "/fd/" + std::to_string(call.first), ec) == path;
}

// Waits up to 30 s for `pid` to wait in read(2) on `path`; false if it never does.
bool wait_until_reading(pid_t pid, const std::string& path) {
  for (int waited_ms = 0; waited_ms < 30'000; ++waited_ms) {
    if (blocked_reading(pid, path)) {
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

// Started with standard input and output closed, molvane opens its input
// and output as other descriptors: 0 and 1 are /dev/null while it runs. It
// is looked at while it waits for its input, a FIFO that the shell holds
// open and never writes, and then killed.
TEST_F(Faults, ClosedStandardDescriptorsAreNeverItsFiles) {
  const std::string fifo = (dir_ / "x.wav").string();
  ProcessOptions options = in_shell("mkfifo x.wav && exec 3<>x.wav && exec 0<&- 1>&- && exec \"$@\"");
  bool blocked = false;
  std::string standard_in;
  std::string standard_out;
  options.while_running = [&](pid_t pid) {
    blocked = wait_until_reading(pid, fifo);
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    standard_in = fs::read_symlink(fds + "0", ec).string();
    standard_out = fs::read_symlink(fds + "1", ec).string();
    ::kill(pid, SIGKILL);
  };
  const ProcessResult r = run({"x.wav"}, options);
  ASSERT_TRUE(blocked) << "molvane never waited in read(2) on " << fifo;
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(standard_in, "/dev/null");
  EXPECT_EQ(standard_out, "/dev/null");
}

// A recorder that has written part of a recording into a FIFO and is still
// at it (it holds the FIFO open): while molvane waits for more, its output
// holds the conversion of every byte it was given, and stopping it then with
// Ctrl-C keeps all of them.
TEST_F(Faults, WhileItWaitsForTheRecorderItsOutputHoldsAllItWasGiven) {
  const std::string fifo = (dir_ / "x.wav").string();
  // Ends inside a page of the output, and fits in the FIFO.
  const Bytes samples = counting(10'001);
  const Bytes input = canonical({}, samples);
  write_file(dir_ / "given.bin", input);
  ProcessOptions options = in_shell("mkfifo x.wav && exec 3<>x.wav && cat given.bin >&3 && exec \"$@\"");
  bool waited = false;
  Bytes output_while_waiting;
  options.while_running = [&](pid_t pid) {
    // Waiting in read(2) with nothing left in the FIFO: it has taken every byte.
    for (int waited_ms = 0; !waited && waited_ms < 30'000; ++waited_ms) {
      const int probe = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      int queued = -1;
      waited = probe >= 0 && ::ioctl(probe, FIONREAD, &queued) == 0 && queued == 0 && blocked_reading(pid, fifo);
      if (probe >= 0) {
        ::close(probe);
      }
      ::usleep(1000);
    }
    output_while_waiting = read_file(dir_ / "molvane-x.wav");
    ::kill(pid, SIGINT);
  };
  const ProcessResult r = run({"x.wav"}, options);
  ASSERT_TRUE(waited) << "molvane never waited in read(2) on " << fifo << " with the FIFO empty";
  EXPECT_EQ(r.signal, SIGINT);
  const Bytes expected = molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0), le32(10'001), samples);
  EXPECT_EQ(output_while_waiting, expected);
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"), expected);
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
    blocked = wait_until_reading(pid, slave);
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

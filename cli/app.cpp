// SPDX-License-Identifier: MIT
#include "app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"

namespace molvane::cli {
namespace {

// Every text the program prints. Most end without a newline on purpose:
// scripts match them as they stand.
constexpr const char* kUsage = "Give a single filename as argument to this program. (ex sim.wav)";
constexpr const char* kBanner = "\n Convert %s to Molvane format (%s)\n\n";
constexpr const char* kCannotOpenInput = "Could not open %s";
constexpr const char* kCannotOpenOutput = "Could not open %s\n";
constexpr const char* kUnknownFormatTag = "Unknown wFormatTag.";
constexpr const char* kHeaderError = "Error in .wav file header [%d]";
constexpr const char* kWriteFailure = "\nERROR: Failed to write output file.\n";
constexpr const char* kReadFailure = "\nERROR: Failed to read input file.\n";

// A new output file: read and write for everyone the umask allows.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// An open file descriptor, closed when it goes out of scope unless closed
// before.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

  // Closes the file and reports whether everything written reached it.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// The process as a batch script, a service manager or a scheduler may start
// it, made safe before anything is opened or written:
//  - standard input, output or error closed: each is opened on /dev/null,
//    so that no file the program opens becomes one of them (the output file
//    as descriptor 1 would take the console text);
//  - a write past the shell's file-size limit (ulimit -f) fails with EFBIG
//    and is reported, instead of SIGXFSZ ending the process;
//  - a write to a pipe without a reader fails with EPIPE: the console's is
//    ignored (it is informational), the output's is the write failure,
//    instead of SIGPIPE ending the process.
void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor: the one just found closed.
      ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// What the input turned out to be once open.
enum class InputKind : std::uint8_t { kReadable, kFolder, kTheOutput };

// A folder opens for reading but is no recording. An output name that leads
// to the very file the input is (a hard or symbolic link) would truncate the
// input when opened for writing.
InputKind examine(int in_fd, const std::string& out_name) {
  if (describe(in_fd).type == Descriptor::Type::kFolder) {
    return InputKind::kFolder;
  }
  return same_file(in_fd, out_name.c_str()) ? InputKind::kTheOutput : InputKind::kReadable;
}

int report(const Outcome& outcome) {
  std::fputs(outcome_text(outcome).c_str(), stdout);
  return outcome.result == Result::kSuccess ? kExitSuccess : kExitFailure;
}

}  // namespace

std::string outcome_text(const Outcome& outcome) {
  switch (outcome.result) {
    case Result::kSuccess:
      return {};
    case Result::kHeaderError: {
      std::string text = outcome.code == HeaderError::kUnknownFormatTag ? kUnknownFormatTag : "";
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(), kHeaderError, code_number(outcome.code));
      return text + line.data();
    }
    case Result::kWriteFailure:
      return kWriteFailure;
    case Result::kReadFailure:
      return kReadFailure;
  }
  return kWriteFailure;
}

std::string output_name(std::string_view input_name) {
  std::string name = "molvane-";
  name += input_name;
  return name;
}

int run(std::span<const char* const> args) {
  prepare_process();
  if (args.size() != 2) {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  const char* input_name = args[1];
  const std::string out_name = output_name(input_name);
  std::printf(kBanner, input_name, out_name.c_str());
  // On the console before any file is opened, so that a log written to a
  // file names the recording even when the run is killed part way.
  std::fflush(stdout);

  File in{::open(input_name, O_RDONLY)};
  const InputKind kind = in ? examine(in.get(), out_name) : InputKind::kReadable;
  if (!in || kind == InputKind::kFolder) {
    std::printf(kCannotOpenInput, input_name);
    return kExitFailure;
  }
  if (kind == InputKind::kTheOutput) {
    std::printf(kCannotOpenOutput, out_name.c_str());
    return kExitFailure;
  }
  File out{::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode)};
  if (!out) {
    std::printf(kCannotOpenOutput, out_name.c_str());
    return kExitFailure;
  }
  FileInput input{in.get()};
  FileOutput output{out.get()};
  Outcome outcome = convert(input, output);
  if (outcome.result == Result::kSuccess && !out.close()) {
    outcome = Outcome{Result::kWriteFailure};
  }
  return report(outcome);
}

}  // namespace molvane::cli

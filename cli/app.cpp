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
#include <cstdlib>
#include <cstring>
#include <utility>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"

namespace molvane::cli {
namespace {

// Every text the program prints. Most end without a newline on purpose:
// scripts match them as they stand.
constexpr const char* kUsage = "Give a single filename as argument to this program. (ex sim.wav)";
constexpr const char* kBanner = "\n Convert %s to Molvane format (%s%s)\n\n";
constexpr const char* kCannotOpenInput = "Could not open %s";
constexpr const char* kCannotOpenOutput = "Could not open %s%s\n";

// The output is named "molvane-" and the argument exactly as typed:
// "rec/a.wav" gives "molvane-rec/a.wav", a file inside a folder named
// "molvane-rec".
constexpr const char* kOutputPrefix = "molvane-";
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

// The output's name, "molvane-" and the argument, on the heap: an argument
// may be as long as the system lets a command line be.
class OutputName {
 public:
  explicit OutputName(const char* input_name) {
    const std::size_t prefix = std::strlen(kOutputPrefix);
    const std::size_t input = std::strlen(input_name);
    text_ = static_cast<char*>(std::malloc(prefix + input + 1));
    if (text_ != nullptr) {
      std::memcpy(text_, kOutputPrefix, prefix);
      std::memcpy(text_ + prefix, input_name, input + 1);
    }
  }
  ~OutputName() { std::free(text_); }
  OutputName(const OutputName&) = delete;
  OutputName& operator=(const OutputName&) = delete;

  // Null when there was no memory for it.
  [[nodiscard]] const char* c_str() const { return text_; }

 private:
  char* text_ = nullptr;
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
InputKind examine(int in_fd, const char* out_name) {
  if (describe(in_fd).type == Descriptor::Type::kFolder) {
    return InputKind::kFolder;
  }
  return same_file(in_fd, out_name) ? InputKind::kTheOutput : InputKind::kReadable;
}

int report(const Outcome& outcome) {
  std::fputs(outcome_text(outcome).c_str(), stdout);
  return outcome.result == Result::kSuccess ? kExitSuccess : kExitFailure;
}

}  // namespace

OutcomeText outcome_text(const Outcome& outcome) {
  OutcomeText text;
  switch (outcome.result) {
    case Result::kSuccess:
      break;
    case Result::kHeaderError: {
      const char* prefix = outcome.code == HeaderError::kUnknownFormatTag ? kUnknownFormatTag : "";
      const auto n = static_cast<std::size_t>(std::snprintf(text.chars.data(), text.chars.size(), "%s", prefix));
      std::snprintf(text.chars.data() + n, text.chars.size() - n, kHeaderError, code_number(outcome.code));
      break;
    }
    case Result::kWriteFailure:
      std::snprintf(text.chars.data(), text.chars.size(), "%s", kWriteFailure);
      break;
    case Result::kReadFailure:
    case Result::kNoMemory:  // nothing could be read without the buffer
      std::snprintf(text.chars.data(), text.chars.size(), "%s", kReadFailure);
      break;
  }
  return text;
}

int run(std::span<const char* const> args) {
  prepare_process();
  if (args.size() != 2) {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  const char* input_name = args[1];
  std::printf(kBanner, input_name, kOutputPrefix, input_name);
  // On the console before any file is opened, so that a log written to a
  // file names the recording even when the run is killed part way.
  std::fflush(stdout);

  const OutputName out_name(input_name);
  if (out_name.c_str() == nullptr) {
    std::printf(kCannotOpenOutput, kOutputPrefix, input_name);
    return kExitFailure;
  }
  File in{::open(input_name, O_RDONLY)};
  const InputKind kind = in ? examine(in.get(), out_name.c_str()) : InputKind::kReadable;
  if (!in || kind == InputKind::kFolder) {
    std::printf(kCannotOpenInput, input_name);
    return kExitFailure;
  }
  if (kind == InputKind::kTheOutput) {
    std::printf(kCannotOpenOutput, kOutputPrefix, input_name);
    return kExitFailure;
  }
  File out{::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode)};
  if (!out) {
    std::printf(kCannotOpenOutput, kOutputPrefix, input_name);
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

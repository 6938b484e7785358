// SPDX-License-Identifier: MIT
#include "app.hpp"

#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "convert/convert.hpp"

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

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// An open stream, closed when it goes out of scope unless closed before.
class File {
 public:
  explicit File(std::FILE* f) : f_(f) {}
  ~File() {
    if (f_ != nullptr) {
      std::fclose(f_);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const { return f_ != nullptr; }
  [[nodiscard]] std::FILE* get() const { return f_; }

  // Closes the stream and reports whether everything written reached the file.
  bool close() { return std::fclose(std::exchange(f_, nullptr)) == 0; }

 private:
  std::FILE* f_;
};

// True when `path` names the very file that `in` has open (through a hard or
// symbolic link), so that opening it for writing would truncate the input.
bool is_same_file(std::FILE* in, const std::string& path) {
  struct stat in_st {};
  struct stat path_st {};
  return ::fstat(::fileno(in), &in_st) == 0 && ::stat(path.c_str(), &path_st) == 0 && in_st.st_dev == path_st.st_dev &&
         in_st.st_ino == path_st.st_ino;
}

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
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
  if (args.size() != 2) {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  const char* input_name = args[1];
  const std::string out_name = output_name(input_name);
  std::printf(kBanner, input_name, out_name.c_str());

  File in{std::fopen(input_name, "rb")};
  if (!in) {
    std::printf(kCannotOpenInput, input_name);
    return kExitFailure;
  }
  if (is_same_file(in.get(), out_name)) {
    std::printf(kCannotOpenOutput, out_name.c_str());
    return kExitFailure;
  }
  // A write past the shell's file-size limit (ulimit -f) must fail with
  // EFBIG and be reported, not end the process with SIGXFSZ.
  ignore_file_size_signal();
  File out{std::fopen(out_name.c_str(), "wb")};
  if (!out) {
    std::printf(kCannotOpenOutput, out_name.c_str());
    return kExitFailure;
  }
  Outcome outcome = convert(in.get(), out.get());
  if (outcome.result == Result::kSuccess && !out.close()) {
    outcome = Outcome{Result::kWriteFailure};
  }
  return report(outcome);
}

}  // namespace molvane::cli

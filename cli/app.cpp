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
#include <string_view>

#include "convert/convert.hpp"
#include "convert/file_job.hpp"
#include "convert/program.hpp"
#include "convert/texts.hpp"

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
// The frames around the conversion's own texts (convert/texts.hpp): a header
// error's sentence without its full stop, then the code; a failure's
// sentence between line breaks.
constexpr const char* kHeaderError = "%s%.*s [%d]";
constexpr const char* kFailure = "\nERROR: %s\n";

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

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
      const std::string_view sentence = result_text(Result::kHeaderError);
      std::snprintf(text.chars.data(), text.chars.size(), kHeaderError, prefix, static_cast<int>(sentence.size() - 1),
                    sentence.data(), code_number(outcome.code));
      break;
    }
    case Result::kReadFailure:
    case Result::kNoMemory:  // nothing could be read without the buffer
      std::snprintf(text.chars.data(), text.chars.size(), kFailure, result_text(Result::kReadFailure));
      break;
    default:  // the write failures; the command reports its failed opens itself
      std::snprintf(text.chars.data(), text.chars.size(), kFailure, result_text(Result::kWriteFailure));
      break;
  }
  return text;
}

int run(std::span<const char* const> args) {
  prepare_program();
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
  const Outcome outcome = convert_file({.input = input_name, .output = out_name.c_str()});
  switch (outcome.result) {
    case Result::kInputUnopened:
      std::printf(kCannotOpenInput, input_name);
      return kExitFailure;
    case Result::kSameFile:
    case Result::kOutputUnopened:
      std::printf(kCannotOpenOutput, kOutputPrefix, input_name);
      return kExitFailure;
    default:
      break;
  }
  return report(outcome);
}

}  // namespace molvane::cli

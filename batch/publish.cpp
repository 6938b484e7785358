// SPDX-License-Identifier: MIT
#include "publish.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "convert/file_job.hpp"
#include "walk.hpp"

namespace molvane::batch {
namespace {

// Tries at a temporary name that is taken already (only a name planted
// there or an astronomically unlikely repeat are): each is a fresh one.
constexpr int kNameTries = 16;

// 16 random hexadecimal digits, from a generator each thread seeds from
// the system's randomness once.
std::string random_part() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64{seed};
  }()};
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
  return digits;
}

// The end of the folder part of `path` ("rec/" of "rec/a.wav"; none of "a.wav").
std::string::size_type file_name_start(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Whether the conversion got as far as creating its output.
bool created_output(Result result) {
  switch (result) {
    case Result::kInputUnopened:
    case Result::kSameFile:
    case Result::kOutputUnopened:
    case Result::kBadArgument:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string output_name(const std::string& input) {
  const std::string::size_type start = file_name_start(input);
  std::string output = input.substr(0, start);
  output += kOutputPrefix;
  output.append(input, start);
  return output;
}

Existing look_at(const std::string& output, int& error) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) ? Existing::kOutput : Existing::kMissing;
  }
  error = errno;
  return error == ENAMETOOLONG ? Existing::kRefused : Existing::kMissing;
}

Outcome convert_and_publish(const std::string& input, const std::string& output, int stop_fd) {
  const std::string folder = output.substr(0, file_name_start(output));
  for (int tries = 1;; ++tries) {
    std::string temporary = folder;
    temporary += kTemporaryPrefix;
    temporary += random_part();
    Outcome outcome =
        convert_file({.input = input.c_str(), .output = temporary.c_str(), .exclusive = true, .stop_fd = stop_fd});
    if (outcome.result == Result::kOutputUnopened && outcome.error == EEXIST && tries < kNameTries) {
      continue;
    }
    if (!created_output(outcome.result)) {
      return outcome;
    }
    if (outcome.result == Result::kSuccess) {
      if (::rename(temporary.c_str(), output.c_str()) == 0) {
        return outcome;
      }
      outcome = Outcome{Result::kOutputUnopened, HeaderError::kNoRiffTag, errno};
    }
    ::unlink(temporary.c_str());
    return outcome;
  }
}

}  // namespace molvane::batch

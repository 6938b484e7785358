// SPDX-License-Identifier: MIT
// One recording converted and published: written under a temporary name in
// its output's folder and renamed to the output's name only once whole.
#pragma once

#include <string>

#include "convert/outcome.hpp"

namespace molvane::batch {

// The output's name: "molvane-" in front of the input's file name, in the
// input's folder ("rec/a.wav" gives "rec/molvane-a.wav").
std::string output_name(const std::string& input);

enum class Existing {
  kMissing,  // nothing there, or something that is not an output (a link, a folder)
  kOutput,   // a regular file: the output of an earlier run
  kRefused,  // the name cannot be made (too long): `error` says why
};

// What is at an output's name, not following a link.
Existing look_at(const std::string& output, int& error);

// Converts `input` (convert/file_job.hpp) into a new file beside `output`
// that nothing else can have made (O_EXCL, a fresh random name; a link
// planted there is not followed) and, after the conversion and the close
// succeeded, renames it to `output`, replacing whatever is there without
// following it. After any failure the temporary file is removed; nothing
// else is. A rename that fails is kOutputUnopened with its error number.
// `stop_fd` as in FileJob: a conversion it stops is kStopped, its file
// removed.
Outcome convert_and_publish(const std::string& input, const std::string& output, int stop_fd);

}  // namespace molvane::batch

// SPDX-License-Identifier: MIT
// The file job: one recording converted from a path to a path, with the
// rules every face of the program follows for files (the command, the C
// library's molvane_convert_file, the Python module's convert(), the batch
// program).
#pragma once

#include "outcome.hpp"

namespace molvane {

struct FileJob {
  const char* input = nullptr;
  const char* output = nullptr;
  // Create the output only where nothing is at its name yet (O_EXCL: not
  // through a symbolic link either), as a temporary name must be made.
  // Otherwise an existing output is truncated and written anew.
  bool exclusive = false;
  // Ends the conversion with kStopped when it becomes ready while the
  // conversion waits for either file (file_io.hpp); -1 for none.
  int stop_fd = -1;
};

// Converts the recording at `job.input` into a file at `job.output`:
//  1. opens the input for reading; a name that does not open, or that is a
//     folder, is kInputUnopened, and nothing is created;
//  2. refuses an output name that leads to the input itself (a hard or a
//     symbolic link to it) with kSameFile, before anything is created: the
//     output's truncation would destroy the recording;
//  3. creates the output (read and write for everyone the umask allows),
//     truncating an existing file of that name; one that cannot be opened
//     for writing is kOutputUnopened;
//  4. converts, and closes both files: an output whose close(2) fails is a
//     write failure, as a file system may report a lost write only there.
// Both files are opened close-on-exec. The outcome's `error` is the
// system's error number of the call that failed (EISDIR for a folder).
// After a failure part way the output holds what was written before it.
[[nodiscard]] Outcome convert_file(const FileJob& job);

// Converts what `in_fd` reads, from its offset, onto `out_fd` at its
// offset, with the same rules for the two ends: an `in_fd` that cannot be
// read (not open, open for writing only, a folder) is kInputUnopened, and
// one regular file or pipe on both sides is kSameFile, before anything is
// read or written. Neither descriptor is closed. `stop_fd` as in FileJob.
[[nodiscard]] Outcome convert_descriptors(int in_fd, int out_fd, int stop_fd = -1);

}  // namespace molvane

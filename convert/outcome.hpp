// SPDX-License-Identifier: MIT
// How a conversion ended: the one outcome type of every part of it, from the
// sample copy up to the command and the library.
#pragma once

#include <cstdint>

namespace molvane {

// Header error codes: the step at which the input was refused. Several steps
// share a number; the names keep them apart in the code, the number is what
// the user sees. What each means for a user, and what to do about it, is the
// README's table "Header error codes" (the manual page carries a copy).
enum class HeaderError : std::uint8_t {
  kNoRiffTag = 0,
  kNotRiff = 1,
  kNotWave = 2,
  kNoFormatChunk = 3,
  kNoFormatSize = 4,
  kUnknownFormatTag = 5,
  kBadChannelCount = 6,
  kNoSampleRate = 7,
  kNoByteRate = 8,
  kBadBlockAlign = 9,
  k8BitNotPcm = 10,
  k16BitNotPcm = 11,
  kFormatChunkShort = 11,
  k24BitNotPcm = 12,
  kNoChunkAfterFormat = 12,
  k32BitNotFloat = 13,
  kBadReceiverChunk = 13,
  kBadOtherChunk = 25,
};

enum class Result : std::uint8_t {
  kSuccess,       // output complete and flushed
  kHeaderError,   // input refused; Outcome::code says where
  kWriteFailure,  // the output did not take a write or a flush
  kReadFailure,   // the input failed (not merely ended) during the sample copy
  kNoMemory,      // the read buffer could not be allocated; nothing was read or written
  // Before anything is read or written: a file conversion's (file_job.hpp),
  // and a conversion's of descriptors.
  kInputUnopened,   // the input did not open for reading, or is a folder
  kSameFile,        // the output is the input itself (or a name or link of it)
  kOutputUnopened,  // the output could not be created or opened for writing
  // Asked to stop from outside (a stop descriptor, file_io.hpp) while it
  // waited: the output holds what was read before.
  kStopped,
  // The library's, for what a caller hands in:
  kBadArgument,  // a callback, buffer or size pointer that may not be missing is
};

struct Outcome {
  Result result = Result::kSuccess;
  HeaderError code = HeaderError::kNoRiffTag;  // meaningful for kHeaderError only
  // The system's error number of the call that failed (open, read, write,
  // close), for a failure on a descriptor; 0 when there is none (success, a
  // header error, a caller's callback or buffer that failed).
  int error = 0;
  // kHeaderError only: the header was cut short by a read that failed, not
  // by the end of the input. The command reports the header error as for a
  // cut file; the library and the Python module report the read failure.
  bool input_failed = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Header error codes as the user sees them.
constexpr int code_number(HeaderError code) { return static_cast<int>(code); }

}  // namespace molvane

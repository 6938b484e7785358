// SPDX-License-Identifier: MIT
// molvane conversion: RIFF/WAVE in, Molvane layout out.
//
// The output is the input's RIFF header and "fmt " chunk unchanged, a 42-byte
// "rcvr" receiver chunk, then the input's "data" chunk header and every byte
// that follows it (byte by byte: the README's table "The Molvane layout").
// The conversion reads the input once, front to back, never seeks, prints
// nothing and never ends the process: it reports what happened as an Outcome
// and leaves the console and the exit status to its caller.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "stream.hpp"

// Recordings over 2 GiB must open, seek and convert whole on 32-bit systems
// too: every file of the program is compiled with 64-bit file offsets
// (_FILE_OFFSET_BITS=64, which the CMake build sets).
static_assert(sizeof(off_t) >= 8, "build with -D_FILE_OFFSET_BITS=64: recordings over 2 GiB need 64-bit file offsets");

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

// How a conversion ended.
enum class Result : std::uint8_t {
  kSuccess,       // output complete and flushed
  kHeaderError,   // input refused; Outcome::code says where
  kWriteFailure,  // the output did not take a write or a flush
  kReadFailure,   // the input failed (not merely ended) during the sample copy
  kNoMemory,      // the read buffer could not be allocated; nothing was read or written
};

struct Outcome {
  Result result = Result::kSuccess;
  HeaderError code = HeaderError::kNoRiffTag;  // meaningful for kHeaderError only

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Header error codes as the user sees them.
constexpr int code_number(HeaderError code) { return static_cast<int>(code); }

// Converts `in` (at the start of the recording) into `out`. Whatever the
// outcome, every byte the conversion wrote has been handed to `out` when it
// returns: after a header error, every field accepted before the refused
// one; after a read failure, everything read before it. Closing either end
// stays with the caller.
//
// The ends are read and written through their interfaces (stream.hpp), with
// one buffer of fixed size. The sample data goes through the tail copy
// (tail_copy.hpp), which may move it from file to file inside the kernel
// when both ends are regular files; the output bytes are the same either way.
[[nodiscard]] Outcome convert(Input& in, Output& out);

}  // namespace molvane

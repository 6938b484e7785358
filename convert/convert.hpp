// SPDX-License-Identifier: MIT
// molvane conversion: RIFF/WAVE in, Molvane layout out.
//
// The output is the input's RIFF header and "fmt " chunk unchanged, a 42-byte
// "rcvr" receiver chunk, then the input's "data" chunk header and every byte
// that follows it. The conversion reads the input once, front to back, never
// seeks, prints nothing and never ends the process: it reports what happened
// as an Outcome and leaves the console and the exit status to its caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

// Recordings over 2 GiB must open, seek and convert whole on 32-bit systems
// too: every file of the program is compiled with 64-bit file offsets
// (_FILE_OFFSET_BITS=64, which the CMake build sets).
static_assert(sizeof(off_t) >= 8, "build with -D_FILE_OFFSET_BITS=64: recordings over 2 GiB need 64-bit file offsets");

namespace molvane {

// Header error codes: the step at which the input was refused. Several steps
// share a number; the names keep them apart in the code, the number is what
// the user sees.
enum class HeaderError : std::uint8_t {
  kNoRiffTag = 0,            // fewer than 4 bytes: empty or tiny file
  kNotRiff = 1,              // first tag is not "RIFF" (RIFX, riff, ...)
  kNotWave = 2,              // RIFF size or "WAVE" form type missing or wrong
  kNoFormatChunk = 3,        // first chunk is not "fmt "
  kNoFormatSize = 4,         // "fmt " chunk size cut off
  kUnknownFormatTag = 5,     // wFormatTag missing, or neither 1 (PCM) nor 3 (float)
  kBadChannelCount = 6,      // nChannels missing or outside 1..2
  kNoSampleRate = 7,         // nSamplesPerSec cut off
  kNoByteRate = 8,           // nAvgBytesPerSec cut off
  kBadBlockAlign = 9,        // nBlockAlign missing, or not 1..4 bytes per sample
  k8BitNotPcm = 10,          // 1 byte per sample needs wFormatTag 1
  k16BitNotPcm = 11,         // 2 bytes per sample needs wFormatTag 1
  kFormatChunkShort = 11,    // "fmt " body ends early, or is below 14 bytes
  k24BitNotPcm = 12,         // 3 bytes per sample needs wFormatTag 1
  kNoChunkAfterFormat = 12,  // input ends right after the "fmt " chunk
  k32BitNotFloat = 13,       // 4 bytes per sample needs wFormatTag 3
  kBadReceiverChunk = 13,    // "rcvr" chunk cut off, or input ends after it
  kBadOtherChunk = 25,       // another chunk cut off, or input ends after it
};

// How a conversion ended.
enum class Result : std::uint8_t {
  kSuccess,       // output complete and flushed
  kHeaderError,   // input refused; Outcome::code says where
  kWriteFailure,  // the output did not take a write or a flush
  kReadFailure,   // the input failed (not merely ended) during the sample copy
};

struct Outcome {
  Result result = Result::kSuccess;
  HeaderError code = HeaderError::kNoRiffTag;  // meaningful for kHeaderError only

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Header error codes as the user sees them.
constexpr int code_number(HeaderError code) { return static_cast<int>(code); }

// Converts `in` (positioned at its start) into `out`. On success the output
// has been flushed; closing both streams stays with the caller. After a
// header error `out` holds every field accepted before the refused one.
//
// The streams may be buffered or not, as the caller likes. The sample data
// goes through the tail copy (tail_copy.hpp), which may hand it from file to
// file inside the kernel; the output bytes are the same either way.
[[nodiscard]] Outcome convert(std::FILE* in, std::FILE* out);

}  // namespace molvane

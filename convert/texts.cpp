// SPDX-License-Identifier: MIT
#include "texts.hpp"

#include <array>
#include <cstddef>

namespace molvane {
namespace {

// One row of the table below, pairing an outcome with its sentence. Rows are found by comparing
// `result`, so their order carries no meaning and need not follow the enumerators' values.
struct ResultText {
  Result result;
  // Points at a string literal, which lasts as long as the program: the lookup can hand it out
  // without a copy, and the caller must not free it.
  const char* text;
};

// The failures that the command reports are worded as it prints them.
constexpr std::array<ResultText, 10> kResults{{
    {Result::kSuccess, "Success."},
    {Result::kHeaderError, "Error in .wav file header."},
    {Result::kWriteFailure, "Failed to write output file."},
    {Result::kReadFailure, "Failed to read input file."},
    {Result::kNoMemory, "Not enough memory for the conversion."},
    {Result::kInputUnopened, "The input cannot be read: it is not open, open for writing only, or a folder."},
    {Result::kSameFile, "The output is the input itself."},
    {Result::kOutputUnopened, "The output cannot be created or opened for writing."},
    {Result::kStopped, "The conversion was stopped before the end of its input."},
    {Result::kBadArgument, "A callback, buffer or size pointer is missing."},
}};

// One row of the header error table. The code is stored in the row because the codes have a gap: 0
// to 13 sit at their own index, but 25 sits at index 14.
struct CodeText {
  int code;
  const char* text;
};

// clang-format off
// BEGIN header-errors (scripts/sync-docs writes these from README.md)
constexpr std::array<CodeText, 15> kHeaderErrors{{
    {0, "The file is empty, or shorter than 4 bytes."},
    {1, R"(The file does not start with "RIFF": big-endian "RIFX", lower-case "riff", or not a WAV file at all.)"},
    {2, R"(The RIFF size or the "WAVE" form type is missing or wrong (another RIFF format, such as AVI, or cut off).)"},
    {3, R"(The first chunk is not "fmt " (for example a "LIST" or "JUNK" chunk before it), or the file ends there.)"},
    {4, "The file ends inside the format chunk's size."},
    {5, "The format tag is missing, or is neither 1 (PCM) nor 3 (IEEE float): compressed audio, or WAVE_FORMAT_EXTENSIBLE (0xFFFE). ffmpeg writes that for 24-bit and float, for 16-bit PCM above 48 kHz, for more than two channels and for channel layouts other than plain mono or stereo; sox's default writer for more than 16 bits and more than two channels."},
    {6, "The channel count is missing, or not 1 or 2."},
    {7, "The file ends inside the sample rate."},
    {8, "The file ends inside the byte rate."},
    {9, "The block alignment is missing, or gives other than 1 to 4 bytes per sample (0, 5 and more, negative)."},
    {10, "8-bit samples marked as float."},
    {11, "16-bit samples marked as float; or the format chunk is shorter than its 14 bytes of fields, or cut off."},
    {12, "24-bit samples marked as float; or the file ends right after the format chunk."},
    {13, R"(32-bit samples marked as integer PCM (only 32-bit float is taken); or an "rcvr" chunk is cut off, or the file ends right after one.)"},
    {25, R"(Another chunk is cut off, or the file ends after one without reaching "data".)"},
}};
// END header-errors
// clang-format on

}  // namespace

// Scans the table from the start and returns the first match. A Result added without a row here
// still compiles, and gets the fallback sentence below.
const char* result_text(Result result) {
  for (const ResultText& entry : kResults) {
    if (entry.result == result) {
      return entry.text;
    }
  }
  // Reached when no row matches, since an enum variable can hold a number that no enumerator
  // names.
  return "Unknown result: a newer library's, or no result at all.";
}

// Takes the bare number, so any int may come in, negative ones included. For example, 25 matches
// the last row, while 14 matches none and falls through to the final return.
const char* header_error_text(int code) {
  for (const CodeText& entry : kHeaderErrors) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  // Keeps the result a printable string for codes in the gap from 14 to 24 and for those outside
  // the table's range.
  return "Not a header error code.";
}

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The library's texts: what each result and each header error code means.
// The failures the command reports are worded as it prints them.
#include <array>
#include <cstddef>

#include "molvane/molvane.h"

namespace {

// Turns a result or a header error code into a fixed line of text. Two constant tables pair codes
// with string literals, and both public functions pass their own table and fallback sentence to
// one linear search. Callers therefore get a pointer to static text, which they must not free.
// Nothing is allocated or modified, so calls need no order and may overlap across threads.
struct CodeText {
  int code;
  const char* text;
};

// The size is spelled out, so a ninth row does not compile until the 8 is raised.
constexpr std::array<CodeText, 8> kResults{{
    {MOLVANE_SUCCESS, "Success."},
    {MOLVANE_HEADER_ERROR, "Error in .wav file header."},
    {MOLVANE_WRITE_FAILURE, "Failed to write output file."},
    {MOLVANE_READ_FAILURE, "Failed to read input file."},
    {MOLVANE_NO_MEMORY, "Not enough memory for the conversion."},
    {MOLVANE_BAD_INPUT, "The input cannot be read: it is not open, open for writing only, or a folder."},
    {MOLVANE_SAME_FILE, "The output is the input itself."},
    {MOLVANE_BAD_ARGUMENT, "A callback, buffer or size pointer is missing."},
}};

// The README's table "Header error codes", its column "What was wrong with
// the input", in plain text.
constexpr std::array<CodeText, 15> kHeaderErrors{{
    {0, "The file is empty, or shorter than 4 bytes."},
    {1, "The file does not start with RIFF: big-endian RIFX, lower-case riff, or not a WAV file at all."},
    {2, "The RIFF size or the WAVE form type is missing or wrong: another RIFF format, such as AVI, or cut off."},
    {3, "The first chunk is not \"fmt \" (a LIST or JUNK chunk before it, say), or the file ends there."},
    {4, "The file ends inside the format chunk's size."},
    {5,
     "The format tag is missing, or is neither 1 (PCM) nor 3 (IEEE float): compressed audio, or "
     "WAVE_FORMAT_EXTENSIBLE (0xFFFE)."},
    {6, "The channel count is missing, or not 1 or 2."},
    {7, "The file ends inside the sample rate."},
    {8, "The file ends inside the byte rate."},
    {9, "The block alignment is missing, or gives other than 1 to 4 bytes per sample."},
    {10, "8-bit samples marked as float."},
    {11, "16-bit samples marked as float; or the format chunk is shorter than its 14 bytes of fields, or cut off."},
    {12, "24-bit samples marked as float; or the file ends right after the format chunk."},
    {13,
     "32-bit samples marked as integer PCM (only 32-bit float is taken); or an \"rcvr\" chunk is cut off, or the "
     "file ends right after one."},
    {25, "Another chunk is cut off, or the file ends after one without reaching \"data\"."},
}};

template <std::size_t N>
const char* find(const std::array<CodeText, N>& table, int code, const char* otherwise) {
  // Rows are matched by code, not by position, because the header codes jump from 13 to 25: 25 is
  // found in the fifteenth row, while 14 matches none and gets `otherwise`.
  for (const CodeText& entry : table) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  return otherwise;
}

}  // namespace

extern "C" {

const char* molvane_result_text(molvane_result result) {
  // A value without a row, such as 8, gets this sentence instead of a null pointer.
  return find(kResults, static_cast<int>(result), "Unknown result: a newer library's, or no result at all.");
}

// Takes the number that the conversion functions store through `header_error`; -1 or 14 gets the
// fallback.
const char* molvane_header_error_text(int code) { return find(kHeaderErrors, code, "Not a header error code."); }

}  // extern "C"

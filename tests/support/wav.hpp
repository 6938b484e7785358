// SPDX-License-Identifier: MIT
// Small builders for RIFF/WAVE bytes and for the Molvane output they convert to.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "streams.hpp"

namespace molvane::testing {

Bytes operator+(Bytes a, const Bytes& b);
Bytes& operator+=(Bytes& a, const Bytes& b);

Bytes le16(std::uint16_t v);
Bytes le32(std::uint32_t v);
Bytes text(std::string_view s);                         // the characters as bytes, e.g. a tag
Bytes filled(std::size_t n, std::uint8_t value);        // n copies of value
Bytes counting(std::size_t n, std::uint8_t first = 1);  // first, first+1, ... (mod 256)

// A chunk: tag, size, body, and the pad byte RIFF puts after an odd body
// unless `pad` is false.
Bytes chunk(std::string_view tag, const Bytes& body, bool pad = true);

struct Format {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 8000;
  std::uint16_t block_align = 4;
  std::uint16_t bits_per_sample = 16;
};

// The body of a "fmt " chunk: the five fields, then wBitsPerSample.
Bytes format_body(const Format& f = {});
// "fmt " chunk with the canonical 16-byte body.
Bytes format_chunk(const Format& f = {});

// "RIFF" size "WAVE" followed by the chunks; the size counts them.
Bytes wav(std::initializer_list<Bytes> chunks);

// A canonical file: "fmt " of 16 bytes, then "data" holding `samples`.
Bytes canonical(const Format& f, const Bytes& samples);

// The 42-byte receiver chunk with the given payload.
Bytes receiver_chunk(const Bytes& payload34);

// What the converter writes for an input whose first `head` bytes are the
// RIFF header and format chunk: those bytes, a pad if the format chunk is
// odd, the receiver chunk, "data", the size field and then `tail`.
Bytes molvane(const Bytes& head, const Bytes& payload34, const Bytes& data_size, const Bytes& tail);

}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
#include "wav.hpp"

namespace molvane::testing {

// Builds WAV files as byte strings, from little-endian integers up to whole files. The + operators
// join the pieces, chunk puts a tag and size before a body, and wav wraps finished chunks in a
// RIFF header. Sizes are computed from the bodies, except in receiver_chunk and molvane, where
// they are fixed or supplied.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8U)}; }

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8U), static_cast<std::uint8_t>(v >> 16U),
          static_cast<std::uint8_t>(v >> 24U)};
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes counting(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Wraps past 255: counting(3, 254) gives 254, 255, 0.
    b[i] = static_cast<std::uint8_t>(first + i);
  }
  return b;
}

Bytes chunk(std::string_view tag, const Bytes& body, bool pad) {
  Bytes c = text(tag) + le32(static_cast<std::uint32_t>(body.size())) + body;
  // The size is already written, so it leaves out the pad byte: a 3-byte body records 3 but fills
  // 4.
  if (pad && body.size() % 2 == 1) {
    c.push_back(0);
  }
  return c;
}

Bytes format_body(const Format& f) {
  const auto byte_rate = f.sample_rate * f.block_align;
  return le16(f.format_tag) + le16(f.channels) + le32(f.sample_rate) + le32(byte_rate) + le16(f.block_align) +
         le16(f.bits_per_sample);
}

Bytes format_chunk(const Format& f) { return chunk("fmt ", format_body(f)); }

Bytes wav(std::initializer_list<Bytes> chunks) {
  Bytes body = text("WAVE");
  for (const Bytes& c : chunks) {
    body += c;
  }
  // Counts WAVE and the chunks, not the 8 bytes before them.
  return text("RIFF") + le32(static_cast<std::uint32_t>(body.size())) + body;
}

Bytes canonical(const Format& f, const Bytes& samples) { return wav({format_chunk(f), chunk("data", samples, false)}); }

Bytes receiver_chunk(const Bytes& payload34) { return text("rcvr") + le32(34) + payload34; }

Bytes molvane(const Bytes& head, const Bytes& payload34, const Bytes& data_size, const Bytes& tail) {
  Bytes out = head;
  // Keeps the receiver chunk at an even offset.
  if (head.size() % 2 == 1) {
    out.push_back(0);
  }
  return out + receiver_chunk(payload34) + text("data") + data_size + tail;
}

}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
#include "convert.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>

#include "handover.hpp"
#include "sink.hpp"
#include "source.hpp"
#include "tail_copy.hpp"
#include "write_signals.hpp"

namespace molvane {
namespace {

template <std::size_t N>
using Field = std::array<std::uint8_t, N>;
using Tag = Field<4>;

constexpr Tag make_tag(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
          static_cast<std::uint8_t>(text[3])};
}

constexpr Tag kRiff = make_tag("RIFF");
constexpr Tag kWave = make_tag("WAVE");
constexpr Tag kFmt = make_tag("fmt ");
constexpr Tag kRcvr = make_tag("rcvr");
constexpr Tag kData = make_tag("data");

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

// Bytes of the "fmt " body that the walk reads as fields: wFormatTag,
// nChannels, nSamplesPerSec, nAvgBytesPerSec, nBlockAlign.
constexpr std::uint32_t kFormatFieldsSize = 14;

constexpr std::size_t kReceiverPayloadSize = 34;
using ReceiverPayload = std::array<std::uint8_t, kReceiverPayloadSize>;

constexpr std::uint32_t le32(const Field<4>& b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8U |
         static_cast<std::uint32_t>(b[2]) << 16U | static_cast<std::uint32_t>(b[3]) << 24U;
}

constexpr std::uint16_t le16(const Field<2>& b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8U); }

constexpr std::int16_t le16_signed(const Field<2>& b) { return static_cast<std::int16_t>(le16(b)); }

constexpr bool is_odd(std::uint32_t size) { return (size & 1U) != 0; }

// The sample-format rule: bytes per sample (block alignment over channels,
// both signed, truncated toward zero) must pair with its one format tag.
std::optional<HeaderError> sample_format_error(std::uint16_t format_tag, std::int16_t channels,
                                               std::int16_t block_align) {
  struct Accepted {
    int bytes_per_sample;
    std::uint16_t format_tag;
    HeaderError otherwise;
  };
  static constexpr std::array<Accepted, 4> kAccepted{{
      {1, kFormatPcm, HeaderError::k8BitNotPcm},
      {2, kFormatPcm, HeaderError::k16BitNotPcm},
      {3, kFormatPcm, HeaderError::k24BitNotPcm},
      {4, kFormatFloat, HeaderError::k32BitNotFloat},
  }};
  const int bytes_per_sample = block_align / channels;  // channels is 1 or 2 here
  for (const Accepted& a : kAccepted) {
    if (a.bytes_per_sample == bytes_per_sample) {
      return a.format_tag == format_tag ? std::nullopt : std::optional{a.otherwise};
    }
  }
  return HeaderError::kBadBlockAlign;
}

// What a step hands back: nothing to carry on, or the outcome that ends the run.
using Stop = std::optional<Outcome>;

Stop refuse(HeaderError code) { return Outcome{Result::kHeaderError, code}; }
constexpr Outcome kOutputFailed{Result::kWriteFailure};

class Converter {
 public:
  Converter(Input& in, Output& out) : in_(in), out_(out), src_(in), sink_(out) {}

  Outcome run(const KernelCalls* calls) {
    if (!src_.allocated()) {
      return Outcome{Result::kNoMemory};
    }
    Stop stop = walk_header();
    if (!stop) {
      stop = scan_chunks();
    }
    if (stop) {
      // Refused part way, or the output failed: what was accepted goes out,
      // and the outcome is the refusal whatever that write does.
      const int error = errno;
      static_cast<void>(sink_.flush());
      stop->input_failed = stop->result == Result::kHeaderError && src_.failed();
      return with_error(*stop, error);
    }
    // Everything after the data chunk's size field, to the end of the input,
    // whatever the declared size says.
    Handover rest = src_.hand_over();
    rest.header = sink_.hand_over();
    const Result result = copy_tail(in_, out_, rest, calls);
    return with_error(Outcome{result}, errno);
  }

 private:
  // The RIFF header and the "fmt " chunk, field by field, each written once
  // it has been read in full and checked.
  Stop walk_header() {
    Tag riff{};
    if (Stop s = read_field(riff, HeaderError::kNoRiffTag)) {
      return s;
    }
    if (riff != kRiff) {
      return refuse(HeaderError::kNotRiff);
    }
    if (Stop s = write_field(riff)) {
      return s;
    }
    Field<4> riff_size{};  // copied as it stands, never corrected
    if (Stop s = pass_field(riff_size, HeaderError::kNotWave)) {
      return s;
    }
    if (Stop s = pass_tag(kWave, HeaderError::kNotWave)) {
      return s;
    }
    if (Stop s = pass_tag(kFmt, HeaderError::kNoFormatChunk)) {
      return s;
    }
    Field<4> fmt_size{};
    if (Stop s = pass_field(fmt_size, HeaderError::kNoFormatSize)) {
      return s;
    }
    fmt_size_ = le32(fmt_size);

    Field<2> format_tag{};
    if (Stop s = pass_field(format_tag, HeaderError::kUnknownFormatTag,
                            [](const Field<2>& f) { return le16(f) == kFormatPcm || le16(f) == kFormatFloat; })) {
      return s;
    }
    Field<2> channels{};
    if (Stop s = pass_field(channels, HeaderError::kBadChannelCount,
                            [](const Field<2>& f) { return le16_signed(f) >= 1 && le16_signed(f) <= 2; })) {
      return s;
    }
    Field<4> sample_rate{};
    if (Stop s = pass_field(sample_rate, HeaderError::kNoSampleRate)) {
      return s;
    }
    Field<4> byte_rate{};
    if (Stop s = pass_field(byte_rate, HeaderError::kNoByteRate)) {
      return s;
    }
    Field<2> block_align{};
    if (Stop s = read_field(block_align, HeaderError::kBadBlockAlign)) {
      return s;
    }
    if (auto code = sample_format_error(le16(format_tag), le16_signed(channels), le16_signed(block_align))) {
      return refuse(*code);
    }
    if (Stop s = write_field(block_align)) {
      return s;
    }

    // The rest of the body (wBitsPerSample, any extension) is copied unread.
    // A declared size too small to hold the fields just read is refused here
    // rather than taken as a count of nearly 2^32 bytes.
    if (fmt_size_ < kFormatFieldsSize) {
      return refuse(HeaderError::kFormatChunkShort);
    }
    std::uint64_t rest = fmt_size_ - kFormatFieldsSize;
    while (rest > 0) {
      const auto piece = src_.take(static_cast<std::size_t>(std::min<std::uint64_t>(rest, kBufferSize)));
      if (piece.empty()) {
        // Cut short: what did arrive is in the output.
        return refuse(HeaderError::kFormatChunkShort);
      }
      if (Stop s = write_field(piece)) {
        return s;
      }
      rest -= piece.size();
    }
    return std::nullopt;
  }

  // The chunks between "fmt " and "data": "rcvr" payloads are kept, every
  // other chunk is dropped. Ends with the receiver chunk and the data chunk
  // header written, ready for the samples.
  Stop scan_chunks() {
    // The code for an input that ends where a chunk tag should start; it
    // names the chunk that came last.
    HeaderError at_end = HeaderError::kNoChunkAfterFormat;
    if (is_odd(fmt_size_)) {
      if (Stop s = skip_pad(at_end)) {
        return s;
      }
    }
    ReceiverPayload payload{};
    for (;;) {
      Tag tag{};
      if (Stop s = read_field(tag, at_end)) {
        return s;
      }
      const HeaderError chunk_error = tag == kRcvr ? HeaderError::kBadReceiverChunk : HeaderError::kBadOtherChunk;
      Field<4> size_field{};
      if (Stop s = read_field(size_field, chunk_error)) {
        return s;
      }
      if (tag == kData) {
        return put_data_header(payload, size_field);
      }
      const std::uint32_t size = le32(size_field);
      if (tag == kRcvr) {
        if (Stop s = keep_receiver_payload(size, payload)) {
          return s;
        }
      } else if (src_.skip(size) != size) {
        return refuse(HeaderError::kBadOtherChunk);
      }
      at_end = chunk_error;
      if (is_odd(size)) {
        if (Stop s = skip_pad(at_end)) {
          return s;
        }
      }
    }
  }

  // Reads a whole "rcvr" payload; its first bytes (up to 34) overwrite the
  // start of the kept payload, the rest of the kept payload stays as it was.
  Stop keep_receiver_payload(std::uint32_t size, ReceiverPayload& payload) {
    ReceiverPayload incoming{};
    const std::size_t kept = std::min<std::size_t>(size, kReceiverPayloadSize);
    if (src_.read(std::span{incoming}.first(kept)) != kept || src_.skip(size - kept) != size - kept) {
      return refuse(HeaderError::kBadReceiverChunk);
    }
    std::copy_n(incoming.begin(), kept, payload.begin());
    return std::nullopt;
  }

  // RIFF pads a chunk of odd size with one zero byte. A zero is taken as that
  // pad; anything else already belongs to the next tag (some writers leave
  // the pad out). No byte at all is the end of the input where a tag should be.
  Stop skip_pad(HeaderError at_end) {
    const int next = src_.peek();
    if (next < 0) {
      return refuse(at_end);
    }
    if (next == 0) {
      src_.skip(1);
    }
    return std::nullopt;
  }

  // [pad after an odd "fmt "] "rcvr" 34 payload "data" size, in one write.
  Stop put_data_header(const ReceiverPayload& payload, const Field<4>& data_size) {
    std::array<std::uint8_t, 1 + 8 + kReceiverPayloadSize + 8> header{};
    std::size_t n = 0;
    auto append = [&](std::span<const std::uint8_t> bytes) {
      std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(n));
      n += bytes.size();
    };
    if (is_odd(fmt_size_)) {
      header[n++] = 0;
    }
    append(kRcvr);
    append(Field<4>{static_cast<std::uint8_t>(kReceiverPayloadSize), 0, 0, 0});
    append(payload);
    append(kData);
    append(data_size);
    return write_field(std::span{header}.first(n));
  }

  // A field's three steps: read_field reads it in full or refuses with
  // `code`; write_field writes bytes or reports the write failure;
  // pass_field is both, with a check in between.
  template <std::size_t N>
  Stop read_field(Field<N>& field, HeaderError code) {
    return src_.read(field) == N ? std::nullopt : refuse(code);
  }

  Stop write_field(std::span<const std::uint8_t> bytes) {
    return sink_.put(bytes) ? std::nullopt : Stop{kOutputFailed};
  }

  template <std::size_t N, typename Check>
  Stop pass_field(Field<N>& field, HeaderError code, Check accept) {
    if (Stop s = read_field(field, code)) {
      return s;
    }
    return accept(field) ? write_field(field) : refuse(code);
  }

  template <std::size_t N>
  Stop pass_field(Field<N>& field, HeaderError code) {
    return pass_field(field, code, [](const Field<N>&) { return true; });
  }

  Stop pass_tag(const Tag& expected, HeaderError code) {
    Tag tag{};
    return pass_field(tag, code, [&](const Tag& t) { return t == expected; });
  }

  // A failed read or write on a descriptor carries the error number of the
  // call that failed, which is errno right after it: nothing the
  // conversion does from the failure on changes errno (a successful call
  // leaves it alone, and the signal guard keeps it).
  // A read or write that a stop ended is the stop, wherever it came.
  [[nodiscard]] Outcome with_error(Outcome outcome, int error) const {
    if (outcome.result != Result::kSuccess && (in_.stopped() || out_.stopped())) {
      return Outcome{Result::kStopped};
    }
    const bool read_failed = outcome.result == Result::kReadFailure || outcome.input_failed;
    const bool on_descriptor =
        (read_failed && in_.descriptor().type != Descriptor::Type::kNone) ||
        (outcome.result == Result::kWriteFailure && out_.descriptor().type != Descriptor::Type::kNone);
    if (on_descriptor) {
      outcome.error = error;
    }
    return outcome;
  }

  Input& in_;
  Output& out_;
  Source src_;
  Sink sink_;
  std::uint32_t fmt_size_ = 0;
};

}  // namespace

Outcome convert(Input& in, Output& out) { return convert(in, out, nullptr); }

Outcome convert(Input& in, Output& out, const KernelCalls* calls) {
  // A write to a descriptor may raise a signal whose default action ends
  // the caller; the conversion reports that write as failed instead.
  std::optional<WriteSignalsHeld> held;
  if (out.descriptor().type != Descriptor::Type::kNone) {
    held.emplace();
  }
  Converter converter(in, out);
  return converter.run(calls);
}

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The C interface (include/molvane/molvane.h) over the conversion: the
// caller's ends as Inputs and Outputs, the checks of what the caller hands
// in, and the conversion's outcome as a molvane_result.
#include "molvane/molvane.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "convert/convert.hpp"

namespace {

// A caller's read callback as an Input. A count beyond what was asked for
// is a failure, whichever read it comes on.
class CallbackInput final : public molvane::Input {
 public:
  CallbackInput(molvane_read_fn callback, void* context) : read_(callback), context_(context) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override {
    const std::ptrdiff_t n = read_(context_, dst.data(), dst.size());
    if (n < 0 || static_cast<std::size_t>(n) > dst.size()) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(n);
  }

 private:
  molvane_read_fn read_;
  void* context_;
};

// A caller's write callback as an Output: never called with no bytes, and
// never again once it has failed.
class CallbackOutput final : public molvane::Output {
 public:
  CallbackOutput(molvane_write_fn callback, void* context) : write_(callback), context_(context) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    if (!failed_ && !bytes.empty()) {
      failed_ = write_(context_, bytes.data(), bytes.size()) != 0;
    }
    return !failed_;
  }

 private:
  molvane_write_fn write_;
  void* context_;
  bool failed_ = false;
};

// A caller's bytes, read in place.
class BytesInput final : public molvane::Input {
 public:
  explicit BytesInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> /*dst*/) override { return 0; }
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> held() const override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A caller's buffer of `capacity` bytes, filled from its start; without a
// buffer, only the bytes are counted. A write that does not fit puts in
// what does and fails, as a full disk does.
class BufferOutput final : public molvane::Output {
 public:
  BufferOutput(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    if (buffer_ == nullptr) {
      size_ += bytes.size();
      return true;
    }
    const std::size_t fits = std::min(bytes.size(), capacity_ - size_);
    std::memcpy(buffer_ + size_, bytes.data(), fits);
    size_ += fits;
    return fits == bytes.size();
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// The library's results and the conversion's, one for one.
struct Pair {
  molvane_result library;
  molvane::Result core;
};
constexpr std::array<Pair, 10> kResults{{
    {MOLVANE_SUCCESS, molvane::Result::kSuccess},
    {MOLVANE_HEADER_ERROR, molvane::Result::kHeaderError},
    {MOLVANE_WRITE_FAILURE, molvane::Result::kWriteFailure},
    {MOLVANE_READ_FAILURE, molvane::Result::kReadFailure},
    {MOLVANE_NO_MEMORY, molvane::Result::kNoMemory},
    {MOLVANE_BAD_INPUT, molvane::Result::kInputUnopened},
    {MOLVANE_SAME_FILE, molvane::Result::kSameFile},
    {MOLVANE_BAD_ARGUMENT, molvane::Result::kBadArgument},
    {MOLVANE_CANNOT_OPEN_OUTPUT, molvane::Result::kOutputUnopened},
    {MOLVANE_STOPPED, molvane::Result::kStopped},
}};

molvane_result report(const molvane::Outcome& outcome, int* header_error) {
  if (outcome.input_failed) {
    return MOLVANE_READ_FAILURE;  // the header was cut short by the input's failure
  }
  if (outcome.result == molvane::Result::kHeaderError && header_error != nullptr) {
    *header_error = molvane::code_number(outcome.code);
  }
  for (const Pair& pair : kResults) {
    if (pair.core == outcome.result) {
      return pair.library;
    }
  }
  return MOLVANE_WRITE_FAILURE;  // every result has its pair
}

molvane_result convert(molvane::Input& in, molvane::Output& out, int* header_error) noexcept {
  return report(molvane::convert(in, out), header_error);
}

// The most the output can outgrow its input by: the receiver chunk, and a
// pad byte after an odd-sized format chunk whose input left it out.
constexpr std::size_t kOutputGrowth = 42 + 1;

}  // namespace

extern "C" {

molvane_result molvane_convert_fd(int in_fd, int out_fd, int* header_error) {
  return report(molvane::convert_descriptors(in_fd, out_fd), header_error);
}

molvane_result molvane_convert_fd_stoppable(int in_fd, int out_fd, int stop_fd, int* header_error) {
  return report(molvane::convert_descriptors(in_fd, out_fd, stop_fd), header_error);
}

molvane_result molvane_convert_file(const char* in_path, const char* out_path, int stop_fd, int* header_error) {
  if (in_path == nullptr || out_path == nullptr) {
    return MOLVANE_BAD_ARGUMENT;
  }
  const molvane::Outcome outcome = molvane::convert_file({.input = in_path, .output = out_path, .stop_fd = stop_fd});
  if (outcome.error != 0) {
    errno = outcome.error;
  }
  return report(outcome, header_error);
}

molvane_result molvane_convert_io(molvane_read_fn read, void* read_context, molvane_write_fn write, void* write_context,
                                  int* header_error) {
  if (read == nullptr || write == nullptr) {
    return MOLVANE_BAD_ARGUMENT;
  }
  CallbackInput in(read, read_context);
  CallbackOutput out(write, write_context);
  return convert(in, out, header_error);
}

molvane_result molvane_convert_memory(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size,
                                      int* header_error) {
  if ((in == nullptr && in_size > 0) || (out == nullptr && out_capacity > 0) || out_size == nullptr) {
    return MOLVANE_BAD_ARGUMENT;
  }
  BytesInput input({static_cast<const std::uint8_t*>(in), in_size});
  BufferOutput output(static_cast<std::uint8_t*>(out), out_capacity);
  const molvane_result result = convert(input, output, header_error);
  *out_size = output.size();
  return result;
}

size_t molvane_output_bound(size_t in_size) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  return in_size > kMost - kOutputGrowth ? kMost : in_size + kOutputGrowth;
}

const char* molvane_result_text(molvane_result result) {
  for (const Pair& pair : kResults) {
    if (pair.library == result) {
      return molvane::result_text(pair.core);
    }
  }
  return molvane::result_text(static_cast<molvane::Result>(UINT8_MAX));
}

const char* molvane_header_error_text(int code) { return molvane::header_error_text(code); }

const char* molvane_version(void) { return MOLVANE_VERSION_STRING; }

}  // extern "C"

// SPDX-License-Identifier: MIT
// The C interface (include/molvane/molvane.h) over the conversion: the
// caller's ends as Inputs and Outputs, the checks of what the caller hands
// in, and the conversion's outcome as a molvane_result.
#include "molvane/molvane.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"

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

molvane_result convert(molvane::Input& in, molvane::Output& out, int* header_error) noexcept {
  const molvane::Outcome outcome = molvane::convert(in, out);
  switch (outcome.result) {
    case molvane::Result::kSuccess:
      return MOLVANE_SUCCESS;
    case molvane::Result::kHeaderError:
      if (header_error != nullptr) {
        *header_error = molvane::code_number(outcome.code);
      }
      return MOLVANE_HEADER_ERROR;
    case molvane::Result::kReadFailure:
      return MOLVANE_READ_FAILURE;
    case molvane::Result::kNoMemory:
      return MOLVANE_NO_MEMORY;
    case molvane::Result::kWriteFailure:
      break;
  }
  return MOLVANE_WRITE_FAILURE;
}

// The most the output can outgrow its input by: the receiver chunk, and a
// pad byte after an odd-sized format chunk whose input left it out.
constexpr std::size_t kOutputGrowth = 42 + 1;

}  // namespace

extern "C" {

molvane_result molvane_convert_fd(int in_fd, int out_fd, int* header_error) {
  if (!molvane::readable(in_fd)) {
    return MOLVANE_BAD_INPUT;
  }
  if (molvane::same_file(in_fd, out_fd)) {
    return MOLVANE_SAME_FILE;
  }
  molvane::FileInput in(in_fd);
  molvane::FileOutput out(out_fd);
  return convert(in, out, header_error);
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

const char* molvane_version(void) { return MOLVANE_VERSION_STRING; }

}  // extern "C"

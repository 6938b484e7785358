// SPDX-License-Identifier: MIT
// The C interface (include/molvane/molvane.h) over the conversion.
#include "molvane/molvane.h"

#include <cstddef>

#include "convert/convert.hpp"
#include "convert/file_io.hpp"

namespace {

// A caller's read callback as an Input.
// Final, and nothing deletes an end through its interface, whose destructor
// is protected: no virtual destructor is needed.
class CallbackInput final : public molvane::Input {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
 public:
  CallbackInput(molvane_read_fn callback, void* context) : read_(callback), context_(context) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> dst) override {
    // A count beyond dst.size() is refused by the conversion as a failure.
    const std::ptrdiff_t n = read_(context_, dst.data(), dst.size());
    return n < 0 ? std::nullopt : std::optional{static_cast<std::size_t>(n)};
  }

 private:
  molvane_read_fn read_;
  void* context_;
};

// A caller's write callback as an Output.
// Final, and nothing deletes an end through its interface, whose destructor
// is protected: no virtual destructor is needed.
class CallbackOutput final : public molvane::Output {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
 public:
  CallbackOutput(molvane_write_fn callback, void* context) : write_(callback), context_(context) {}
  bool write(std::span<const std::uint8_t> bytes) override { return write_(context_, bytes.data(), bytes.size()) == 0; }

 private:
  molvane_write_fn write_;
  void* context_;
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

}  // namespace

extern "C" {

molvane_result molvane_convert_fd(int in_fd, int out_fd, int* header_error) {
  molvane::FileInput in(in_fd);
  molvane::FileOutput out(out_fd);
  return convert(in, out, header_error);
}

molvane_result molvane_convert_io(molvane_read_fn read, void* read_context, molvane_write_fn write, void* write_context,
                                  int* header_error) {
  CallbackInput in(read, read_context);
  CallbackOutput out(write, write_context);
  return convert(in, out, header_error);
}

const char* molvane_version(void) { return MOLVANE_VERSION_STRING; }

}  // extern "C"

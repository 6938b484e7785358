// SPDX-License-Identifier: MIT
#include "streams.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace molvane::testing {
namespace {

struct InputCookie {
  const Bytes* data = nullptr;
  InputBehaviour behaviour;
  std::size_t pos = 0;
};

ssize_t read_input(void* cookie, char* buf, std::size_t size) {
  auto& c = *static_cast<InputCookie*>(cookie);
  std::size_t limit = c.data->size();
  if (c.behaviour.fail_after) {
    if (c.pos >= *c.behaviour.fail_after) {
      errno = EIO;
      return -1;
    }
    limit = std::min(limit, *c.behaviour.fail_after);
  }
  std::size_t n = std::min(size, limit - c.pos);
  if (c.behaviour.max_read != 0) {
    n = std::min(n, c.behaviour.max_read);
  }
  if (n == 0) {
    return 0;
  }
  std::memcpy(buf, c.data->data() + c.pos, n);
  c.pos += n;
  return static_cast<ssize_t>(n);
}

int close_input(void* cookie) {
  delete static_cast<InputCookie*>(cookie);
  return 0;
}

struct OutputCookie {
  Bytes* sink = nullptr;
  std::optional<std::size_t> capacity;
};

ssize_t write_output(void* cookie, const char* buf, std::size_t size) {
  auto& c = *static_cast<OutputCookie*>(cookie);
  std::size_t n = size;
  if (c.capacity) {
    n = std::min(n, *c.capacity - std::min(*c.capacity, c.sink->size()));
  }
  if (n == 0) {
    errno = ENOSPC;
    return 0;  // a cookie writer reports an error as 0, never as a negative count
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf);
  c.sink->insert(c.sink->end(), bytes, bytes + n);
  return static_cast<ssize_t>(n);
}

int close_output(void* cookie) {
  delete static_cast<OutputCookie*>(cookie);
  return 0;
}

}  // namespace

FilePtr open_input(const Bytes& data, InputBehaviour behaviour) {
  auto* cookie = new InputCookie{&data, behaviour};
  FilePtr f{::fopencookie(cookie, "rb", {read_input, nullptr, nullptr, close_input})};
  if (!f) {
    delete cookie;
  }
  return f;
}

FilePtr open_output(Bytes& sink, std::optional<std::size_t> capacity) {
  auto* cookie = new OutputCookie{&sink, capacity};
  FilePtr f{::fopencookie(cookie, "wb", {nullptr, write_output, nullptr, close_output})};
  if (!f) {
    delete cookie;
  }
  return f;
}

Conversion convert_bytes(const Bytes& input, InputBehaviour behaviour, std::optional<std::size_t> output_capacity) {
  Conversion result;
  FilePtr in = open_input(input, behaviour);
  FilePtr out = open_output(result.output, output_capacity);
  result.outcome = convert(in.get(), out.get());
  out.reset();
  return result;
}

}  // namespace molvane::testing

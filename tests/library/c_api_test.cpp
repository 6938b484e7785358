// SPDX-License-Identifier: MIT
// The C interface as a program that links libmolvane sees it: the shared
// table of cases through callbacks and through descriptors, and two
// conversions on two threads at once.
#include "molvane/molvane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {

// ---------------------------------------------------------------------------
// The table (cases.txt, which its header describes).

struct Case {
  std::string name;
  molvane_result result = MOLVANE_SUCCESS;
  int header_error = -1;
  std::optional<std::size_t> fail_after;
  std::optional<std::size_t> capacity;
  Bytes in;
  Bytes out;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The tokens of `line` as bytes: 'TEXT' may hold spaces ('fmt ').
Bytes parse_tokens(const std::string& line) {
  Bytes bytes;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      bytes += text(std::string_view(line).substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', i), line.size());
    const std::string token = line.substr(i, end - i);
    i = end;
    const auto colon = token.find(':');
    const std::string kind = token.substr(0, colon);
    const std::string value = token.substr(colon + 1);
    if (kind == "u16") {
      bytes += le16(static_cast<std::uint16_t>(std::stoul(value)));
    } else if (kind == "u32") {
      bytes += le32(static_cast<std::uint32_t>(std::stoul(value)));
    } else if (kind == "zeros") {
      bytes += filled(std::stoul(value), 0);
    } else if (kind == "count") {
      bytes += counting(std::stoul(value));
    } else if (kind == "x") {
      for (std::size_t h = 0; h + 1 < value.size(); h += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(value.substr(h, 2), nullptr, 16)));
      }
    } else {
      ADD_FAILURE() << "unknown token " << token;
    }
  }
  return bytes;
}

std::vector<Case> load_cases() {
  std::ifstream file(MOLVANE_LIBRARY_CASES);
  EXPECT_TRUE(file) << MOLVANE_LIBRARY_CASES;
  std::vector<Case> cases;
  std::string text_line;
  while (std::getline(file, text_line)) {
    std::istringstream line(text_line);
    std::string key;
    if (!(line >> key) || key.front() == '#') {
      continue;
    }
    if (key == "case") {
      cases.emplace_back();
      line >> cases.back().name;
      continue;
    }
    Case& c = cases.back();
    if (key == "result") {
      std::string result;
      line >> result;
      if (result == "header_error") {
        c.result = MOLVANE_HEADER_ERROR;
        line >> c.header_error;
      } else {
        c.result = result == "success"         ? MOLVANE_SUCCESS
                   : result == "read_failure"  ? MOLVANE_READ_FAILURE
                   : result == "write_failure" ? MOLVANE_WRITE_FAILURE
                                               : MOLVANE_NO_MEMORY;
      }
    } else if (key == "fail_after") {
      c.fail_after.emplace();
      line >> *c.fail_after;
    } else if (key == "capacity") {
      c.capacity.emplace();
      line >> *c.capacity;
    } else if (key == "in" || key == "out") {
      std::string rest;
      std::getline(line, rest);
      (key == "in" ? c.in : c.out) = parse_tokens(rest);
    }
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Callbacks over memory.

struct MemoryReader {
  const Bytes* data = nullptr;
  std::optional<std::size_t> fail_after;
  std::size_t pos = 0;
};

ptrdiff_t read_memory(void* context, void* buffer, std::size_t size) {
  auto& r = *static_cast<MemoryReader*>(context);
  std::size_t limit = r.data->size();
  if (r.fail_after) {
    if (r.pos >= *r.fail_after) {
      return -1;
    }
    limit = std::min(limit, *r.fail_after);
  }
  const std::size_t n = std::min(size, limit - r.pos);
  if (n > 0) {
    std::memcpy(buffer, r.data->data() + r.pos, n);
  }
  r.pos += n;
  return static_cast<ptrdiff_t>(n);
}

struct MemoryWriter {
  Bytes bytes;
  std::optional<std::size_t> capacity;
};

int write_memory(void* context, const void* data, std::size_t size) {
  auto& w = *static_cast<MemoryWriter*>(context);
  std::size_t n = size;
  if (w.capacity) {
    n = std::min(n, *w.capacity - std::min(*w.capacity, w.bytes.size()));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  w.bytes.insert(w.bytes.end(), bytes, bytes + n);
  return n == size ? 0 : -1;
}

class Library : public ::testing::TestWithParam<Case> {};
class LibraryFiles : public ::testing::TestWithParam<Case> {};

TEST_P(Library, ThroughCallbacks) {
  const Case& c = GetParam();
  MemoryReader reader{&c.in, c.fail_after};
  MemoryWriter writer{{}, c.capacity};
  int code = -1;
  EXPECT_EQ(molvane_convert_io(read_memory, &reader, write_memory, &writer, &code), c.result);
  EXPECT_EQ(code, c.header_error);
  EXPECT_EQ(writer.bytes, c.out);
}

TEST_P(LibraryFiles, ThroughDescriptors) {
  const Case& c = GetParam();
  const TempDir dir;
  write_file(dir / "in.wav", c.in);
  const int in_fd = ::open((dir / "in.wav").c_str(), O_RDONLY);
  const int out_fd = ::open((dir / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(in_fd >= 0 && out_fd >= 0);
  int code = -1;
  EXPECT_EQ(molvane_convert_fd(in_fd, out_fd, &code), c.result);
  EXPECT_EQ(code, c.header_error);
  ::close(in_fd);
  EXPECT_EQ(::close(out_fd), 0);
  EXPECT_EQ(read_file(dir / "out.wav"), c.out);
}

// The cases whose input does not fail part way and whose output does not
// fill up: plain files (failing files are the command's tests' to make).
std::vector<Case> plain_cases() {
  std::vector<Case> cases = load_cases();
  std::erase_if(cases, [](const Case& c) { return c.fail_after || c.capacity; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Library, ::testing::ValuesIn(load_cases()), [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Cases, LibraryFiles, ::testing::ValuesIn(plain_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(Library, HeaderErrorCodeMayBeLeftOut) {
  const Bytes input = text("RIFX");
  MemoryReader reader{&input, std::nullopt};
  MemoryWriter writer;
  EXPECT_EQ(molvane_convert_io(read_memory, &reader, write_memory, &writer, nullptr), MOLVANE_HEADER_ERROR);
}

// A callback that says it read more than it was asked for would have the
// conversion take bytes from outside its buffer: that is a failing input.
TEST(Library, ReadCallbackClaimingMoreThanAskedIsAFailure) {
  const Bytes input = canonical({}, counting(100));
  struct Boastful {
    MemoryReader inner;
    bool boast = false;
  } reader{{&input, std::nullopt}};
  const auto read = [](void* context, void* buffer, std::size_t size) -> ptrdiff_t {
    auto& r = *static_cast<Boastful*>(context);
    const ptrdiff_t n = read_memory(&r.inner, buffer, size);
    return r.boast && n == 0 ? static_cast<ptrdiff_t>(size) + 1 : n;
  };
  MemoryWriter writer;
  // At the end of the samples: what was read is out, and it is not success.
  reader.boast = true;
  EXPECT_EQ(molvane_convert_io(read, &reader, write_memory, &writer, nullptr), MOLVANE_READ_FAILURE);
  EXPECT_EQ(writer.bytes.size(), input.size() + 42);
}

// Two conversions at once, one from file to file and one in memory, each
// many times over: neither sees the other's bytes or outcome.
TEST(Library, TwoThreadsConvertAtOnce) {
  const Bytes first = canonical({}, counting(3 * 1024 * 1024 + 1));
  const Bytes second = wav({format_chunk({3, 1, 48000, 4, 32}), chunk("rcvr", counting(34, 0x40)),
                            chunk("data", counting(2 * 1024 * 1024 + 7, 0x90))});
  const TempDir dir;
  write_file(dir / "in.wav", first);
  const auto expected = [](const Bytes& input) {
    MemoryReader reader{&input, std::nullopt};
    MemoryWriter writer;
    EXPECT_EQ(molvane_convert_io(read_memory, &reader, write_memory, &writer, nullptr), MOLVANE_SUCCESS);
    return writer.bytes;
  };
  const Bytes first_out = expected(first);
  const Bytes second_out = expected(second);
  constexpr int kRounds = 20;
  int files_right = 0;
  int memory_right = 0;
  std::thread files([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string out_name = (dir / ("out" + std::to_string(i) + ".wav")).string();
      const int in_fd = ::open((dir / "in.wav").c_str(), O_RDONLY);
      const int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const bool ok = in_fd >= 0 && out_fd >= 0 && molvane_convert_fd(in_fd, out_fd, nullptr) == MOLVANE_SUCCESS;
      ::close(in_fd);
      ::close(out_fd);
      files_right += ok && read_file(out_name) == first_out ? 1 : 0;
    }
  });
  std::thread memory([&] {
    for (int i = 0; i < kRounds; ++i) {
      MemoryReader reader{&second, std::nullopt};
      MemoryWriter writer;
      const bool ok = molvane_convert_io(read_memory, &reader, write_memory, &writer, nullptr) == MOLVANE_SUCCESS;
      memory_right += ok && writer.bytes == second_out ? 1 : 0;
    }
  });
  files.join();
  memory.join();
  EXPECT_EQ(files_right, kRounds);
  EXPECT_EQ(memory_right, kRounds);
}

}  // namespace
}  // namespace molvane::testing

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
#include "support/streams.hpp"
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
// Callbacks over the suite's memory ends (support/streams.hpp).

ptrdiff_t read_memory(void* context, void* buffer, std::size_t size) {
  const auto n = static_cast<MemoryInput*>(context)->read({static_cast<std::uint8_t*>(buffer), size});
  return n ? static_cast<ptrdiff_t>(*n) : -1;
}

int write_memory(void* context, const void* data, std::size_t size) {
  return static_cast<MemoryOutput*>(context)->write({static_cast<const std::uint8_t*>(data), size}) ? 0 : -1;
}

// One conversion through the callbacks.
struct CallbackRun {
  molvane_result result;
  int header_error;
  Bytes output;
};

CallbackRun convert_memory(const Bytes& input, InputBehaviour behaviour = {},
                           std::optional<std::size_t> capacity = std::nullopt) {
  MemoryInput in(input, behaviour);
  CallbackRun run{MOLVANE_SUCCESS, -1, {}};
  MemoryOutput out(run.output, capacity);
  run.result = molvane_convert_io(read_memory, &in, write_memory, &out, &run.header_error);
  return run;
}

class Library : public ::testing::TestWithParam<Case> {};
class LibraryFiles : public ::testing::TestWithParam<Case> {};

TEST_P(Library, ThroughCallbacks) {
  const Case& c = GetParam();
  const CallbackRun run = convert_memory(c.in, {.max_read = 0, .fail_after = c.fail_after}, c.capacity);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.header_error, c.header_error);
  EXPECT_EQ(run.output, c.out);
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
  MemoryInput in(input);
  Bytes sink;
  MemoryOutput out(sink);
  EXPECT_EQ(molvane_convert_io(read_memory, &in, write_memory, &out, nullptr), MOLVANE_HEADER_ERROR);
}

// A callback that says it read more than it was asked for would have the
// conversion take bytes from outside its buffer: that is a failing input.
TEST(Library, ReadCallbackClaimingMoreThanAskedIsAFailure) {
  const Bytes input = canonical({}, counting(100));
  MemoryInput in(input);
  const auto boastful = [](void* context, void* buffer, std::size_t size) -> ptrdiff_t {
    const ptrdiff_t n = read_memory(context, buffer, size);
    return n == 0 ? static_cast<ptrdiff_t>(size) + 1 : n;  // at the end, more than asked
  };
  Bytes sink;
  MemoryOutput out(sink);
  EXPECT_EQ(molvane_convert_io(boastful, &in, write_memory, &out, nullptr), MOLVANE_READ_FAILURE);
  // What was read before it is out, and nothing else.
  EXPECT_EQ(sink, convert_memory(input).output);
}

// Two conversions at once, one from file to file and one in memory, each
// many times over: neither sees the other's bytes or outcome.
TEST(Library, TwoThreadsConvertAtOnce) {
  const Bytes first = canonical({}, counting(3 * 1024 * 1024 + 1));
  const Bytes second = wav({format_chunk({3, 1, 48000, 4, 32}), chunk("rcvr", counting(34, 0x40)),
                            chunk("data", counting(2 * 1024 * 1024 + 7, 0x90))});
  const TempDir dir;
  write_file(dir / "in.wav", first);
  const Bytes first_out = convert_memory(first).output;
  const Bytes second_out = convert_memory(second).output;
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
      const CallbackRun run = convert_memory(second);
      memory_right += run.result == MOLVANE_SUCCESS && run.output == second_out ? 1 : 0;
    }
  });
  files.join();
  memory.join();
  EXPECT_EQ(files_right, kRounds);
  EXPECT_EQ(memory_right, kRounds);
}

}  // namespace
}  // namespace molvane::testing

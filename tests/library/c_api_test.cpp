// SPDX-License-Identifier: MIT
// The C interface as a program that links libmolvane sees it: the shared
// table of cases through callbacks and through descriptors, and two
// conversions on two threads at once.
#include "molvane/molvane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cases.hpp"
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
  MOLVANE_ASSERT_OPEN(in, dir / "in.wav", O_RDONLY);
  MOLVANE_ASSERT_OPEN(out, dir / "out.wav", O_WRONLY | O_CREAT | O_TRUNC);
  int code = -1;
  EXPECT_EQ(molvane_convert_fd(in.fd(), out.fd(), &code), c.result);
  EXPECT_EQ(code, c.header_error);
  EXPECT_TRUE(out.close()) << "the output did not close";
  EXPECT_EQ(read_file(dir / "out.wav"), c.out);
}

TEST_P(LibraryFiles, ThroughPaths) {
  const Case& c = GetParam();
  const TempDir dir;
  write_file(dir / "in.wav", c.in);
  int code = -1;
  EXPECT_EQ(molvane_convert_file((dir / "in.wav").c_str(), (dir / "out.wav").c_str(), -1, &code), c.result);
  EXPECT_EQ(code, c.header_error);
  EXPECT_EQ(read_file(dir / "out.wav"), c.out);
}

// A file conversion whose names are wrong: refused before anything is made,
// with errno as the failed call left it.
TEST(Library, FileConversionTellsWhichNameFailedAndWhy) {
  struct Names {
    const char* what;
    std::string in;
    std::string out;
    molvane_result result;
    int error;  // 0: errno is not looked at
  };
  const TempDir dir;
  write_file(dir / "in.wav", canonical({}, counting(10)));
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "in.wav", dir / "link.wav");
  const std::vector<Names> cases{
      {"missing input", dir / "none.wav", dir / "out1.wav", MOLVANE_BAD_INPUT, ENOENT},
      {"a folder", dir / "folder", dir / "out2.wav", MOLVANE_BAD_INPUT, EISDIR},
      {"the output a link to the input", dir / "in.wav", dir / "link.wav", MOLVANE_SAME_FILE, 0},
      {"the output in no folder", dir / "in.wav", dir / "none" / "out.wav", MOLVANE_CANNOT_OPEN_OUTPUT, ENOENT},
      {"a full disk", dir / "in.wav", "/dev/full", MOLVANE_WRITE_FAILURE, ENOSPC},
  };
  for (const Names& c : cases) {
    errno = 0;
    EXPECT_EQ(molvane_convert_file(c.in.c_str(), c.out.c_str(), -1, nullptr), c.result) << c.what;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    }
  }
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"folder", "in.wav", "link.wav"}));
  EXPECT_EQ(read_file(dir / "in.wav"), canonical({}, counting(10)));
  EXPECT_EQ(molvane_convert_file(nullptr, (dir / "out.wav").c_str(), -1, nullptr), MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(molvane_convert_file((dir / "in.wav").c_str(), nullptr, -1, nullptr), MOLVANE_BAD_ARGUMENT);
}

// The cases whose input does not fail part way and whose output does not
// fill up: plain files (failing files are the command's tests' to make).
std::vector<Case> plain_cases() {
  std::vector<Case> cases = load_cases();
  std::erase_if(cases, [](const Case& c) { return c.fail_after || c.capacity; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Library, ::testing::ValuesIn(load_cases()), ByName{});
INSTANTIATE_TEST_SUITE_P(Cases, LibraryFiles, ::testing::ValuesIn(plain_cases()), ByName{});

// The same cases in memory: into a buffer of the documented bound, and
// measured without one.
struct MemoryRun {
  molvane_result result;
  int header_error;
  Bytes output;
};

MemoryRun convert_in_memory(const Bytes& input, std::size_t capacity) {
  MemoryRun run{MOLVANE_SUCCESS, -1, Bytes(capacity, 0xEE)};
  std::size_t size = 0;
  run.result =
      molvane_convert_memory(input.data(), input.size(), run.output.data(), capacity, &size, &run.header_error);
  EXPECT_LE(size, capacity);
  run.output.resize(size);
  return run;
}

class LibraryMemory : public ::testing::TestWithParam<Case> {};

TEST_P(LibraryMemory, InPlace) {
  const Case& c = GetParam();
  const MemoryRun run = convert_in_memory(c.in, molvane_output_bound(c.in.size()));
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.header_error, c.header_error);
  EXPECT_EQ(run.output, c.out);

  std::size_t measured = 0;
  int code = -1;
  EXPECT_EQ(molvane_convert_memory(c.in.data(), c.in.size(), nullptr, 0, &measured, &code), c.result);
  EXPECT_EQ(measured, c.out.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryMemory, ::testing::ValuesIn(plain_cases()), ByName{});

// The largest growth there is: the receiver chunk, and the pad byte of an
// odd format chunk that the input left out, which the output puts back.
TEST(LibraryMemory, TheBoundHoldsTheLargestGrowth) {
  const Bytes input = wav({chunk("fmt ", format_body() + filled(1, 0xAA), false), chunk("data", counting(4))});
  const MemoryRun run = convert_in_memory(input, molvane_output_bound(input.size()));
  ASSERT_EQ(run.result, MOLVANE_SUCCESS);
  EXPECT_EQ(run.output.size(), input.size() + 43);
  EXPECT_EQ(molvane_output_bound(SIZE_MAX - 10), SIZE_MAX);
}

// A buffer the output outgrows takes what fits, as a full disk does.
TEST(LibraryMemory, TooSmallABufferIsAWriteFailureWithWhatFits) {
  const Bytes input = canonical({}, counting(3000));
  const Bytes whole = convert_memory(input).output;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{10}, std::size_t{86}, whole.size() - 1}) {
    SCOPED_TRACE(capacity);
    Bytes buffer(capacity + 1, 0xEE);  // one byte more, to see that nothing is written past the capacity
    std::size_t size = 99;
    EXPECT_EQ(molvane_convert_memory(input.data(), input.size(), buffer.data(), capacity, &size, nullptr),
              MOLVANE_WRITE_FAILURE);
    EXPECT_EQ(size, capacity);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)),
              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(buffer.back(), 0xEE);
  }
}

// What the caller must hand in, checked before anything is read.
TEST(Library, MissingCallbacksAndBuffersAreRefused) {
  const Bytes input = canonical({}, counting(10));
  Bytes sink;
  MemoryOutput out(sink);
  MemoryInput in(input);
  std::size_t size = 0;
  Bytes buffer(100);
  EXPECT_EQ(molvane_convert_io(nullptr, &in, write_memory, &out, nullptr), MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(molvane_convert_io(read_memory, &in, nullptr, &out, nullptr), MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(molvane_convert_memory(nullptr, 10, buffer.data(), buffer.size(), &size, nullptr), MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(molvane_convert_memory(input.data(), input.size(), nullptr, 100, &size, nullptr), MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(molvane_convert_memory(input.data(), input.size(), buffer.data(), buffer.size(), nullptr, nullptr),
            MOLVANE_BAD_ARGUMENT);
  EXPECT_EQ(in.reads(), 0U);
  EXPECT_TRUE(sink.empty());
  // No bytes at all is an input like any other: an empty one.
  int code = -1;
  EXPECT_EQ(molvane_convert_memory(nullptr, 0, buffer.data(), buffer.size(), &size, &code), MOLVANE_HEADER_ERROR);
  EXPECT_EQ(code, 0);
}

// The write callbacks a caller may write: any non-zero return is a failure,
// after which the callback is not called again; it is never handed 0 bytes.
struct WriteLog {
  Bytes bytes;
  int calls = 0;
  int calls_after_failure = 0;
  int empty_calls = 0;
  int fail_on_call = 0;  // 0: never
  int failure = -1;      // what the failing call returns
  bool failed = false;
};

int write_logged(void* context, const void* data, std::size_t size) {
  auto& log = *static_cast<WriteLog*>(context);
  ++log.calls;
  log.calls_after_failure += log.failed ? 1 : 0;
  log.empty_calls += size == 0 ? 1 : 0;
  if (log.calls == log.fail_on_call) {
    log.failed = true;
    return log.failure;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  log.bytes.insert(log.bytes.end(), bytes, bytes + size);
  return 0;
}

TEST(Library, EveryNonZeroWriteReturnIsAFailureAndTheLastCall) {
  // Read 100 bytes at a time, so that the samples go out in many writes.
  const Bytes input = canonical({}, counting(20'000));
  for (const int failure : {-1, 1, 28 /* ENOSPC, as a callback returning errno would */}) {
    for (const int fail_on_call : {1, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << "return " << failure << " on call " << fail_on_call);
      MemoryInput in(input, {.max_read = 100, .fail_after = std::nullopt});
      WriteLog log;
      log.fail_on_call = fail_on_call;
      log.failure = failure;
      EXPECT_EQ(molvane_convert_io(read_memory, &in, write_logged, &log, nullptr), MOLVANE_WRITE_FAILURE);
      EXPECT_EQ(log.calls, fail_on_call);
      EXPECT_EQ(log.calls_after_failure, 0);
    }
  }
}

TEST(Library, NoWriteOfNothing) {
  for (const std::size_t max_read : {std::size_t{1}, std::size_t{3}, std::size_t{100}, std::size_t{0}}) {
    SCOPED_TRACE(max_read);
    const Bytes input = canonical({}, counting(50'000));
    MemoryInput in(input, {.max_read = max_read, .fail_after = std::nullopt});
    WriteLog log;
    EXPECT_EQ(molvane_convert_io(read_memory, &in, write_logged, &log, nullptr), MOLVANE_SUCCESS);
    EXPECT_EQ(log.empty_calls, 0);
    EXPECT_EQ(log.bytes, convert_memory(input).output);
  }
}

// A read callback that claims more than it was asked for would have the
// conversion take bytes it was never given, on whichever read it comes.
TEST(Library, ReadCallbackClaimingMoreThanAskedOnTheFirstReadGivesNothing) {
  const Bytes input = canonical({}, counting(1000));
  MemoryInput in(input);
  const auto boastful = [](void* context, void* buffer, std::size_t size) -> ptrdiff_t {
    return read_memory(context, buffer, size) + static_cast<ptrdiff_t>(size);  // at least 1 more than asked
  };
  Bytes sink;
  MemoryOutput out(sink);
  int code = -1;
  EXPECT_NE(molvane_convert_io(boastful, &in, write_memory, &out, &code), MOLVANE_SUCCESS);
  EXPECT_TRUE(sink.empty());
}

// Texts a caller can show: the command's wording for its failures.
TEST(Library, ResultsAndHeaderErrorsHaveTexts) {
  EXPECT_STREQ(molvane_result_text(MOLVANE_WRITE_FAILURE), "Failed to write output file.");
  EXPECT_STREQ(molvane_result_text(MOLVANE_READ_FAILURE), "Failed to read input file.");
  const std::string unknown_code = molvane_header_error_text(14);
  std::vector<std::string> texts;
  for (const molvane_result r :
       {MOLVANE_SUCCESS, MOLVANE_HEADER_ERROR, MOLVANE_WRITE_FAILURE, MOLVANE_READ_FAILURE, MOLVANE_NO_MEMORY,
        MOLVANE_BAD_INPUT, MOLVANE_SAME_FILE, MOLVANE_BAD_ARGUMENT, MOLVANE_CANNOT_OPEN_OUTPUT, MOLVANE_STOPPED}) {
    texts.emplace_back(molvane_result_text(r));
  }
  for (const int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 25}) {
    texts.emplace_back(molvane_header_error_text(code));
    EXPECT_NE(texts.back(), unknown_code) << code;
  }
  // A result this version does not know (a newer library's, or a stray
  // value) has a text too, saying so: a caller prints it as it prints the
  // others. 15 is the largest value the enum holds in C++, and no result;
  // a C caller may pass any int.
  const char* unknown_result = molvane_result_text(static_cast<molvane_result>(15));
  EXPECT_NE(unknown_result, nullptr);
  texts.emplace_back(unknown_result != nullptr ? unknown_result : "");
  EXPECT_NE(texts.back().find("nknown"), std::string::npos) << texts.back();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "two results or codes share a text";
  EXPECT_NE(std::string(molvane_header_error_text(1)).find("RIFX"), std::string::npos);
  EXPECT_STREQ(molvane_header_error_text(-1), unknown_code.c_str());
}

TEST(Library, VersionAtCompileTimeIsTheLibrarys) {
  EXPECT_EQ(std::to_string(MOLVANE_VERSION_MAJOR) + "." + std::to_string(MOLVANE_VERSION_MINOR) + "." +
                std::to_string(MOLVANE_VERSION_PATCH),
            molvane_version());
}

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

// A conversion that waits for an input that has stalled (a recorder that
// paused, a peer gone without closing) ends once its stop descriptor is
// ready, however that comes: a byte written to a pipe, or the pipe's other
// end closed. The output holds everything that was read before. Without the
// stop, the call would wait as long as the stall lasts: a test that fails
// here ends by its watchdog, which lets the input end.
TEST(Library, StalledConversionEndsWhenItsStopIsReady) {
  struct Stall {
    const char* what;
    bool socket;   // the input is one end of a socketpair, else a pipe
    bool hang_up;  // the stop comes as the close of its write end, else a byte
    bool by_path;  // converted through molvane_convert_file of the FIFO's name
  };
  const Bytes first_part = canonical({}, counting(5000));  // declares 5000 and sends them; more may come
  const Bytes expected = convert_memory(first_part).output;
  for (const Stall& c : {Stall{"pipe, a byte", false, false, false}, Stall{"pipe, a hang-up", false, true, false},
                         Stall{"socket, a byte", true, false, false}, Stall{"FIFO by name", false, false, true}}) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    std::array<int, 2> in{};
    std::array<int, 2> stop{};
    ASSERT_EQ(::pipe(stop.data()), 0);
    if (c.by_path) {
      ASSERT_EQ(::mkfifo((dir / "in.wav").c_str(), 0600), 0);
      in = {-1, -1};
    } else if (c.socket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in.data()), 0);
    } else {
      ASSERT_EQ(::pipe(in.data()), 0);
    }
    std::atomic<int> result{-1};
    std::thread conversion([&] {
      if (c.by_path) {
        result = molvane_convert_file((dir / "in.wav").c_str(), (dir / "out.wav").c_str(), stop[0], nullptr);
        return;
      }
      const int out_fd = ::open((dir / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      result = molvane_convert_fd_stoppable(in[0], out_fd, stop[0], nullptr);
      ::close(out_fd);
    });
    if (c.by_path) {
      in[1] = ::open((dir / "in.wav").c_str(), O_WRONLY);  // waits for the conversion to open it
    }
    // Nothing from here on ends the test before the conversion is joined.
    EXPECT_EQ(::write(in[1], first_part.data(), first_part.size()), static_cast<ssize_t>(first_part.size()));
    // Wait until the conversion has written what it was given and waits for more.
    const auto written = [&] {
      std::error_code no_file;
      const auto size = std::filesystem::file_size(dir / "out.wav", no_file);
      return no_file ? 0 : size;
    };
    for (int i = 0; i < 1000 && written() < expected.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (c.hang_up) {
      ::close(stop[1]);
      stop[1] = -1;
    } else {
      EXPECT_EQ(::write(stop[1], "x", 1), 1);
    }
    for (int i = 0; i < 2000 && result == -1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool ended = result != -1;
    ::close(in[1]);  // the watchdog: the input ends, so a conversion that did not stop returns
    conversion.join();
    EXPECT_TRUE(ended) << "the stop did not end the conversion";
    EXPECT_EQ(result, MOLVANE_STOPPED);
    EXPECT_EQ(read_file(dir / "out.wav"), expected);
    for (const int fd : {in[0], stop[0], stop[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
}

// A stop that is ready before the call leaves the input unread.
TEST(Library, ReadyStopEndsTheConversionBeforeItReads) {
  const TempDir dir;
  write_file(dir / "in.wav", canonical({}, counting(100)));
  std::array<int, 2> stop{};
  ASSERT_EQ(::pipe(stop.data()), 0);
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  EXPECT_EQ(molvane_convert_file((dir / "in.wav").c_str(), (dir / "out.wav").c_str(), stop[0], nullptr),
            MOLVANE_STOPPED);
  EXPECT_EQ(read_file(dir / "out.wav"), Bytes{});
  ::close(stop[0]);
  ::close(stop[1]);
}

// A conversion started from a callback of another, on the same thread: each
// reads into a buffer of its own, so neither sees the other's bytes. The
// outer one reads in small pieces, so that it has bytes waiting in its
// buffer whenever the inner one runs.
TEST(Library, ConversionInsideACallbackKeepsItsOwnBuffer) {
  struct Nested {
    MemoryInput* in;
    Bytes inner_input;
    Bytes inner_output;
    bool inner_ok = true;
  };
  const Bytes outer_input = canonical({}, counting(300000, 0x11));
  Nested nested{nullptr, canonical({3, 1, 48000, 4, 32}, counting(200000, 0x77)), {}, true};
  MemoryInput in(outer_input, {.max_read = 1000, .fail_after = std::nullopt});
  nested.in = &in;
  const auto read_and_convert = [](void* context, void* buffer, std::size_t size) -> ptrdiff_t {
    auto* n = static_cast<Nested*>(context);
    const CallbackRun inner = convert_memory(n->inner_input);
    n->inner_ok = n->inner_ok && inner.result == MOLVANE_SUCCESS;
    n->inner_output = inner.output;
    return read_memory(n->in, buffer, size);
  };
  Bytes outer_output;
  MemoryOutput out(outer_output);
  EXPECT_EQ(molvane_convert_io(read_and_convert, &nested, write_memory, &out, nullptr), MOLVANE_SUCCESS);
  EXPECT_EQ(outer_output, convert_memory(outer_input).output);
  EXPECT_TRUE(nested.inner_ok);
  EXPECT_EQ(nested.inner_output, convert_memory(nested.inner_input).output);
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

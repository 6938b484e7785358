// SPDX-License-Identifier: MIT
// The file job: a recording converted from one path to another, with every
// way the two names can be wrong told apart before anything is created or
// truncated, and the system's error number of the call that failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "support/files.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

const Bytes kSamples = counting(1000);
const Bytes kRecording = canonical({}, kSamples);
// The RIFF header and the format chunk are the first 36 bytes.
const Bytes kConverted =
    molvane(Bytes(kRecording.begin(), kRecording.begin() + 36), filled(34, 0), le32(1000), kSamples);
const Bytes kOther = text("someone else's file");

struct Case {
  std::string name;
  // Lays out the folder; the job converts "in" to "out" unless it renames them.
  std::function<void(const TempDir&)> arrange;
  std::string input = "in";
  std::string output = "out";
  bool exclusive = false;
  Result result;
  int error;
  // What is at each name afterwards (an empty list: nothing there).
  std::vector<std::pair<std::string, Bytes>> after;
};

void recording(const TempDir& dir) { write_file(dir / "in", kRecording); }

TEST(FileJob, RefusesEachWrongNameBeforeCreatingAnything) {
  const std::vector<Case> cases{
      {"converts", recording, "in", "out", false, Result::kSuccess, 0, {{"in", kRecording}, {"out", kConverted}}},
      {"truncates an earlier output",
       [](const TempDir& d) {
         recording(d);
         write_file(d / "out", filled(5000, 7));
       },
       "in",
       "out",
       false,
       Result::kSuccess,
       0,
       {{"out", kConverted}}},
      {"missing input", [](const TempDir&) {}, "in", "out", false, Result::kInputUnopened, ENOENT, {{"out", {}}}},
      {"folder as input",
       [](const TempDir& d) { fs::create_directory(d / "in"); },
       "in",
       "out",
       false,
       Result::kInputUnopened,
       EISDIR,
       {{"out", {}}}},
      {"output is a link to the input",
       [](const TempDir& d) {
         recording(d);
         fs::create_symlink(d / "in", d / "out");
       },
       "in",
       "out",
       false,
       Result::kSameFile,
       0,
       {{"in", kRecording}}},
      {"output is a hard link of the input",
       [](const TempDir& d) {
         recording(d);
         fs::create_hard_link(d / "in", d / "out");
       },
       "in",
       "out",
       false,
       Result::kSameFile,
       0,
       {{"in", kRecording}}},
      {"output in a missing folder", recording, "in", "no/out", false, Result::kOutputUnopened, ENOENT, {}},
      {"exclusive onto a new name", recording, "in", "out", true, Result::kSuccess, 0, {{"out", kConverted}}},
      {"exclusive onto an existing file",
       [](const TempDir& d) {
         recording(d);
         write_file(d / "out", kOther);
       },
       "in",
       "out",
       true,
       Result::kOutputUnopened,
       EEXIST,
       {{"out", kOther}}},
      {"exclusive onto a link planted at the name",
       [](const TempDir& d) {
         recording(d);
         write_file(d / "victim", kOther);
         fs::create_symlink(d / "victim", d / "out");
       },
       "in",
       "out",
       true,
       Result::kOutputUnopened,
       EEXIST,
       {{"victim", kOther}}},
      {"exclusive onto a dangling link",
       [](const TempDir& d) {
         recording(d);
         fs::create_symlink(d / "made-through-the-link", d / "out");
       },
       "in",
       "out",
       true,
       Result::kOutputUnopened,
       EEXIST,
       {{"made-through-the-link", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    c.arrange(dir);
    const std::string in = (dir / c.input).string();
    const std::string out = (dir / c.output).string();
    errno = 0;
    const Outcome outcome = convert_file({.input = in.c_str(), .output = out.c_str(), .exclusive = c.exclusive});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.error, c.error) << std::strerror(outcome.error);
    for (const auto& [name, bytes] : c.after) {
      if (bytes.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
      } else {
        EXPECT_EQ(read_file(dir / name), bytes) << name;
      }
    }
  }
}

TEST(FileJob, CreatesTheOutputForEveryoneTheUmaskAllows) {
  const TempDir dir;
  recording(dir);
  const mode_t old = ::umask(027);
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "out").string();
  const Outcome outcome = convert_file({.input = in.c_str(), .output = out.c_str()});
  ::umask(old);
  ASSERT_EQ(outcome.result, Result::kSuccess);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);
}

// A full disk: the failure is the write's, with the system's reason.
TEST(FileJob, FullDiskIsAWriteFailureWithItsErrorNumber) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  const TempDir dir;
  recording(dir);
  const std::string in = (dir / "in").string();
  const Outcome outcome = convert_file({.input = in.c_str(), .output = "/dev/full"});
  EXPECT_EQ(outcome.result, Result::kWriteFailure);
  EXPECT_EQ(outcome.error, ENOSPC) << std::strerror(outcome.error);
}

// The descriptors the job opened are closed whatever its outcome, and none
// is left to a program the caller starts later.
TEST(FileJob, LeavesNoDescriptorOpen) {
  const TempDir dir;
  recording(dir);
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "out").string();
  const std::string missing = (dir / "none" / "out").string();
  const int before = ::dup(0);
  ASSERT_GE(before, 0);
  ::close(before);
  for (const std::string* to : {&out, &missing}) {
    static_cast<void>(convert_file({.input = in.c_str(), .output = to->c_str()}));
  }
  const int after = ::dup(0);
  EXPECT_EQ(after, before) << "a descriptor of the job's is still open";
  ::close(after);
}

}  // namespace
}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
// The molvane binary end to end: console text, exit status, files on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "support/cases.hpp"
#include "support/wav.hpp"

namespace molvane::testing {
namespace {
namespace fs = std::filesystem;

// Each test lays out its files in dir_, starts the program through run() and compares exit status,
// console text and resulting files with exact expected values. Relative names given to run() refer
// to dir_, so an input x.wav is expected to yield molvane-x.wav there. Expected outputs are put
// together by molvane(), directly or through converted(), as the input with 42 bytes added between
// its format chunk and its data chunk. Refused runs are also checked for what they leave behind:
// nothing, a partial output or an untouched input.
const std::string kUsage = "Give a single filename as argument to this program. (ex sim.wav)";

using Cli = MolvaneTest;

// The output for a canonical file (44-byte header, then the samples).
Bytes converted(const Bytes& canonical_input) {
  // Bytes 0 to 35 are the RIFF header and format chunk, and 40 to 43 the data size. The four bytes
  // between them, the "data" id, are not passed on. The input must hold at least 44 bytes, or
  // these iterators run past its end.
  return molvane(Bytes(canonical_input.begin(), canonical_input.begin() + 36), filled(34, 0),
                 Bytes(canonical_input.begin() + 40, canonical_input.begin() + 44),
                 Bytes(canonical_input.begin() + 44, canonical_input.end()));
}

TEST_F(Cli, ConvertsAFileAndPrintsOnlyTheBanner) {
  const Bytes samples = counting(1001);
  const Bytes input = canonical({}, samples);
  write_file(dir_ / "x.wav", input);
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav"));
  // Spelled out with le32(1001) rather than through converted(), so a wrong size field in the
  // input cannot also slip into the expectation.
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            molvane(Bytes(input.begin(), input.begin() + 36), filled(34, 0), le32(1001), samples));
  EXPECT_EQ(read_file(dir_ / "x.wav"), input);
}

TEST_F(Cli, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  write_file(dir_ / "a.wav", canonical({}, counting(4)));
  // Naming the existing a.wav twice shows that the count alone is refused, not a missing file.
  // Usage counts as success, hence status 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.wav", "a.wav"}, {"a", "b", "c"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"a.wav"});
  }
}

TEST_F(Cli, MissingInputCreatesNoOutput) {
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  // This message has no newline at its end, while the one for an output that cannot be opened has
  // one. The comparisons are exact, so the difference is kept.
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + "Could not open x.wav");
  EXPECT_TRUE(list_dir(dir_.path()).empty());
}

TEST_F(Cli, AnOptionLookingArgumentIsAFileName) {
  const ProcessResult r = run({"--help"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("--help", "molvane---help") + "Could not open --help");
}

TEST_F(Cli, PrefixGoesInFrontOfTheDirectoryPart) {
  fs::create_directory(dir_ / "rec");
  const Bytes input = canonical({}, counting(9));
  write_file(dir_ / "rec" / "x.wav", input);

  // The prefix goes before the whole argument, which names a folder molvane-rec that does not
  // exist yet. The program is expected to fail rather than create it; the second run differs only
  // in that the folder is there.
  ProcessResult r = run({"rec/x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("rec/x.wav", "molvane-rec/x.wav") + "Could not open molvane-rec/x.wav\n");

  fs::create_directory(dir_ / "molvane-rec");
  r = run({"rec/x.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(dir_ / "molvane-rec" / "x.wav"), converted(input));
}

TEST_F(Cli, ExistingOutputIsTruncated) {
  const Bytes input = canonical({}, counting(5));
  write_file(dir_ / "x.wav", input);
  // Longer than the new output, so any old bytes left after its end would show up as 0xEE in the
  // comparison.
  write_file(dir_ / "molvane-x.wav", filled(10'000, 0xEE));
  EXPECT_EQ(run({"x.wav"}).exit_status, 0);
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"), converted(input));
}

struct HeaderErrorCase {
  std::string name;
  friend void PrintTo(const HeaderErrorCase& c, std::ostream* os) { *os << c.name; }
  Bytes input;
  std::string console;
  // Number of leading input bytes the output must hold when the error is met; it may not exceed
  // the input's size.
  std::size_t output_size;
};

class CliHeaderError : public Cli, public ::testing::WithParamInterface<HeaderErrorCase> {};

TEST_P(CliHeaderError, PrintsTheCodeWithoutNewlineAndKeepsThePartialOutput) {
  write_file(dir_ / "x.wav", GetParam().input);
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + GetParam().console);
  const Bytes& in = GetParam().input;
  // A plain prefix of the input is enough because these errors all come before the added 42 bytes
  // would be written.
  EXPECT_EQ(read_file(dir_ / "molvane-x.wav"),
            Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(GetParam().output_size)));
}

// The sizes follow the header's layout. The RIFF header (12) and the format chunk's id and size
// (8) make 20, where an unknown tag stops the output. Tag, channels, sample rate and byte rate add
// 12, giving 32 for the refused sample width. The whole 16-byte format body gives 36, and the LIST
// chunk after it is not copied.
INSTANTIATE_TEST_SUITE_P(
    Codes, CliHeaderError,
    ::testing::Values(HeaderErrorCase{"empty", {}, "Error in .wav file header [0]", 0},
                      HeaderErrorCase{"not_riff", text("RIFX") + filled(40, 0), "Error in .wav file header [1]", 0},
                      HeaderErrorCase{"format_tag", canonical({0xFFFE, 2, 8000, 4, 16}, counting(4)),
                                      "Unknown wFormatTag.Error in .wav file header [5]", 20},
                      HeaderErrorCase{"pcm_32bit", canonical({1, 2, 8000, 8, 32}, counting(4)),
                                      "Error in .wav file header [13]", 32},
                      HeaderErrorCase{"after_list", wav({format_chunk(), chunk("LIST", counting(4))}),
                                      "Error in .wav file header [25]", 36}),
    ByName{});

TEST_F(Cli, LongNamesHaveNoFixedLimit) {
  const std::string name = std::string(200, 'n') + ".wav";
  const Bytes input = canonical({}, counting(3));
  write_file(dir_ / name, input);
  ProcessResult r = run({name});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(dir_ / ("molvane-" + name)), converted(input));

  // Fits the file system only without the prefix: refused by the system.
  const std::string longest = std::string(250, 'm') + ".wav";
  // With a usual limit of 255 bytes for a name, 250 + 4 = 254 fits, but the eight characters of
  // the prefix make it 262.
  write_file(dir_ / longest, canonical({}, counting(3)));
  r = run({longest});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, banner(longest, "molvane-" + longest) + "Could not open molvane-" + longest + "\n");
}

// Files on two file systems may have the same inode number (each fresh
// tmpfs numbers its files from the same start): only the pair of device and
// inode names one file. The run is in a mount namespace of its own, so the
// output is copied out before the mounts go.
TEST_F(Cli, SameInodeNumberOnAnotherFileSystemIsAnotherFile) {
  // Tried out first with a command that does nothing, so that a system without such namespaces
  // skips the test instead of failing it.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "cannot make a user and mount namespace here (unshare -rm), so no tmpfs to mount";
  }
  const Bytes input = canonical({}, counting(100));
  write_file(dir_ / "x.wav", input);
  // The old output must exist before the run, or there would be no second inode to compare. Any
  // failed step before the run also ends in 99. The status is saved because cp would replace it.
  ProcessOptions options = in_shell(
      "mkdir d molvane-d && mount -t tmpfs none d && mount -t tmpfs none molvane-d &&"
      " cp x.wav d/x.wav && echo old > molvane-d/x.wav &&"
      " [ \"$(stat -c %i d/x.wav)\" = \"$(stat -c %i molvane-d/x.wav)\" ] || exit 99\n"
      "\"$@\"; status=$?; cp molvane-d/x.wav out.wav; exit $status");
  options.wrapper = {"unshare", "-rm", "--"};
  const ProcessResult r = run({"d/x.wav"}, options);
  ASSERT_NE(r.exit_status, 99) << "the two files did not get the same inode number";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, banner("d/x.wav", "molvane-d/x.wav"));
  EXPECT_EQ(read_file(dir_ / "out.wav"), converted(input));
}

// An output name that leads back to the input must not truncate it.
TEST_F(Cli, OutputThatIsTheInputIsRefused) {
  const Bytes input = canonical({}, counting(100));
  write_file(dir_ / "x.wav", input);
  for (const bool hard : {false, true}) {
    // Does nothing in the first round. In the second it removes the symbolic link itself, not the
    // x.wav it points to.
    fs::remove(dir_ / "molvane-x.wav");
    if (hard) {
      fs::create_hard_link(dir_ / "x.wav", dir_ / "molvane-x.wav");
    } else {
      fs::create_symlink("x.wav", dir_ / "molvane-x.wav");
    }
    const ProcessResult r = run({"x.wav"});
    EXPECT_EQ(r.exit_status, 1) << hard;
    EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav") + "Could not open molvane-x.wav\n") << hard;
    EXPECT_EQ(read_file(dir_ / "x.wav"), input) << hard;
  }
}

// Offsets past 2 GiB and 4 GiB need 64-bit file offsets, on 32-bit systems
// too. The input is sparse: a header, a hole, and marks at the places where a
// 32-bit offset would wrap.
TEST_F(Cli, RecordingOver4GiBConvertsWhole) {
  // Just past what 32 bits can count: cut to 32 bits, this size would be 4096.
  constexpr std::uint64_t kDataSize = (std::uint64_t{1} << 32) + 4096;
  constexpr std::uint64_t kHeader = 44;
  struct statvfs fs_stat {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &fs_stat), 0);
  // Widened before the multiplication, which could overflow where these fields have 32 bits.
  const std::uint64_t free_bytes = std::uint64_t{fs_stat.f_bavail} * fs_stat.f_frsize;
  if (free_bytes < 2 * kDataSize) {
    std::ostringstream why;
    why << "needs " << (2 * kDataSize >> 20) << " MiB free in " << dir_.path() << ", has " << (free_bytes >> 20);
    // CI sets MOLVANE_REQUIRE_4GIB: there the only test of 64-bit offsets
    // must run, never skip.
    if (std::getenv("MOLVANE_REQUIRE_4GIB") != nullptr) {
      FAIL() << why.str() << " (MOLVANE_REQUIRE_4GIB is set)";
    }
    GTEST_SKIP() << why.str();
  }
  // The size field says 0 although data follows, so the run also shows that samples are copied to
  // the end of the file, whatever the header says.
  const Bytes head = canonical({}, {});
  // The middle marks have two bytes before the 2 GiB or 4 GiB data offset and six after it. The
  // last one ends exactly at kDataSize and so gives the sparse file its full length.
  const std::vector<std::uint64_t> marks{0, (std::uint64_t{1} << 31) - 2, (std::uint64_t{1} << 32) - 2, kDataSize - 8};
  {
    const int fd = ::open((dir_ / "x.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    for (const std::uint64_t at : marks) {
      // The shifted offsets give 0, 127, 255 and 256, the last cut to 0 by the cast. The check of
      // the output derives its values in the same way, so both must change together.
      const Bytes mark = counting(8, static_cast<std::uint8_t>(at >> 24U));
      ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(kHeader + at)), 8);
    }
    ::close(fd);
  }
  const ProcessResult r = run({"x.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, banner("x.wav", "molvane-x.wav"));
  const int out = ::open((dir_ / "molvane-x.wav").c_str(), O_RDONLY);
  ASSERT_GE(out, 0);
  // The 42 bytes are an eight-byte chunk header and its 34-byte body; they also move every mark in
  // the output by 42.
  EXPECT_EQ(::lseek(out, 0, SEEK_END), static_cast<off_t>(kHeader + 42 + kDataSize));
  // 44 + 42, everything in front of the samples.
  Bytes got(86);
  EXPECT_EQ(::pread(out, got.data(), got.size(), 0), 86);
  EXPECT_EQ(got, molvane(Bytes(head.begin(), head.begin() + 36), filled(34, 0), le32(0), {}));
  for (const std::uint64_t at : marks) {
    Bytes mark(8);
    EXPECT_EQ(::pread(out, mark.data(), mark.size(), static_cast<off_t>(kHeader + 42 + at)), 8);
    EXPECT_EQ(mark, counting(8, static_cast<std::uint8_t>(at >> 24U))) << "at data offset " << at;
  }
  ::close(out);
}

}  // namespace
}  // namespace molvane::testing

// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace molvane::testing {
namespace fs = std::filesystem;

namespace {

// The emulator that runs the target's programs in a cross build, as words.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string word;
  for (const char c : std::string_view{MOLVANE_EMULATOR}) {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, {}));
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

std::string slurp(const fs::path& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                          const ProcessOptions& options) {
  const TempDir capture;
  const fs::path out_path = capture / "stdout";
  const fs::path err_path = capture / "stderr";

  const bool switch_user = options.unprivileged && ::geteuid() == 0;
  // Where the unprivileged user can read and run the program, made only for
  // a run as that user.
  std::optional<TempDir> reachable;
  fs::path binary = program;
  if (switch_user) {
    reachable.emplace();
    fs::permissions(reachable->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    binary = *reachable / "molvane";
    fs::copy_file(program, binary);
  }

  std::vector<std::string> argv_storage;
  if (options.file_size_blocks != 0) {
    argv_storage = {"/bin/sh", "-c", "ulimit -f " + std::to_string(options.file_size_blocks) + " && exec \"$@\"", "sh"};
  }
  for (const std::string& word : emulator()) {
    argv_storage.push_back(word);
  }
  argv_storage.push_back(binary.string());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (auto& a : argv_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    // Signals at their defaults, as a user's shell leaves them, whatever the
    // test runner set.
    if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
      ::_exit(127);
    }
    if (switch_user) {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(127);
      }
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

std::string banner(const std::string& in, const std::string& out) {
  return "\n Convert " + in + " to Molvane format (" + out + ")\n\n";
}

ProcessResult MolvaneTest::run(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessResult r = run_process(MOLVANE_BINARY, args, dir_.path(), options);
  EXPECT_EQ(r.err, "") << "nothing goes to standard error";
  return r;
}

}  // namespace molvane::testing

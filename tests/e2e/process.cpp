// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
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

// Installs a seccomp filter under which close(fd) for any fd above 3 fails
// with EIO without closing it. Inherited across exec. The dynamic loader
// opens and closes one library at a time as descriptor 3 and gives up when
// that close fails; the program's own first file (its input) is 3 too, and
// every file it opens after that is above it.
bool fail_closes() {
  const std::array<sock_filter, 6> program{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // low half of fd on little-endian
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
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

  std::vector<std::string> argv_storage = options.wrapper;
  if (!options.shell.empty()) {
    argv_storage.insert(argv_storage.end(), {"/bin/sh", "-c", options.shell, "sh"});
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
    // The program starts with standard input, output and error and nothing
    // else, as from a shell: whatever else the test runner had open is closed.
    for (int fd = 3; fd < 1024; ++fd) {
      ::close(fd);
    }
    // Every signal at its default action and none blocked, as a user's
    // interactive shell starts a program, whatever the test runner inherited
    // (a background job of a script starts with SIGINT and SIGQUIT ignored).
    for (int signal = 1; signal <= 64; ++signal) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);  // refused for SIGKILL, SIGSTOP and past the last signal
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || ::signal(SIGINT, SIG_DFL) == SIG_IGN) {
      ::_exit(127);
    }
    if (options.closes_fail && !fail_closes()) {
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
  if (options.while_running) {
    options.while_running(pid);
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

// SPDX-License-Identifier: MIT
#include "app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "convert/outcome.hpp"
#include "convert/program.hpp"
#include "convert/texts.hpp"
#include "progress.hpp"
#include "publish.hpp"
#include "walk.hpp"

namespace molvane::batch {
namespace {

// Every text the program prints, on standard error (the help asked for on
// standard output).
constexpr std::string_view kUsage =
    "Usage: molvane-batch [-j N] [-0] [-f] [--] [FILE | FOLDER]...\n"
    "Converts each FILE, and each *.wav file below each FOLDER, to molvane-NAME beside it,\n"
    "skipping those that have one already.\n"
    "  -j N, --jobs=N  N conversions at a time (default: the CPUs this process may use)\n"
    "  -0, --null      also read NUL-separated names from standard input\n"
    "  -f, --force     convert again the files that have an output\n"
    "  -h, --help      this text\n";
constexpr std::string_view kProgram = "molvane-batch: ";
constexpr std::string_view kCouldNotOpen = "Could not open ";
constexpr std::string_view kUnknownFormatTag = "Unknown wFormatTag.";

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr unsigned long kMostJobs = 1024;
// Waiting recordings per conversion at a time: enough that no conversion
// waits for the walk, few enough to hold no more than names.
constexpr std::size_t kQueuedPerJob = 4;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Writes `text` to standard error. Console text is informational: a write
// that fails (a closed pipe, a file at its size limit) is dropped.
void put(std::string_view text, int fd = STDERR_FILENO) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The CPUs this process may run on, where the system says (Linux's
// affinity mask, which taskset, cgroups and Slurm set), else the machine's.
unsigned usable_cpus() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

// Ends the process by `signal`, as its default action does.
[[noreturn]] void end_by(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached: the signal's default action ends the process
}

struct Options {
  unsigned jobs = 0;
  bool null_input = false;
  bool force = false;
  std::vector<std::string> names;
};

bool parse_jobs(const char* text, unsigned& jobs) {
  if (text == nullptr || *text < '0' || *text > '9') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > kMostJobs) {
    return false;
  }
  jobs = static_cast<unsigned>(value);
  return true;
}

// -1 when the run is to go ahead, else the status to end with.
int parse(std::span<const char* const> args, Options& options) {
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options.names.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-0" || arg == "--null") {
      options.null_input = true;
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "-h" || arg == "--help") {
      put(kUsage, STDOUT_FILENO);
      return kExitSuccess;
    } else if (arg == "-j" || arg == "--jobs") {
      ++i;
      if (!parse_jobs(i < args.size() ? args[i] : nullptr, options.jobs)) {
        put(std::string(kProgram) + std::string(arg) + " needs a number of conversions from 1 to " +
            std::to_string(kMostJobs) + "\n" + std::string(kUsage));
        return kExitUsage;
      }
    } else if (arg.starts_with("-j") || arg.starts_with("--jobs=")) {
      const std::string_view number = arg.substr(arg[1] == 'j' ? 2 : 7);
      if (!parse_jobs(std::string(number).c_str(), options.jobs)) {
        put(std::string(kProgram) + "-j needs a number of conversions from 1 to " + std::to_string(kMostJobs) + "\n" +
            std::string(kUsage));
        return kExitUsage;
      }
    } else {
      put(std::string(kProgram) + "unknown option " + std::string(arg) + "\n" + std::string(kUsage));
      return kExitUsage;
    }
  }
  if (options.names.empty() && !options.null_input) {
    put(std::string(kProgram) + "no file or folder given\n" + std::string(kUsage));
    return kExitUsage;
  }
  if (options.jobs == 0) {
    options.jobs = usable_cpus();
  }
  return -1;
}

struct Item {
  std::string input;
  std::string output;
  std::uint64_t size = 0;
};

// What molvane would print for this failure, after the input's name.
std::string failure_text(const Item& item, const Outcome& outcome) {
  std::string text = item.input + ": ";
  switch (outcome.result) {
    case Result::kInputUnopened:
      text += kCouldNotOpen;
      text += item.input;
      break;
    case Result::kSameFile:
    case Result::kOutputUnopened:
      text += kCouldNotOpen;
      text += item.output;
      break;
    case Result::kHeaderError: {
      if (outcome.code == HeaderError::kUnknownFormatTag) {
        text += kUnknownFormatTag;
      }
      const std::string_view sentence = result_text(Result::kHeaderError);
      text += sentence.substr(0, sentence.size() - 1);  // without its full stop
      text += " [" + std::to_string(code_number(outcome.code)) + "]";
      break;
    }
    case Result::kReadFailure:
    case Result::kNoMemory:  // nothing could be read without the buffer
      text += result_text(Result::kReadFailure);
      break;
    default:
      text += result_text(Result::kWriteFailure);
      break;
  }
  return text;
}

// The size of what is at `path` (a FIFO's is 0).
std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// One run: the walk on one thread, the conversions on `jobs` more, a
// thread that waits for SIGINT and SIGTERM, and on a terminal one that
// redraws the progress line (and one that counts what there is to do).
// Threads that may still wait when the run ends (for the signals, for
// standard input) share the run, which is never destroyed.
class Run {
 public:
  explicit Run(Options options) : options_(std::move(options)), progress_(::isatty(STDERR_FILENO) == 1) {}

  int execute();

 private:
  class Finder;
  class Counter;

  [[nodiscard]] bool stopping() const { return stop_signal_.load() != 0; }
  void find();
  void count();
  void convert_items();
  void watch_signals();
  void show_progress();
  void draw_progress();
  void fail(const std::string& input, const std::string& text);
  void message(std::string text);

  const Options options_;
  const bool progress_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  sigset_t signals_{};

  std::mutex mutex_;  // guards what follows, up to the counters
  std::condition_variable work_ready_;
  std::condition_variable room_;
  std::condition_variable progress_tick_;
  std::deque<Item> queue_;
  bool found_all_ = false;
  bool converted_all_ = false;
  bool finished_ = false;  // the run ends with its own status
  std::vector<std::string> failures_;

  std::atomic<int> stop_signal_{0};
  // The stop descriptor of every conversion (FileJob): a byte written to
  // the pipe on a signal stops them all, a stalled live recording's too.
  int stop_pipe_[2] = {-1, -1};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> counted_{false};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> total_bytes_{0};

  std::mutex console_;
  bool line_shown_ = false;  // the progress line is the console's last line
};

// The walk for the conversions: each recording that has no output yet is
// queued, waiting while the queue is full.
class Run::Finder final : public Visitor {
 public:
  explicit Finder(Run& run) : run_(run) {}

  bool take(const std::string& path) override {
    if (run_.stopping()) {
      return false;
    }
    Item item{path, output_name(path), 0};
    int error = 0;
    switch (look_at(item.output, error)) {
      case Existing::kOutput:
        if (!run_.options_.force) {
          return true;
        }
        break;
      case Existing::kRefused:
        // As molvane, whose output name does not open.
        run_.fail(path, path + ": " + std::string(kCouldNotOpen) + item.output);
        return true;
      case Existing::kMissing:
        break;
    }
    item.size = size_of(path);
    std::unique_lock lock(run_.mutex_);
    run_.room_.wait(lock, [&] { return run_.queue_.size() < run_.options_.jobs * kQueuedPerJob || run_.stopping(); });
    if (run_.stopping()) {
      return false;
    }
    run_.queue_.push_back(std::move(item));
    lock.unlock();
    run_.work_ready_.notify_one();
    return true;
  }

  void unreadable(const std::string& path, int /*error*/) override {
    run_.fail(path, path + ": " + std::string(kCouldNotOpen) + path);
  }

 private:
  Run& run_;
};

// The walk for the progress line's total: what the finder will queue. An
// output made since the run started counts as not there (this run made it).
class Run::Counter final : public Visitor {
 public:
  explicit Counter(Run& run) : run_(run), started_(std::time(nullptr)) {}

  bool take(const std::string& path) override {
    if (run_.stopping()) {
      return false;
    }
    const std::string output = output_name(path);
    struct stat st {};
    if (!run_.options_.force && ::lstat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < started_) {
      return true;
    }
    run_.total_ += 1;
    run_.total_bytes_ += size_of(path);
    return true;
  }

  void unreadable(const std::string& /*path*/, int /*error*/) override {}

 private:
  Run& run_;
  std::time_t started_;
};

void Run::message(std::string text) {
  text += '\n';
  const std::lock_guard lock(console_);
  if (line_shown_) {
    text.insert(0, "\r\033[K");
    line_shown_ = false;
  }
  put(text);
}

void Run::fail(const std::string& input, const std::string& text) {
  message(text);
  failed_ += 1;
  done_ += 1;
  const std::lock_guard lock(mutex_);
  failures_.push_back(input);
}

void Run::find() {
  Finder finder(*this);
  bool going = true;
  for (const std::string& name : options_.names) {
    if (!(going = walk(name, finder))) {
      break;
    }
  }
  if (going && options_.null_input) {
    char* line = nullptr;
    std::size_t capacity = 0;
    for (;;) {
      const ssize_t length = ::getdelim(&line, &capacity, '\0', stdin);
      if (length < 0) {
        break;
      }
      // The last name may end without its NUL.
      const std::string name(line, static_cast<std::size_t>(length) - (line[length - 1] == '\0' ? 1 : 0));
      if (!name.empty() && !walk(name, finder)) {
        break;
      }
    }
    std::free(line);
  }
  {
    const std::lock_guard lock(mutex_);
    found_all_ = true;
  }
  work_ready_.notify_all();
}

void Run::count() {
  Counter counter(*this);
  for (const std::string& name : options_.names) {
    if (!walk(name, counter)) {
      return;
    }
  }
  counted_ = true;
}

void Run::convert_items() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return !queue_.empty() || found_all_ || stopping(); });
      if (stopping() || queue_.empty()) {
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    room_.notify_one();
    const Outcome outcome = convert_and_publish(item.input, item.output, stop_pipe_[0]);
    if (outcome.result == Result::kSuccess) {
      bytes_ += item.size;
      done_ += 1;
    } else if (outcome.result == Result::kStopped) {
      return;  // not a failure: the run is stopping, and the next one converts it
    } else {
      fail(item.input, failure_text(item, outcome));
    }
  }
}

// SIGINT and SIGTERM, blocked in every other thread, arrive here: the run
// starts no more conversions and stops those running. One that comes once the run is ending with
// its own status ends the process at once, as it would a moment later.
void Run::watch_signals() {
  for (;;) {
    int signal = 0;
    if (::sigwait(&signals_, &signal) != 0) {
      continue;
    }
    {
      const std::lock_guard lock(mutex_);
      if (!finished_) {
        int none = 0;
        if (stop_signal_.compare_exchange_strong(none, signal) && stop_pipe_[1] >= 0) {
          const char byte = 0;
          while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
          }
        }
        work_ready_.notify_all();
        room_.notify_all();
        continue;
      }
    }
    end_by(signal);
  }
}

void Run::draw_progress() {
  Progress progress;
  progress.done = done_;
  progress.failed = failed_;
  progress.bytes = bytes_;
  progress.total_known = counted_;
  progress.total = std::max(total_.load(), progress.done);
  progress.total_bytes = total_bytes_;
  progress.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Appended piece by piece: GCC 12 at -O3 warns (wrongly) of an overlap in
  // "\r" + a temporary string.
  std::string line = "\r";
  line += progress_line(progress);
  line += "\033[K";
  const std::lock_guard lock(console_);
  put(line);
  line_shown_ = true;
}

void Run::show_progress() {
  std::unique_lock lock(mutex_);
  while (!converted_all_) {
    lock.unlock();
    draw_progress();
    lock.lock();
    progress_tick_.wait_for(lock, kProgressInterval, [&] { return converted_all_; });
  }
  lock.unlock();
  draw_progress();
  const std::lock_guard console(console_);
  put("\n");
  line_shown_ = false;
}

int Run::execute() {
  // Without the pipe (no descriptor left) a stop waits for the running
  // conversions to end.
  if (::pipe(stop_pipe_) == 0) {
    ::fcntl(stop_pipe_[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(stop_pipe_[1], F_SETFD, FD_CLOEXEC);
  } else {
    stop_pipe_[0] = stop_pipe_[1] = -1;
  }
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);  // for every thread made from here on
  std::thread(&Run::watch_signals, this).detach();

  std::vector<std::thread> workers;
  try {
    for (unsigned i = 0; i < options_.jobs; ++i) {
      workers.emplace_back(&Run::convert_items, this);
    }
  } catch (const std::system_error& error) {
    // Fewer at a time than asked for; none at all is a failure.
    if (workers.empty()) {
      put(std::string(kProgram) + "cannot start a conversion thread: " + error.what() + "\n");
      return kExitFailure;
    }
  }
  std::thread finder(&Run::find, this);
  std::thread progress;
  if (progress_) {
    if (!options_.null_input) {
      std::thread(&Run::count, this).detach();
    }
    progress = std::thread(&Run::show_progress, this);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  int signal = 0;
  {
    const std::lock_guard lock(mutex_);
    converted_all_ = true;
    signal = stop_signal_;
    finished_ = signal == 0;
  }
  progress_tick_.notify_all();
  if (progress.joinable()) {
    progress.join();
  }
  if (signal == 0) {
    finder.join();
  } else {
    finder.detach();  // it may wait for standard input; the process ends by the signal
  }
  std::vector<std::string> failures;
  {
    const std::lock_guard lock(mutex_);
    failures.swap(failures_);
  }
  if (!failures.empty()) {
    std::string list = std::string(kProgram) + std::to_string(failures.size()) +
                       (failures.size() == 1 ? " file failed:\n" : " files failed:\n");
    for (const std::string& name : failures) {
      list += name + "\n";
    }
    put(list);
  }
  if (signal != 0) {
    put(std::string(kProgram) + "stopped; the same command converts what is left\n");
    end_by(signal);
  }
  return failures.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

int run(std::span<const char* const> args) {
  prepare_program();
  Options options;
  const int status = parse(args, options);
  if (status >= 0) {
    return status;
  }
  // Never destroyed: threads that may still wait when the run ends use it.
  static Run* const batch = new Run(std::move(options));
  return batch->execute();
}

}  // namespace molvane::batch

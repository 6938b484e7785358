// SPDX-License-Identifier: MIT
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace molvane::testing {
namespace fs = std::filesystem;

namespace {

// Where the temporary folders go: TMPDIR (or /tmp) when it is a folder,
// otherwise the build folder's own, so that a TMPDIR left pointing at a
// removed folder costs a line on standard error, not the suite.
fs::path temp_base() {
  static const fs::path base = [] {
    const char* env = std::getenv("TMPDIR");
    fs::path wanted = env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/tmp");
    std::error_code ec;
    if (fs::is_directory(wanted, ec)) {
      return wanted;
    }
    fs::path fallback = MOLVANE_TEST_SCRATCH;
    fs::create_directories(fallback, ec);
    if (!fs::is_directory(fallback, ec)) {
      throw std::runtime_error("no folder for temporary files: neither " + wanted.string() + " nor " +
                               fallback.string() + " can be used");
    }
    std::fprintf(stderr, "note: %s is not a folder; temporary files go to %s\n", wanted.c_str(), fallback.c_str());
    return fallback;
  }();
  return base;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (temp_base() / "molvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the permissions away; give them back to remove it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

Bytes read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

OpenFile::OpenFile(const fs::path& path, int flags, unsigned mode)
    : fd_(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode))) {
  if (fd_ < 0) {
    error_ = path.string() + ": " + std::strerror(errno);
  }
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool OpenFile::close() {
  const int fd = fd_;
  fd_ = -1;
  return fd >= 0 && ::close(fd) == 0;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FifoWriter::FifoWriter(const fs::path& path, const Bytes& bytes) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed: " + path.string());
  }
  thread_ = std::thread([this, path, &bytes] { write_all(path, bytes); });
}

FifoWriter::~FifoWriter() { finish(); }

std::size_t FifoWriter::finish() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  return written_;
}

void FifoWriter::write_all(const fs::path& path, const Bytes& bytes) {
  // SIGPIPE goes to the thread that wrote: blocked here, it stays pending and
  // the write fails with EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // Opening for writing without blocking fails (ENXIO) until a reader is there.
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || stop_) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::fcntl(fd, F_SETFL, 0);  // from here on, writes wait for the reader
  while (written_ < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written_, bytes.size() - written_);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    written_ += static_cast<std::size_t>(n);
  }
#ifdef F_GETPIPE_SZ
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  pipe_size_ = size > 0 ? static_cast<std::size_t>(size) : 0;
#endif
  ::close(fd);
}

}  // namespace molvane::testing

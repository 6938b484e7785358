// SPDX-License-Identifier: MIT
#include "file_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace molvane {
namespace {

// A non-blocking descriptor that is not ready says so with EAGAIN (or its
// other name, EWOULDBLOCK, which may be another number).
bool not_ready(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until `fd` is ready for `events` (or has hung up, or failed: the
// read or write that follows tells which). False when poll itself fails.
bool wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

bool stat_of(int fd, struct stat& st) { return fd >= 0 && ::fstat(fd, &st) == 0; }

// Waits until `fd` is ready for `events` (or has hung up, or failed), or
// until `stop` is ready: false for the stop. A poll that fails is no stop:
// the read or write that follows tells what is wrong.
bool ready_unless_stopped(int fd, short events, StopSignal stop) {
  std::array<pollfd, 2> fds{{{fd, events, 0}, {stop.fd, POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) >= 0) {
      return fds[1].revents == 0;
    }
    if (errno != EINTR) {
      return true;
    }
  }
}

}  // namespace

Descriptor describe(int fd) {
  struct stat st {};
  return stat_of(fd, st) ? describe(fd, st) : Descriptor{};
}

Descriptor describe(int fd, const struct stat& st, std::int64_t offset) {
  Descriptor d{fd, Descriptor::Type::kOther, -1, -1};
  if (S_ISREG(st.st_mode)) {
    d.type = Descriptor::Type::kRegular;
    d.offset = offset >= 0 ? offset : ::lseek(fd, 0, SEEK_CUR);
    d.size = st.st_size;
  } else if (S_ISFIFO(st.st_mode)) {
    d.type = Descriptor::Type::kPipe;
  } else if (S_ISDIR(st.st_mode)) {
    d.type = Descriptor::Type::kFolder;
  }
  return d;
}

Descriptor moved_on(const Descriptor& at_start, std::uint64_t count) {
  Descriptor d = at_start;
  if (d.offset >= 0) {
    d.offset += static_cast<std::int64_t>(count);
  }
  return d;
}

bool feeds_back(const struct stat& in, const struct stat& out) {
  const bool fed_back = S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode);
  return fed_back && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::optional<std::size_t> FileInput::read(std::span<std::uint8_t> dst) {
  for (;;) {
    if (stop_.fd >= 0 && !ready_unless_stopped(fd_, POLLIN, stop_)) {
      stopped_ = true;
      return std::nullopt;
    }
    const ssize_t n = ::read(fd_, dst.data(), dst.size());
    if (n >= 0) {
      read_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR || (not_ready(errno) && (stop_.fd >= 0 || wait_for(fd_, POLLIN)))) {
      continue;  // with a stop descriptor, the wait is the one before the read
    }
    return std::nullopt;
  }
}

bool FileInput::would_wait() const {
  pollfd ready{fd_, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&ready, 1, 0);
    if (n >= 0) {
      return n == 0;  // a regular file, an end or an error never waits
    }
    if (errno != EINTR) {
      return true;  // no answer: it may
    }
  }
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, WriteCall write, StopSignal stop, bool* stopped) {
  while (!bytes.empty()) {
    if (stop.fd >= 0 && !ready_unless_stopped(fd, POLLOUT, stop)) {
      *stopped = true;
      return false;
    }
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      // With a stop descriptor, the wait is the one before the write.
      if (n < 0 && (errno == EINTR || (not_ready(errno) && (stop.fd >= 0 || wait_for(fd, POLLOUT))))) {
        continue;
      }
      return false;  // 0 would be a write that can never progress
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool FileOutput::write(std::span<const std::uint8_t> bytes) {
  if (!write_all(fd_, bytes, ::write, stop_, &stopped_)) {
    return false;
  }
  written_ += bytes.size();
  return true;
}

}  // namespace molvane

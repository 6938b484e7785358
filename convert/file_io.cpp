// SPDX-License-Identifier: MIT
#include "file_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

Descriptor describe(int fd) {
  struct stat st {};
  if (!stat_of(fd, st)) {
    return {};
  }
  Descriptor d{fd, Descriptor::Type::kOther, -1, -1};
  if (S_ISREG(st.st_mode)) {
    d.type = Descriptor::Type::kRegular;
    d.offset = ::lseek(fd, 0, SEEK_CUR);
    d.size = st.st_size;
  } else if (S_ISFIFO(st.st_mode)) {
    d.type = Descriptor::Type::kPipe;
  } else if (S_ISDIR(st.st_mode)) {
    d.type = Descriptor::Type::kFolder;
  }
  return d;
}

bool same_file(int fd, const char* path) {
  struct stat fd_st {};
  struct stat path_st {};
  return ::fstat(fd, &fd_st) == 0 && ::stat(path, &path_st) == 0 && fd_st.st_dev == path_st.st_dev &&
         fd_st.st_ino == path_st.st_ino;
}

bool same_file(int in_fd, int out_fd) {
  struct stat in {};
  struct stat out {};
  if (!stat_of(in_fd, in) || !stat_of(out_fd, out)) {
    return false;
  }
  const bool fed_back = S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode);
  return fed_back && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool readable(int fd) {
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  struct stat st {};
  return flags != -1 && (flags & O_ACCMODE) != O_WRONLY && stat_of(fd, st) && !S_ISDIR(st.st_mode);
}

std::optional<std::size_t> FileInput::read(std::span<std::uint8_t> dst) {
  for (;;) {
    const ssize_t n = ::read(fd_, dst.data(), dst.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR || (not_ready(errno) && wait_for(fd_, POLLIN))) {
      continue;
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

bool write_all(int fd, std::span<const std::uint8_t> bytes, WriteCall write) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || (not_ready(errno) && wait_for(fd, POLLOUT)))) {
        continue;
      }
      return false;  // 0 would be a write that can never progress
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool FileOutput::write(std::span<const std::uint8_t> bytes) { return write_all(fd_, bytes, ::write); }

}  // namespace molvane

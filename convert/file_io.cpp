// SPDX-License-Identifier: MIT
#include "file_io.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace molvane {

Descriptor describe(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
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

std::optional<std::size_t> FileInput::read(std::span<std::uint8_t> dst) {
  for (;;) {
    const ssize_t n = ::read(fd_, dst.data(), dst.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::nullopt;
    }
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
      if (n < 0 && errno == EINTR) {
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

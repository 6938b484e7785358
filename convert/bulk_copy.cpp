#include "bulk_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace molvane {
namespace {

// A pipe of 1 MiB moves the data in pieces large enough that the unaligned
// writes cost no more than aligned ones; the kernel holds the pages, this
// process does not. Unprivileged users may get less, which only costs speed.
constexpr int kPipeSize = 1 << 20;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
      fds_ = {-1, -1};
      return;
    }
    const int size = ::fcntl(fds_[1], F_SETPIPE_SZ, kPipeSize);
    capacity_ = size > 0 ? static_cast<std::size_t>(size) : std::size_t{64} * 1024;
  }
  ~Pipe() {
    for (const int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  [[nodiscard]] bool open() const { return fds_[0] >= 0; }
  [[nodiscard]] int read_end() const { return fds_[0]; }
  [[nodiscard]] int write_end() const { return fds_[1]; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  std::array<int, 2> fds_{};
  std::size_t capacity_ = 0;
};

// Splices from `offset` to the end of the input. Returns true when all of it
// is in the output; otherwise `offset` is left at the first input byte that
// did not reach the output (whatever sat in the pipe is dropped with it).
bool splice_tail(int in_fd, off_t& offset, int out_fd) {
  const Pipe pipe;
  if (!pipe.open()) {
    return false;
  }
  off_t read_pos = offset;
  for (;;) {
    ssize_t in_pipe = ::splice(in_fd, &read_pos, pipe.write_end(), nullptr, pipe.capacity(), SPLICE_F_MOVE);
    if (in_pipe == 0) {
      return true;
    }
    if (in_pipe < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    while (in_pipe > 0) {
      const ssize_t out =
          ::splice(pipe.read_end(), nullptr, out_fd, nullptr, static_cast<std::size_t>(in_pipe), SPLICE_F_MOVE);
      if (out <= 0) {
        if (out < 0 && errno == EINTR) {
          continue;
        }
        return false;
      }
      offset += out;
      in_pipe -= out;
    }
  }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

TailCopy copy_by_blocks(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::pread(in_fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TailCopy::kReadFailure;
    }
    if (n == 0) {
      return TailCopy::kDone;
    }
    if (!write_all(out_fd, buffer.data(), static_cast<std::size_t>(n))) {
      return TailCopy::kWriteFailure;
    }
    offset += n;
  }
}

}  // namespace

TailCopy copy_file_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer) {
  if (splice_tail(in_fd, offset, out_fd)) {
    return TailCopy::kDone;
  }
  return copy_by_blocks(in_fd, offset, out_fd, buffer);
}

}  // namespace molvane

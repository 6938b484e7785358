// SPDX-License-Identifier: MIT
#include "kernel_copy.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "file_io.hpp"

namespace molvane {
namespace {

// A pipe of 1 MiB moves the data in pieces large enough that the unaligned
// writes cost no more than aligned ones, and lets a writer at the other end of
// an input pipe run ahead of the reader; the kernel holds the pages, this
// process does not. Unprivileged users may get less, which only costs speed.
constexpr int kPipeSize = 1 << 20;

class Pipe {
 public:
  explicit Pipe(const KernelCalls& calls) {
    if (calls.pipe2(fds_.data(), O_CLOEXEC) != 0) {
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
bool splice_tail(int in_fd, off_t& offset, int out_fd, const KernelCalls& calls) {
  const Pipe pipe(calls);
  if (!pipe.open()) {
    return false;
  }
  loff_t read_pos = offset;
  for (;;) {
    ssize_t in_pipe = calls.splice(in_fd, &read_pos, pipe.write_end(), nullptr, pipe.capacity(), SPLICE_F_MOVE);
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
          calls.splice(pipe.read_end(), nullptr, out_fd, nullptr, static_cast<std::size_t>(in_pipe), SPLICE_F_MOVE);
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

Result pread_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer, const KernelCalls& calls) {
  for (;;) {
    const ssize_t n = calls.pread(in_fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Result::kReadFailure;
    }
    if (n == 0) {
      return Result::kSuccess;
    }
    if (!write_all(out_fd, buffer.first(static_cast<std::size_t>(n)), calls.write)) {
      return Result::kWriteFailure;
    }
    offset += n;
  }
}

int system_pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }
ssize_t system_splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags) {
  return ::splice(fd_in, off_in, fd_out, off_out, len, flags);
}
ssize_t system_pread(int fd, void* buf, std::size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t system_write(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }

}  // namespace

const KernelCalls& system_calls() {
  static constexpr KernelCalls kCalls{system_pipe2, system_splice, system_pread, system_write};
  return kCalls;
}

Result splice_copy(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer, const KernelCalls& calls) {
  if (splice_tail(in_fd, offset, out_fd, calls)) {
    return Result::kSuccess;
  }
  return pread_tail(in_fd, offset, out_fd, buffer, calls);
}

std::optional<Result> try_kernel_copy(const Descriptor& from, const Descriptor& to, Output& out, const Handover& rest,
                                      const KernelCalls* calls) {
  if (from.type == Descriptor::Type::kPipe) {
    // An input pipe is enlarged, so that its writer can run ahead of the
    // block copy instead of waiting for every read.
    ::fcntl(from.fd, F_SETPIPE_SZ, kPipeSize);  // refused: only slower
    return std::nullopt;
  }
  // A file that the header walk has read to its end already (any file its
  // first read took whole) has nothing left for the kernel: setting up its
  // copy would cost more system calls than the one read that finds the end.
  if (from.type != Descriptor::Type::kRegular || from.offset < 0 || from.offset >= from.size ||
      to.type != Descriptor::Type::kRegular) {
    return std::nullopt;
  }
  // The kernel copies from the descriptor's offset, which lies after what
  // the walk has read ahead: the header and those bytes go out first.
  if (!write_front(out, rest)) {
    return Result::kWriteFailure;
  }
  return splice_copy(from.fd, static_cast<off_t>(from.offset), to.fd, rest.scratch.first(kBufferSize),
                     calls != nullptr ? *calls : system_calls());
}

}  // namespace molvane

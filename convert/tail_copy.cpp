// SPDX-License-Identifier: MIT
#include "tail_copy.hpp"

#include <cstddef>
#include <limits>

#if MOLVANE_KERNEL_COPY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#endif

namespace molvane {
namespace {

// The portable path, for any pair of streams.
TailCopy copy_by_blocks(Source& src, std::FILE* out) {
  std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
  if (!src.copy_to(out, to_the_end)) {
    return TailCopy::kWriteFailure;
  }
  if (src.failed()) {
    return TailCopy::kReadFailure;
  }
  return std::fflush(out) == 0 ? TailCopy::kDone : TailCopy::kWriteFailure;
}

#if MOLVANE_KERNEL_COPY

bool put(std::span<const std::uint8_t> bytes, std::FILE* out) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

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

bool write_all(int fd, const std::uint8_t* data, std::size_t size, const KernelCalls& calls) {
  while (size > 0) {
    const ssize_t n = calls.write(fd, data, size);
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

TailCopy pread_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer, const KernelCalls& calls) {
  for (;;) {
    const ssize_t n = calls.pread(in_fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TailCopy::kReadFailure;
    }
    if (n == 0) {
      return TailCopy::kDone;
    }
    if (!write_all(out_fd, buffer.data(), static_cast<std::size_t>(n), calls)) {
      return TailCopy::kWriteFailure;
    }
    offset += n;
  }
}

// A stream's descriptor and the type of file behind it (no type for a
// stream without one, such as a memory stream).
struct Descriptor {
  int fd = -1;
  mode_t mode = 0;
};

Descriptor descriptor_of(std::FILE* stream) {
  Descriptor d{::fileno(stream), 0};
  struct stat st {};
  if (d.fd >= 0 && ::fstat(d.fd, &st) == 0) {
    d.mode = st.st_mode;
  }
  return d;
}

int system_pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }
ssize_t system_splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags) {
  return ::splice(fd_in, off_in, fd_out, off_out, len, flags);
}
ssize_t system_pread(int fd, void* buf, std::size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t system_write(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }

#endif  // MOLVANE_KERNEL_COPY

}  // namespace

#if MOLVANE_KERNEL_COPY

const KernelCalls& system_calls() {
  static constexpr KernelCalls kCalls{system_pipe2, system_splice, system_pread, system_write};
  return kCalls;
}

TailCopy copy_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer, const KernelCalls& calls) {
  if (splice_tail(in_fd, offset, out_fd, calls)) {
    return TailCopy::kDone;
  }
  return pread_tail(in_fd, offset, out_fd, buffer, calls);
}

TailCopy copy_tail(Source& src, std::FILE* out) { return copy_tail(src, out, system_calls()); }

TailCopy copy_tail(Source& src, std::FILE* out, const KernelCalls& calls) {
  const Descriptor from = descriptor_of(src.stream());
  const Descriptor to = descriptor_of(out);
  if (!S_ISREG(from.mode) || !S_ISREG(to.mode)) {
    if (S_ISFIFO(from.mode)) {
      // An input pipe is enlarged, so that its writer can run ahead of the
      // block copy instead of waiting for every read.
      ::fcntl(from.fd, F_SETPIPE_SZ, kPipeSize);  // refused: only slower
    }
    return copy_by_blocks(src, out);
  }
  // The kernel copies from the stream's logical position, which lies after
  // what the source has buffered: that goes out first, through the stream,
  // and the stream is flushed so that the kernel's bytes come after it.
  const Source::Handover rest = src.hand_over();
  if (!put(rest.pending, out) || std::fflush(out) != 0) {
    return TailCopy::kWriteFailure;
  }
  const off_t offset = ::ftello(src.stream());
  if (offset < 0) {
    return copy_by_blocks(src, out);
  }
  return copy_tail(from.fd, offset, to.fd, rest.scratch, calls);
}

#else

TailCopy copy_tail(Source& src, std::FILE* out) { return copy_by_blocks(src, out); }

#endif  // MOLVANE_KERNEL_COPY

}  // namespace molvane

#include "bulk_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace molvane {
namespace {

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
  // The kernel caps one call near 2 GiB anyway; ask for 1 GiB at a time.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool copied_any = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in_fd, &offset, out_fd, nullptr, kChunk, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0 && copied_any) {
      return TailCopy::kDone;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Refused (EXDEV, EINVAL, EOPNOTSUPP, ENOSYS, ...), failed part way, or
    // reported nothing at all, as it does for files whose size the kernel
    // does not know: the plain loop copies what is really there and names the
    // side at fault.
    return copy_by_blocks(in_fd, offset, out_fd, buffer);
  }
}

}  // namespace molvane

// Moving the tail of one regular file onto another inside the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace molvane {

enum class TailCopy : std::uint8_t { kDone, kReadFailure, kWriteFailure };

// Copies every byte of `in_fd` from `offset` to its end onto `out_fd` at that
// descriptor's current position, without moving `in_fd`'s own offset.
//
// The bytes go through a pipe with splice(2), so they never enter this
// process. (copy_file_range(2) would be the obvious call, but the Molvane
// layout shifts the samples by 42 bytes against the input's pages, and
// ext4's copy of an unaligned range then runs about 1.4 times as long as
// splice's.) Where splicing is refused for this pair of files or stops with
// an error, the copy carries on from the first byte that has not reached the
// output with pread/write through `buffer`, which also tells a failing input
// from a failing output.
TailCopy copy_file_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer);

}  // namespace molvane

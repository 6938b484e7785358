// Moving the tail of one regular file onto another inside the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace molvane {

enum class TailCopy : std::uint8_t { kDone, kReadFailure, kWriteFailure };

// Copies every byte of `in_fd` from `offset` to its end onto `out_fd` at that
// descriptor's current position. Uses copy_file_range; where the kernel
// refuses it for this pair of files (or it fails part way), carries on from
// the same offset with pread/write through `buffer`, which then tells a
// failing input from a failing output. Neither descriptor's offset is moved
// on the input side; the input is never seeked.
TailCopy copy_file_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer);

}  // namespace molvane

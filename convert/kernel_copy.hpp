// SPDX-License-Identifier: MIT
// The kernel copy (Linux, MOLVANE_KERNEL_COPY): the samples go from one
// regular file to another inside the kernel and never enter this process.
// Only kernel_copy.cpp and its tests include this header.
#pragma once

#include <fcntl.h>  // loff_t: glibc also has it in <sys/types.h>, musl only here
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "tail_copy.hpp"  // Result, the declaration of try_kernel_copy()

namespace molvane {

// The system calls that the kernel copy makes, replaceable so that a test can
// make any of them fail part way, or watch what the copy asks of them.
struct KernelCalls {
  int (*pipe2)(int fds[2], int flags);
  ssize_t (*splice)(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags);
  ssize_t (*pread)(int fd, void* buf, std::size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
};
const KernelCalls& system_calls();

// Copies every byte of `in_fd` from `offset` to its end onto `out_fd` at that
// descriptor's current position, without moving `in_fd`'s own offset.
//
// The bytes go through a pipe with splice(2). (copy_file_range(2) would be
// the obvious call, but the Molvane layout shifts the samples by 42 bytes
// against the input's pages, and ext4's copy of a range so shifted is much
// slower than splice's: bench/README.md.) Where splicing is refused for this
// pair of files or stops with an error, the copy carries on from the first
// byte that has not reached the output with pread/write through `buffer`,
// which also tells a failing input from a failing output.
Result splice_copy(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer,
                   const KernelCalls& calls = system_calls());

}  // namespace molvane

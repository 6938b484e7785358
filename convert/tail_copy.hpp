// SPDX-License-Identifier: MIT
// The tail copy: everything the input has left after the data chunk's size
// field, onto the output, as fast as the pair of streams allows.
//
// This is the one place that knows what the streams are. The header walk and
// the chunk scan read through a Source and write whole fields; the tail copy
// alone looks past the streams at their files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "convert.hpp"
#include "source.hpp"

// The build says which copy it wants (CMake's MOLVANE_KERNEL_COPY option);
// code that guessed instead could test one copy and ship the other.
#ifndef MOLVANE_KERNEL_COPY
#error "MOLVANE_KERNEL_COPY must be defined by the build: 1 for the kernel copy, 0 for the block copy only"
#endif

#if MOLVANE_KERNEL_COPY
#include <fcntl.h>  // loff_t: glibc also has it in <sys/types.h>, musl only here
#endif

namespace molvane {

enum class TailCopy : std::uint8_t {
  kDone,          // every byte is in the output and the output is flushed
  kReadFailure,   // the input failed (not merely ended)
  kWriteFailure,  // the output did not take a write or the flush
};

// Copies every byte that `src` has left, to the end of the input, onto
// `out`, then flushes `out`.
//
// Portable build: through the source's buffer, one block at a time.
// With the kernel copy (MOLVANE_KERNEL_COPY, Linux): when both streams are
// regular files, the bytes go from file to file inside the kernel and never
// enter this process; an input pipe is first enlarged so that the writer at
// its other end is not held up by the pipe's default 64 KiB. Every other pair
// of streams takes the block copy. The output bytes are the same either way.
TailCopy copy_tail(Source& src, std::FILE* out);

#if MOLVANE_KERNEL_COPY
// The system calls that the kernel copy makes, replaceable so that a test can
// make any of them fail part way, or watch what the copy asks of them.
struct KernelCalls {
  int (*pipe2)(int fds[2], int flags);
  ssize_t (*splice)(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, std::size_t len, unsigned int flags);
  ssize_t (*pread)(int fd, void* buf, std::size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
};
const KernelCalls& system_calls();

// copy_tail(Source&, FILE*) with the kernel copy's calls replaced.
TailCopy copy_tail(Source& src, std::FILE* out, const KernelCalls& calls);

// The whole conversion (convert.hpp) with the kernel copy's calls replaced.
Outcome convert(std::FILE* in, std::FILE* out, const KernelCalls& calls);

// Copies every byte of `in_fd` from `offset` to its end onto `out_fd` at that
// descriptor's current position, without moving `in_fd`'s own offset.
//
// The bytes go through a pipe with splice(2). (copy_file_range(2) would be
// the obvious call, but the Molvane layout shifts the samples by 42 bytes
// against the input's pages, and ext4's copy of an unaligned range then runs
// about 1.4 times as long as splice's.) Where splicing is refused for this
// pair of files or stops with an error, the copy carries on from the first
// byte that has not reached the output with pread/write through `buffer`,
// which also tells a failing input from a failing output.
TailCopy copy_tail(int in_fd, off_t offset, int out_fd, std::span<std::uint8_t> buffer,
                   const KernelCalls& calls = system_calls());
#endif

}  // namespace molvane

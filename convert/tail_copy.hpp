// SPDX-License-Identifier: MIT
// The tail copy: everything the input has left after the data chunk's size
// field, onto the output, as fast as the pair of ends allows.
//
// The header walk and the chunk scan read through a Source and write whole
// fields; the tail copy alone may look past the ends at their descriptors,
// through the build's kernel copy.
#pragma once

#include <cstdint>
#include <optional>

#include "convert.hpp"
#include "source.hpp"

namespace molvane {

enum class TailCopy : std::uint8_t {
  kDone,          // every byte is in the output and the output is flushed
  kReadFailure,   // the input failed (not merely ended)
  kWriteFailure,  // the output did not take a write or the flush
};

// The kernel copy's system calls (kernel_copy.hpp), which a test may
// replace; nullptr stands for the system's own.
struct KernelCalls;

// Copies every byte that `src` has left, to the end of the input, onto
// `out`, then flushes `out`: through the kernel copy where it takes the
// pair, otherwise through the source's buffer, one block at a time. The
// output bytes are the same either way.
TailCopy copy_tail(Source& src, Sink& out, const KernelCalls* calls = nullptr);

// The build's kernel copy (kernel_copy.cpp with MOLVANE_KERNEL_COPY, else
// no_kernel_copy.cpp): copies the tail as copy_tail() does and says how it
// went, or leaves all of it to the block copy (nothing). `from` is the
// source's input as descriptor() describes it. It may prepare the input for
// the block copy (an input pipe is enlarged).
std::optional<TailCopy> copy_in_kernel(const Descriptor& from, Source& src, Sink& out, const KernelCalls* calls);

// The whole conversion (convert.hpp) with the kernel copy's calls replaced.
Outcome convert(Input& in, Output& out, const KernelCalls* calls);

}  // namespace molvane

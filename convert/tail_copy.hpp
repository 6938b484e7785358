// SPDX-License-Identifier: MIT
// The tail copy: what the header walk hands over, then everything the input
// has left after the data chunk's size field, onto the output, as fast as
// the pair of ends allows.
//
// The header walk reads and writes whole fields through its own reader and
// writer; the tail copy alone works on the two ends themselves, and alone
// looks at their descriptors, to pick the kernel copy or the block copy.
#pragma once

#include <optional>

#include "ends.hpp"
#include "handover.hpp"
#include "outcome.hpp"

namespace molvane {

// The kernel copy's system calls (kernel_copy.hpp); nullptr stands for the
// system's own.
struct KernelCalls;

// Writes `rest.header`, then `rest.pending`, then every byte `in` has left
// to its end, onto `out`: through the kernel copy where it takes the pair,
// otherwise through the block copy in `rest.scratch`. The output bytes are
// the same either way. kSuccess, kReadFailure or kWriteFailure.
Result copy_tail(Input& in, Output& out, const Handover& rest, const KernelCalls* calls);

// Writes `rest.header`, then `rest.pending`, onto `out`, leaving out an
// empty one: what goes out ahead of any copy of the rest. False when `out`
// did not take a write.
bool write_front(Output& out, const Handover& rest);

// The build's kernel copy (kernel_copy.cpp with MOLVANE_KERNEL_COPY, else
// no_kernel_copy.cpp): does all of copy_tail()'s job and says how it went,
// or leaves all of it to the block copy (nothing). It may prepare the input
// for the block copy (an input pipe is enlarged).
std::optional<Result> try_kernel_copy(const Descriptor& from, const Descriptor& to, Output& out, const Handover& rest,
                                      const KernelCalls* calls);

}  // namespace molvane

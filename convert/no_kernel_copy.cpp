// SPDX-License-Identifier: MIT
// The build without the kernel copy: every tail goes through the block copy.
#include "tail_copy.hpp"

namespace molvane {

std::optional<TailCopy> copy_in_kernel(const Descriptor& /*from*/, Source& /*src*/, Sink& /*out*/,
                                       const KernelCalls* /*calls*/) {
  return std::nullopt;
}

}  // namespace molvane

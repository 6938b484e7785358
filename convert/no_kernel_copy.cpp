// SPDX-License-Identifier: MIT
// The build without the kernel copy: every tail goes through the block copy.
#include "tail_copy.hpp"

namespace molvane {

std::optional<Result> try_kernel_copy(const Descriptor& /*from*/, const Descriptor& /*to*/, Output& /*out*/,
                                      const Handover& /*rest*/, const KernelCalls* /*calls*/) {
  return std::nullopt;
}

}  // namespace molvane

// SPDX-License-Identifier: MIT
#include "tail_copy.hpp"

#include <limits>

namespace molvane {

TailCopy copy_tail(Source& src, Sink& out, const KernelCalls* calls) {
  if (const auto copied = copy_in_kernel(src, out, calls)) {
    return *copied;
  }
  std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
  if (!src.copy_to(out, to_the_end)) {
    return TailCopy::kWriteFailure;
  }
  if (src.failed()) {
    return TailCopy::kReadFailure;
  }
  return out.flush() ? TailCopy::kDone : TailCopy::kWriteFailure;
}

}  // namespace molvane

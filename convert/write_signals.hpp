// SPDX-License-Identifier: MIT
// Writes that fail instead of ending the process: what keeps a program that
// calls the conversion alive whatever its signal dispositions.
#pragma once

#include <csignal>

namespace molvane {

// While it lives, a write of the calling thread to a pipe or socket without
// a reader, or past the file-size limit (ulimit -f), fails with EPIPE or
// EFBIG instead of raising SIGPIPE or SIGXFSZ, which would end a process
// that keeps their default action. Both are blocked in the calling thread
// (no other thread and no signal disposition is touched); one that the
// thread's writes raised meanwhile is taken off the pending set before they
// are unblocked, and one that was pending before is left for its owner.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld();
  ~WriteSignalsHeld();
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
  sigset_t pending_before_{};
  bool held_ = false;
};

}  // namespace molvane

// SPDX-License-Identifier: MIT
#include "write_signals.hpp"

#include <pthread.h>
#include <ctime>

#include <array>
#include <cerrno>

namespace molvane {

// Blocks SIGPIPE and SIGXFSZ for the calling thread, keeping the earlier mask and the signals
// already pending so that the destructor can tell new ones from old. Construction and destruction
// belong on the same thread, and both leave errno as they found it.
WriteSignalsHeld::WriteSignalsHeld() {
  const int saved = errno;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGXFSZ);
  sigemptyset(&pending_before_);
  held_ = ::pthread_sigmask(SIG_BLOCK, &signals, &previous_) == 0 && ::sigpending(&pending_before_) == 0;
  errno = saved;
}

WriteSignalsHeld::~WriteSignalsHeld() {
  if (!held_) {
    return;
  }
  const int saved = errno;
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  for (const int signal : std::array{SIGPIPE, SIGXFSZ}) {
    if (sigismember(&pending, signal) == 1 && sigismember(&pending_before_, signal) != 1) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      const timespec no_wait{0, 0};
      // With a zero timeout this polls: EINTR retries, while EAGAIN, when the signal is already
      // gone, ends the loop.
      while (::sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = saved;
}

}  // namespace molvane

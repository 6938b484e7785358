// SPDX-License-Identifier: MIT
// molvane conversion: RIFF/WAVE in, Molvane layout out. The chief header:
// every face includes this one (the file job, file_job.hpp, and the texts,
// texts.hpp, come with it).
//
// The output is the input's RIFF header and "fmt " chunk unchanged, a 42-byte
// "rcvr" receiver chunk, then the input's "data" chunk header and every byte
// that follows it (byte by byte: the README's table "The Molvane layout").
// The conversion reads the input once, front to back, never seeks, prints
// nothing and never ends the process: it reports what happened as an Outcome
// and leaves the console and the exit status to its caller.
#pragma once

#include <sys/types.h>

#include "ends.hpp"
#include "file_job.hpp"
#include "outcome.hpp"
#include "texts.hpp"

// Recordings over 2 GiB must open, seek and convert whole on 32-bit systems
// too: every file of the program is compiled with 64-bit file offsets
// (_FILE_OFFSET_BITS=64, which the CMake build sets).
static_assert(sizeof(off_t) >= 8, "build with -D_FILE_OFFSET_BITS=64: recordings over 2 GiB need 64-bit file offsets");

namespace molvane {

// Converts `in` (at the start of the recording) into `out`. Whatever the
// outcome, every byte the conversion wrote has been handed to `out` when it
// returns: after a header error, every field accepted before the refused
// one; after a read failure, everything read before it. Closing either end
// stays with the caller.
//
// The ends are read and written through their interfaces (ends.hpp), with
// one buffer of fixed size. The sample data goes through the tail copy
// (tail_copy.hpp), which may move it from file to file inside the kernel
// when both ends are regular files; the output bytes are the same either way.
[[nodiscard]] Outcome convert(Input& in, Output& out);

// The kernel copy's system calls (kernel_copy.hpp), which a test may
// replace to make them fail part way; nullptr stands for the system's own.
struct KernelCalls;
[[nodiscard]] Outcome convert(Input& in, Output& out, const KernelCalls* calls);

}  // namespace molvane

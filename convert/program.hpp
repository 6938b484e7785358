// SPDX-License-Identifier: MIT
// What the project's programs (molvane, molvane-batch) do to their own
// process before they open or write anything. The library never calls it:
// a caller's process, its descriptors and its signal dispositions are its
// own.
#pragma once

namespace molvane {

// The process as a batch script, a service manager or a scheduler may start
// it, made safe before anything is opened or written:
//  - standard input, output or error closed: each is opened on /dev/null,
//    so that no file the program opens becomes one of them (the output file
//    as descriptor 1 would take the console text);
//  - a write past the shell's file-size limit (ulimit -f) fails with EFBIG
//    and is reported, instead of SIGXFSZ ending the process;
//  - a write to a pipe without a reader fails with EPIPE: the console's is
//    ignored (it is informational), the output's is the write failure,
//    instead of SIGPIPE ending the process.
void prepare_program();

}  // namespace molvane

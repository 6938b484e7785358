// SPDX-License-Identifier: MIT
// The one table of texts for how a conversion ends, shared by every face:
// the command prints them inside its own frames ("\nERROR: " and a newline
// around a failure, the code in brackets after the header error's), the C
// library returns them (molvane_result_text, molvane_header_error_text) and
// the Python module's exceptions carry them.
#pragma once

#include "outcome.hpp"

namespace molvane {

// What `result` means, as one sentence ending with a full stop ("Failed to
// write output file."); never null, and a value beyond the known ones has a
// text saying so.
const char* result_text(Result result);

// What was wrong with an input refused with this header error code, as one
// sentence: the README's table "Header error codes", its column "What was
// wrong with the input" (scripts/sync-docs copies it here); never null.
const char* header_error_text(int code);

}  // namespace molvane

// SPDX-License-Identifier: MIT
// The recordings a run is given: each named file as it is, and the
// recordings found below each named folder, handed on one at a time as the
// walk finds them (it holds the names of the folders still to read, never
// a list of files).
#pragma once

#include <string>
#include <string_view>

namespace molvane::batch {

// An output's name starts with this, in front of its input's file name.
inline constexpr std::string_view kOutputPrefix = "molvane-";
// The run's temporary files are named this and a random part, in their
// output's folder.
inline constexpr std::string_view kTemporaryPrefix = ".molvane-batch-";

// What the walk hands on.
class Visitor {
 public:
  // A recording to convert, as named or found. False ends the walk.
  virtual bool take(const std::string& path) = 0;
  // A folder that cannot be opened or read to its end (`error`: the
  // system's error number).
  virtual void unreadable(const std::string& path, int error) = 0;

 protected:
  Visitor() = default;
  ~Visitor() = default;
  Visitor(const Visitor&) = default;
  Visitor& operator=(const Visitor&) = default;
};

// Whether a file found in a folder is taken by its name: it ends in ".wav"
// in any case, and is neither an output ("molvane-...") nor a temporary
// file of a run.
bool is_recording_name(std::string_view name);

// Hands on `argument`: a folder, or a link to one, is walked; anything else
// (a file, a link to one, a FIFO, a name that does not exist) is taken as
// it is, as molvane takes its argument. Below a folder only regular files
// with a recording's name are taken, and subfolders walked; symbolic links
// there are not followed (neither to files nor to folders: no loop, and no
// walk out of the tree), and FIFOs, devices and sockets are passed over.
// Returns false when the visitor ended the walk.
bool walk(const std::string& argument, Visitor& visitor);

}  // namespace molvane::batch

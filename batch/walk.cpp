// SPDX-License-Identifier: MIT
#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>
#include <vector>

namespace molvane::batch {
namespace {

enum class Kind { kFolder, kFile, kOther };

// What a folder's entry is, not following a link: from the entry itself
// where the system says (d_type), else from fstatat.
Kind kind_of(int folder_fd, const dirent& entry) {
#ifdef DT_DIR
  if (entry.d_type == DT_DIR) {
    return Kind::kFolder;
  }
  if (entry.d_type == DT_REG) {
    return Kind::kFile;
  }
  if (entry.d_type != DT_UNKNOWN) {
    return Kind::kOther;
  }
#endif
  struct stat st {};
  if (::fstatat(folder_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Kind::kOther;
  }
  if (S_ISDIR(st.st_mode)) {
    return Kind::kFolder;
  }
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

// Reads one folder: hands on its recordings, adds its subfolders to
// `pending`. False when the visitor ended the walk.
bool read_folder(const std::string& folder, bool follow, std::vector<std::string>& pending, Visitor& visitor) {
  // A subfolder was a folder when it was read from its parent; one that has
  // been replaced by a link since is not followed (O_NOFOLLOW).
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    visitor.unreadable(folder, errno);
    return true;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    visitor.unreadable(folder, error);
    return true;
  }
  bool going = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        visitor.unreadable(folder, errno);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const Kind kind = kind_of(fd, *entry);
    if (kind == Kind::kFolder) {
      pending.push_back(join(folder, name));
    } else if (kind == Kind::kFile && is_recording_name(name) && !visitor.take(join(folder, name))) {
      going = false;
      break;
    }
  }
  ::closedir(dir);
  return going;
}

}  // namespace

bool is_recording_name(std::string_view name) {
  constexpr std::string_view kExtension = ".wav";
  if (name.size() < kExtension.size() || name.starts_with(kOutputPrefix) || name.starts_with(kTemporaryPrefix)) {
    return false;
  }
  const std::string_view end = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != kExtension[i]) {
      return false;
    }
  }
  return true;
}

bool walk(const std::string& argument, Visitor& visitor) {
  struct stat st {};
  if (::stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return visitor.take(argument);
  }
  std::vector<std::string> pending;
  if (!read_folder(argument, true, pending, visitor)) {
    return false;
  }
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    if (!read_folder(folder, false, pending, visitor)) {
      return false;
    }
  }
  return true;
}

}  // namespace molvane::batch

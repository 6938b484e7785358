// SPDX-License-Identifier: MIT
#include "file_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "convert.hpp"
#include "file_io.hpp"

namespace molvane {
namespace {

// A new output file: read and write for everyone the umask allows.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// An open file descriptor, closed when it goes out of scope unless closed
// before.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

  // Closes the file; false when the system reports that something written
  // did not reach it.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

Outcome failed(Result result, int error) { return Outcome{result, HeaderError::kNoRiffTag, error}; }

}  // namespace

Outcome convert_file(const FileJob& job) {
  File in{::open(job.input, O_RDONLY | O_CLOEXEC)};
  if (!in) {
    return failed(Result::kInputUnopened, errno);
  }
  struct stat in_st {};
  if (::fstat(in.get(), &in_st) != 0) {
    return failed(Result::kInputUnopened, errno);
  }
  if (S_ISDIR(in_st.st_mode)) {
    return failed(Result::kInputUnopened, EISDIR);
  }
  // A new name cannot be the input; an existing one may be a link to it.
  struct stat out_st {};
  if (!job.exclusive && ::stat(job.output, &out_st) == 0 && out_st.st_dev == in_st.st_dev &&
      out_st.st_ino == in_st.st_ino) {
    return failed(Result::kSameFile, 0);
  }
  const int create = job.exclusive ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  File out{::open(job.output, O_WRONLY | O_CLOEXEC | create, kNewFileMode)};
  if (!out) {
    return failed(Result::kOutputUnopened, errno);
  }
  struct stat made_st {};
  if (::fstat(out.get(), &made_st) != 0) {
    return failed(Result::kOutputUnopened, errno);
  }
  // Both files were just opened: each is at its start.
  const StopSignal stop{job.stop_fd};
  FileInput input{in.get(), describe(in.get(), in_st, 0), stop};
  FileOutput output{out.get(), describe(out.get(), made_st, 0), stop};
  Outcome outcome = convert(input, output);
  if (!out.close() && outcome.result == Result::kSuccess) {
    outcome = failed(Result::kWriteFailure, errno);
  }
  return outcome;
}

Outcome convert_descriptors(int in_fd, int out_fd, int stop_fd) {
  const int flags = in_fd >= 0 ? ::fcntl(in_fd, F_GETFL) : -1;
  struct stat in_st {};
  if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY || ::fstat(in_fd, &in_st) != 0) {
    return failed(Result::kInputUnopened, flags == -1 ? EBADF : errno);
  }
  if (S_ISDIR(in_st.st_mode)) {
    return failed(Result::kInputUnopened, EISDIR);
  }
  struct stat out_st {};
  const bool out_open = ::fstat(out_fd, &out_st) == 0;
  if (out_open && feeds_back(in_st, out_st)) {
    return failed(Result::kSameFile, 0);
  }
  const StopSignal stop{stop_fd};
  FileInput input{in_fd, describe(in_fd, in_st), stop};
  FileOutput output{out_fd, out_open ? describe(out_fd, out_st) : Descriptor{}, stop};
  return convert(input, output);
}

}  // namespace molvane
